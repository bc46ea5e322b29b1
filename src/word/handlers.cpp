/*
 * Runs four report endpoints through one Handle path, chosen by Kind: JSON or XML body, single or
 * multi data. Handle picks a formatter and decodes into a UniversalRequest. It then applies the
 * requested response format, checks the template descriptor, optionally writes debug copies, calls
 * processTemplate and sends the result. The trailing-data check for single JSON runs before the
 * debug copies, while the one for multi JSON runs after them. XML bodies get no trailing-data
 * check here.
 */
#include "word/handlers.h"

#include <pugixml.hpp>

#include "common/debug_flags.h"
#include "common/debug_save.h"
#include "common/log.h"
#include "common/pipeline.h"
#include "common/system_info.h"
#include "common/text.h"
#include "word/process.h"
#include "word/request.h"

namespace word {
namespace {

using common::BodyFormat;
using common::HttpReply;
using common::HttpRequest;
using common::ResponseFormatter;

enum class Kind { kJsonSingle, kJsonMulti, kXmlSingle, kXmlMulti };

bool IsJson(Kind k) { return k == Kind::kJsonSingle || k == Kind::kJsonMulti; }
bool IsMulti(Kind k) { return k == Kind::kJsonMulti || k == Kind::kXmlMulti; }

// Request savers: the bytes as received, into an existing debug directory.
common::Status SaveRequest(Kind kind, std::string_view body, const UniversalRequest& r) {
  // Every debug file is named from the template id plus a timestamp and the body's extension.
  const std::string& id = r.Template.Id;
  switch (kind) {
    case Kind::kJsonSingle:
    case Kind::kJsonMulti: {
      // The multi saver names its copy with a timestamp of its own.
      std::string ts = kind == Kind::kJsonMulti ? common::CurrentTimestampToString() : r.Timestamp;
      if (auto s = common::WriteDebugFile(id + "_" + ts + ".json", body); !s)
        return common::Failf("error save json request: {}", s.error().message);
      return {};
    }
    // Both XML kinds land here and use the request timestamp with ".xml".
    default:
      if (auto s = common::WriteDebugFile(id + "_" + r.Timestamp + ".xml", body); !s)
        return common::Failf("error save xml request: {}", s.error().message);
      return {};
  }
}

void Handle(Kind kind, const HttpRequest& req, HttpReply& reply) {
  const ResponseFormatter* f =
      common::ChooseFormatterByAccept(req, IsJson(kind) ? BodyFormat::kJson : BodyFormat::kXml, reply);
  UniversalRequest r;
  r.Timestamp = common::CurrentTimestampToString();

  // Stays 0 for XML bodies; only the JSON kinds read it.
  size_t json_end = 0;
  if (IsJson(kind)) {
    auto decoded = common::DecodeJsonBody(req.body);
    if (!decoded) return f->SendBadRequestResponse(reply, decoded.error().message);
    if (auto s = DecodeJsonRequest(decoded->value, IsMulti(kind), r); !s)
      return f->SendBadRequestResponse(reply, "Cannot decode request. " + s.error().message);
    json_end = decoded->end;
  } else {
    auto doc = common::DecodeXmlBody(req.body);
    if (!doc) return f->SendBadRequestResponse(reply, doc.error().message);
    if (auto s = DecodeXmlRequest(common::XmlRoot(**doc), IsMulti(kind), r); !s)
      return f->SendBadRequestResponse(reply, "Cannot decode request. " + s.error().message);
  }
  // The override comes before the descriptor check, so that error already uses the requested
  // format.
  f = common::OverrideByResponseFormat(r.ResponseFormat, f, reply);

  if (auto s = common::CheckTemplateDescriptor(r.Template.URI, r.Template.Id); !s)
    return f->SendBadRequestResponse(reply, s.error().message);
  if (kind == Kind::kJsonSingle && common::HasTrailingData(req.body, json_end))
    return f->SendBadRequestResponse(reply, common::kTrailingDataMessage);

  // No debug copy is ever named after an id that is not a plain file name.
  bool safe_id = common::IsSafeFileId(r.Template.Id);
  if (safe_id && (r.Options.EnableDebugReportSave || common::GlobalDebug())) {
    (void)common::SaveSystemInfoToFile(r.Template.Id, r.Timestamp);
    // A failed request copy is only logged; the report is still generated.
    if (auto s = SaveRequest(kind, req.body, r); !s) common::LogLine(s.error().message);
  }
  if (kind == Kind::kJsonMulti && common::HasTrailingData(req.body, json_end))
    return f->SendBadRequestResponse(reply, common::kTrailingDataMessage);

  auto bytes = processTemplate(r);
  if (!bytes) {
    // Only single JSON logs the failure; every kind sends it with status 200 and
    // kCodeGenerationFailed.
    if (kind == Kind::kJsonSingle) common::LogLine(bytes.error().message);
    return f->SendErrorResponse(reply, common::kCodeGenerationFailed, bytes.error().message, 200);
  }
  common::SendResult(*f, reply, *bytes, r.Options.EnableBinaryOutput);
}

}  // namespace

// Each public endpoint only fixes the Kind passed to Handle.
void ReportGenerationJson(const HttpRequest& req, HttpReply& reply) { Handle(Kind::kJsonSingle, req, reply); }
void ReportGenerationXml(const HttpRequest& req, HttpReply& reply) { Handle(Kind::kXmlSingle, req, reply); }
void MultiReportGenerationJson(const HttpRequest& req, HttpReply& reply) { Handle(Kind::kJsonMulti, req, reply); }
void MultiReportGenerationXml(const HttpRequest& req, HttpReply& reply) { Handle(Kind::kXmlMulti, req, reply); }

}  // namespace word
