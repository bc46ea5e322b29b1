/*
 * Implements the shared handler steps: formatter choice from Accept or a response-format value,
 * decoding of JSON and XML bodies, the trailing-data and descriptor checks, and sending results.
 * JSON decoding first scans for where the first value ends and how deep it nests, then parses only
 * that slice. DecodedJson::end thus lets HasTrailingData inspect what follows. XML decoding uses
 * pugixml without DOCTYPE processing and rejects declared encodings other than UTF-8.
 */
#include "common/pipeline.h"

#include <pugixml.hpp>

#include "common/text.h"

namespace common {
namespace {

constexpr size_t kMaxJsonDepth = 1000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds where the first JSON value of `s` ends without building it, so the rest of the body
// stays unread as a stream decoder would leave it. Returns npos when the value is cut off.
size_t ScanJsonValue(std::string_view s, size_t i, size_t& max_depth) {
  while (i < s.size() && IsSpace(s[i])) i++;
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  // Containers are scanned by counting brackets outside strings. Both bracket kinds share one
  // depth counter. For "[{}]" the depth peaks at 2 and the value ends just after the final ']'.
  if (c == '{' || c == '[') {
    size_t depth = 0;
    bool in_string = false;
    for (; i < s.size(); i++) {
      char ch = s[i];
      if (in_string) {
        // The character after a backslash is skipped, so an escaped quote does not end the string.
        if (ch == '\\') i++;
        else if (ch == '"') in_string = false;
        continue;
      }
      if (ch == '"') in_string = true;
      else if (ch == '{' || ch == '[') max_depth = std::max(max_depth, ++depth);
      else if (ch == '}' || ch == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  if (c == '"') {
    for (i++; i < s.size(); i++) {
      if (s[i] == '\\') i++;
      else if (s[i] == '"') return i + 1;
    }
    return std::string_view::npos;
  }
  // Bare scalars such as numbers, true and null end at white space or a structural character: in
  // "12 34" the value is "12".
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}' &&
         s[i] != '{' && s[i] != '[' && s[i] != '"')
    i++;
  return i;
}

}  // namespace

const ResponseFormatter* ChooseFormatterByAccept(const HttpRequest& req, BodyFormat format,
                                                 HttpReply& reply) {
  std::string_view accept = req.Header("Accept");
  const ResponseFormatter* f;
  if (format == BodyFormat::kJson)
    f = accept == "application/xml" ? &XmlResponseFormatter() : &JsonResponseFormatter();
  else
    f = accept == "application/json" ? &JsonResponseFormatter() : &XmlResponseFormatter();
  f->SetHttpContentType(reply);
  return f;
}

const ResponseFormatter* OverrideByResponseFormat(std::string_view rf,
                                                  const ResponseFormatter* current,
                                                  HttpReply& reply) {
  // The comparison is case-sensitive, so "XML" keeps the current formatter.
  if (rf == "xml") current = &XmlResponseFormatter();
  if (rf == "json") current = &JsonResponseFormatter();
  current->SetHttpContentType(reply);
  return current;
}

Result<DecodedJson> DecodeJsonBody(std::string_view body) {
  size_t first = 0;
  while (first < body.size() && IsSpace(body[first])) first++;
  if (first == body.size()) return Fail(std::string(kEmptyRequestMessage));
  size_t depth = 0;
  size_t end = ScanJsonValue(body, first, depth);
  // Depth is checked before parsing, so a body nested deeper than kMaxJsonDepth is rejected
  // without being built.
  if (depth > kMaxJsonDepth)
    return Failf("Cannot decode request. json: nesting deeper than {} levels", kMaxJsonDepth);
  std::string_view value = end == std::string_view::npos ? body.substr(first)
                                                         : body.substr(first, end - first);
  DecodedJson out;
  // The parser reports its position and reason only through its exception; it is caught
  // right here and becomes the decoding message.
  try {
    out.value = nlohmann::json::parse(value);
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // Strips the leading "[json.exception...] " tag, so only the parser's reason follows "Cannot
    // decode request.".
    if (size_t p = what.find("] "); what.starts_with("[json.exception") && p != what.npos)
      what.remove_prefix(p + 2);
    return Failf("Cannot decode request. {}", what);
  }
  out.end = end == std::string_view::npos ? body.size() : end;
  return out;
}

bool HasTrailingData(std::string_view body, size_t end) {
  while (end < body.size() && IsSpace(body[end])) end++;
  if (end >= body.size()) return false;
  // A closing bracket right after the value does not count as trailing data: "{}]" passes, while
  // "{} x" does not.
  return body[end] != ']' && body[end] != '}';
}

Result<std::unique_ptr<pugi::xml_document>> DecodeXmlBody(std::string_view body) {
  size_t first = 0;
  while (first < body.size() && IsSpace(body[first])) first++;
  if (first == body.size()) return Fail(std::string(kEmptyRequestMessage));
  auto doc = std::make_unique<pugi::xml_document>();
  // No parse_doctype: a DOCTYPE is skipped whole, so no entity it declares is ever expanded.
  unsigned opts = pugi::parse_default | pugi::parse_declaration | pugi::parse_fragment;
  pugi::xml_parse_result r = doc->load_buffer(body.data(), body.size(), opts, pugi::encoding_utf8);
  if (!r)
    return Failf("Cannot decode request. XML syntax error at offset {}: {}", r.offset,
                 r.description());
  // Only declarations before the first element are checked. The encoding is lowercased first, so
  // "UTF-8" passes and "ISO-8859-1" fails.
  for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_declaration) {
      std::string enc = ToLowerAscii(n.attribute("encoding").value());
      if (!enc.empty() && enc != "utf-8")
        return Failf("Cannot decode request. xml: unsupported document encoding \"{}\"",
                     n.attribute("encoding").value());
    }
    if (n.type() == pugi::node_element) return doc;
  }
  return Fail("Cannot decode request. XML document has no root element");
}

pugi::xml_node XmlRoot(const pugi::xml_document& doc) {
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) return n;
  return {};
}

Status CheckTemplateDescriptor(std::string_view uri, std::string_view id) {
  // The URI must be exactly "local", and this check comes before the empty-id check.
  if (uri != "local") return Failf("unsupported Template.URI value: '{}'", uri);
  if (id.empty()) return Fail("empty template Id");
  return {};
}

void SendResult(const ResponseFormatter& f, HttpReply& reply, std::string_view bytes, bool binary) {
  if (binary) {
    reply.Write(bytes);
    return;
  }
  // Non-binary results go out Base64-encoded in the formatter's success envelope; binary ones are
  // written unchanged.
  f.SendSuccessfulResponse(reply, EncodeToBase64(bytes));
}

}  // namespace common
