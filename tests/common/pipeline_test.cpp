/*
 * Tests the request-pipeline helpers: picking a response formatter from the Accept header and from
 * a response-format option, decoding JSON and XML bodies, strict key checks on JSON records, and
 * validating the template descriptor.
 */
#include "common/pipeline.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "common/json_record.h"

namespace common {
namespace {

// Accept switches the format only when it is exactly the other media type. A list, or a type with
// parameters, keeps the body's format. The chosen Content-Type is also set on the reply.
TEST(Pipeline, FormatterChoiceAndOverride) {
  struct Case {
    BodyFormat body;
    std::string_view accept;
    std::string_view want;
  } cases[] = {
      {BodyFormat::kJson, "", "application/json"},
      {BodyFormat::kJson, "application/xml", "application/xml"},
      {BodyFormat::kJson, "application/xml, text/plain", "application/json"},
      {BodyFormat::kXml, "", "application/xml"},
      {BodyFormat::kXml, "application/json", "application/json"},
      {BodyFormat::kXml, "application/json;q=1", "application/xml"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    if (!c.accept.empty()) req.headers.emplace_back("accept", std::string(c.accept));
    HttpReply reply;
    const ResponseFormatter* f = ChooseFormatterByAccept(req, c.body, reply);
    EXPECT_EQ(f->GetHttpContentType(), c.want) << c.accept;
    EXPECT_EQ(reply.HeaderValue("Content-Type"), c.want);
  }
  // OverrideByResponseFormat matches lowercase names exactly, so XML leaves the current formatter
  // unchanged. A switch also rewrites the reply's Content-Type.
  HttpReply reply;
  const ResponseFormatter* f = &JsonResponseFormatter();
  EXPECT_EQ(OverrideByResponseFormat("xml", f, reply), &XmlResponseFormatter());
  EXPECT_EQ(OverrideByResponseFormat("XML", f, reply), f);
  EXPECT_EQ(OverrideByResponseFormat("json", &XmlResponseFormatter(), reply), &JsonResponseFormatter());
  EXPECT_EQ(reply.HeaderValue("Content-Type"), "application/json");
}

// Trailing data means a second value or other text after the first value. A stray closing } or ]
// is tolerated, and braces inside a string do not end the object.
TEST(Pipeline, JsonBodyDecodingAndTrailingData) {
  struct Case {
    std::string_view body;
    bool decodes;
    bool trailing;
  } cases[] = {
      {R"({"a":1})", true, false},
      {"  {\"a\":1}  \n", true, false},
      {R"({"a":1}})", true, false},
      {R"({"a":1}])", true, false},
      {R"({"a":1}{"b":2})", true, true},
      {R"({"a":1} x)", true, true},
      {R"({"a":"}{"})", true, false},
      {R"({"a":1)", false, false},
      {R"({a:1})", false, false},
      {"null", true, false},
  };
  for (const auto& c : cases) {
    auto d = DecodeJsonBody(c.body);
    ASSERT_EQ(d.has_value(), c.decodes) << c.body;
    if (!d) {
      EXPECT_TRUE(d.error().message.starts_with("Cannot decode request. ")) << d.error().message;
      continue;
    }
    EXPECT_EQ(HasTrailingData(c.body, d->end), c.trailing) << c.body;
  }
  // A body of only whitespace counts as empty and gets the same message as a zero-length one.
  for (std::string_view empty : {"", "   \r\n\t"})
    EXPECT_EQ(DecodeJsonBody(empty).error().message,
              "Cannot decode request. Request is empty (request file not exist or corrupted)");
  // 5000 levels of nested arrays are rejected instead of decoded.
  std::string deep(5000, '[');
  EXPECT_FALSE(DecodeJsonBody(deep + std::string(5000, ']')).has_value());
}

// Keys match case-insensitively, so Template and URI satisfy template and uri. A strict Check
// names an unknown key by its dotted path, options.enable-binary-outptu. A type error from Bool
// names its path too.
TEST(Pipeline, StrictRecordsNameTheUnknownKey) {
  auto j = nlohmann::json::parse(R"({"Template":{"URI":"local","id":"x"},"options":{"enable-binary-outptu":true}})");
  JsonRecord root(j, "");
  ASSERT_TRUE(root.Check({"template", "options"}, true));
  auto t = root.Record("template");
  ASSERT_TRUE(t && *t);
  std::string uri;
  ASSERT_TRUE((*t)->Text("uri", uri));
  EXPECT_EQ(uri, "local");
  auto o = root.Record("options");
  auto s = (*o)->Check({"enable-binary-output"}, true);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("options.enable-binary-outptu"), std::string::npos) << s.error().message;
  bool flag = false;
  auto bad = (*t)->Bool("id", flag);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("template.id"), std::string::npos);
}

// The root element may have any name, and text after it is ignored. A non-UTF-8 encoding
// declaration and mismatched tags are rejected.
TEST(Pipeline, XmlBodies) {
  auto ok = DecodeXmlBody(R"(<?xml version="1.0"?><anything><template uri="local"/></anything>trailing)");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_STREQ(XmlRoot(**ok).name(), "anything");
  EXPECT_FALSE(DecodeXmlBody(R"(<?xml version="1.0" encoding="windows-1251"?><a/>)"));
  EXPECT_FALSE(DecodeXmlBody("<a><b></a>"));
  EXPECT_EQ(DecodeXmlBody(" \n").error().message,
            "Cannot decode request. Request is empty (request file not exist or corrupted)");
  // Entities declared in a DOCTYPE are never expanded.
  auto xxe = DecodeXmlBody(R"(<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]><a>&e;</a>)");
  ASSERT_TRUE(xxe);
  EXPECT_EQ(std::string(XmlRoot(**xxe).child_value()).find("root:"), std::string::npos);
}

// Only the URI local is accepted, and the error message quotes the rejected value, even an empty
// one.
TEST(Pipeline, TemplateDescriptor) {
  EXPECT_TRUE(CheckTemplateDescriptor("local", "a"));
  EXPECT_EQ(CheckTemplateDescriptor("http", "a").error().message, "unsupported Template.URI value: 'http'");
  EXPECT_EQ(CheckTemplateDescriptor("", "a").error().message, "unsupported Template.URI value: ''");
  EXPECT_EQ(CheckTemplateDescriptor("local", "").error().message, "empty template Id");
}

}  // namespace
}  // namespace common
