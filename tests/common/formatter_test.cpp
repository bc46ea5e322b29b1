/*
 * Pins the exact bytes of the JSON and XML response envelopes and how error messages are escaped
 * in each. It also tests the handler wrapper that turns an escaping exception into a 500 reply.
 */
#include "common/formatter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/recover.h"

namespace common {
namespace {

// Success bodies have no trailing newline and error bodies end with one. SendErrorResponse takes
// the HTTP status from its last argument, so an error envelope can go out with 200.
TEST(Envelopes, ByteExact) {
  HttpReply ok;
  JsonResponseFormatter().SendSuccessfulResponse(ok, "QUJD");
  EXPECT_EQ(ok.body(), "{\"error\": null, \"result\":\"QUJD\"}");
  EXPECT_EQ(ok.status(), 200);

  HttpReply okx;
  XmlResponseFormatter().SendSuccessfulResponse(okx, "QUJD");
  EXPECT_EQ(okx.body(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n<error/>\n<result>QUJD</result>\n</response>");

  HttpReply bad;
  JsonResponseFormatter().SendBadRequestResponse(bad, "empty template Id");
  EXPECT_EQ(bad.status(), 400);
  EXPECT_EQ(bad.HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(bad.HeaderValue("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(bad.body(), "{\"error\": {\"code\": 1, \"message\": \"empty template Id\"}}\n");

  HttpReply gen;
  XmlResponseFormatter().SendErrorResponse(gen, 2, "boom", 200);
  EXPECT_EQ(gen.status(), 200);
  EXPECT_EQ(gen.HeaderValue("Content-Type"), "application/xml");
  EXPECT_EQ(gen.body(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>\n  <code>2</code>\n  <message>boom</message>\n</error>\n");
}

TEST(Envelopes, MessageEscaping) {
  struct Case {
    std::string_view in, json, xml;
  } cases[] = {
      {"a\"b\\c\nd", R"(a\"b\\c\nd)", "a&#34;b\\c&#xA;d"},
      {"<x> & 'y'", R"(\u003cx\u003e \u0026 'y')", "&lt;x&gt; &amp; &#39;y&#39;"},
      {"\t\r\x01", R"(\t\r\u0001)", "&#x9;&#xD;\xEF\xBF\xBD"},
      {"\xE2\x80\xA8", R"(\u2028)", "\xE2\x80\xA8"},
      {"bad \xff byte", R"(bad \ufffd byte)", "bad \xEF\xBF\xBD byte"},
      {"тест", "тест", "тест"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeJsonMessage(c.in), c.json) << c.in;
    EXPECT_EQ(EscapeXmlMessage(c.in), c.xml) << c.in;
    // Whatever the message, both envelopes stay parseable.
    std::string j = JsonResponseFormatter().ErrorEnvelope(1, c.in);
    EXPECT_FALSE(nlohmann::json::parse(j, nullptr, false).is_discarded()) << j;
    pugi::xml_document d;
    std::string x = XmlResponseFormatter().ErrorEnvelope(1, c.in);
    EXPECT_TRUE(d.load_string(x.c_str())) << x;
  }
}

// If the handler throws before writing, the reply becomes a plain-text 500. Once it has written,
// the status stays 200 and the error text is appended to the body. A non-exception value such as
// 42 is caught as well.
TEST(RecoverPanics, ExceptionBecomes500AndStatusLineStays) {
  HttpHandler throws = [](const HttpRequest&, HttpReply&) { throw std::runtime_error("kaput"); };
  HttpReply r;
  RecoverPanicsForHttpHandler(throws)(HttpRequest{}, r);
  EXPECT_EQ(r.status(), 500);
  EXPECT_EQ(r.body(), "Internal Server Error\n");
  EXPECT_EQ(r.HeaderValue("Content-Type"), "text/plain; charset=utf-8");

  HttpHandler half = [](const HttpRequest&, HttpReply& reply) {
    reply.Write("partial");
    throw 42;
  };
  HttpReply r2;
  RecoverPanicsForHttpHandler(half)(HttpRequest{}, r2);
  EXPECT_EQ(r2.status(), 200);
  EXPECT_EQ(r2.body(), "partialInternal Server Error\n");
}

}  // namespace
}  // namespace common
