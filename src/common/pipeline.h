#pragma once
// The named steps every report handler runs, in the order each handler chooses:
// choose formatter by Accept, stamp, decode, override by response-format, check trailing
// data, check the template descriptor, save debug copies, generate, reply.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/formatter.h"
#include "common/http.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace common {

enum class BodyFormat { kJson, kXml };

// JSON endpoints: exactly "application/xml" selects XML; XML endpoints: exactly
// "application/json" selects JSON. Sets the content type.
const ResponseFormatter* ChooseFormatterByAccept(const HttpRequest& req, BodyFormat format,
                                                 HttpReply& reply);

// "xml" or "json" switch the formatter; anything else keeps it. Sets the content type again.
const ResponseFormatter* OverrideByResponseFormat(std::string_view response_format,
                                                  const ResponseFormatter* current,
                                                  HttpReply& reply);

inline constexpr std::string_view kEmptyRequestMessage =
    "Cannot decode request. Request is empty (request file not exist or corrupted)";

struct DecodedJson {
  nlohmann::json value;
  size_t end = 0;  // offset just past the decoded value
};

// Decodes the first JSON value of `body`. The error is the complete bad-request message
// ("Cannot decode request. ...").
Result<DecodedJson> DecodeJsonBody(std::string_view body);

// True when something other than white space, "]" or "}" follows offset `end`.
bool HasTrailingData(std::string_view body, size_t end);
inline constexpr std::string_view kTrailingDataMessage = "unexpected data after JSON";

// Parses an XML body without DTD processing or entity expansion and returns its document;
// the root element is its first element child. The error is the complete bad-request message.
Result<std::unique_ptr<pugi::xml_document>> DecodeXmlBody(std::string_view body);
pugi::xml_node XmlRoot(const pugi::xml_document& doc);

// The descriptor check; the error is the bad-request message. An id that passes may still
// be unusable as a file name: callers test IsSafeFileId and answer such ids as templates
// that do not exist.
Status CheckTemplateDescriptor(std::string_view uri, std::string_view id);

// Sends the produced bytes raw (binary) or Base64-encoded in the success envelope.
void SendResult(const ResponseFormatter& f, HttpReply& reply, std::string_view bytes, bool binary);

}  // namespace common
