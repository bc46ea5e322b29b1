/*
 * Serves the PDF merge endpoint. MergeJson picks a formatter from the request, decodes the JSON
 * body into a PdfMergeRequest with per-field checks, and rejects trailing bytes. It may write
 * debug copies, then switches to the response format the request names. mergeDocuments and
 * mergeDocumentsInternal then decode every Base64 document and hand all of them to
 * MergeFromContents, which writes one PDF into a string. Errors are wrapped at each level: per
 * document with its id and index, then for the whole request with the request id. Debug files are
 * written only when IsSafeFileId accepts the id.
 */
#include "pdf_merge/handler.h"

#include <chrono>
#include <string>
#include <vector>

#include "common/debug_flags.h"
#include "common/debug_save.h"
#include "common/json_record.h"
#include "common/log.h"
#include "common/pipeline.h"
#include "common/system_info.h"
#include "common/text.h"
#include "config/conf.h"
#include "zoVOZ/pdf_parser/merge.h"

namespace pdf_merge {
namespace {

using common::JsonRecord;
using common::Status;

// One input document as received; processDocument accepts only the content type "base64", so
// Content is Base64 text.
struct DocumentDescriptor {
  std::string Id;
  std::string ContentType;
  std::string Content;
};

// Every flag stays false unless the request's "options" object sets it; Decode leaves the defaults
// when "options" is absent.
struct Options {
  bool EnableDebugMergedDocSave = false;
  bool EnableBinaryOutput = false;
  bool EnableDebugPdfLog = false;
};

// Decode accepts a "timestamp" key but never reads it; MergeJson fills Timestamp from the clock,
// and it names the debug files.
struct PdfMergeRequest {
  std::string Id;
  std::string ResponseFormat;
  std::vector<DocumentDescriptor> DocumentDescriptors;
  pdf_merge::Options Options;
  std::string Timestamp;
};

// Evaluates the expression once and returns its failing Status unchanged from the enclosing
// function.
#define RETURN_IF_ERROR(expr)             \
  do {                                    \
    if (auto _s = (expr); !_s) return _s; \
  } while (0)

// Absent or null parts ("options", "input-data", "document-descriptors") leave defaults and
// succeed, so a request with no descriptors decodes and reaches the merge with an empty list.
Status Decode(const nlohmann::json& body, PdfMergeRequest& r) {
  JsonRecord root(body, "");
  RETURN_IF_ERROR(root.Check({"request-id", "response-format", "input-data", "options", "timestamp"}, true));
  RETURN_IF_ERROR(root.Text("request-id", r.Id));
  RETURN_IF_ERROR(root.Text("response-format", r.ResponseFormat));
  // An outer failure means the field has the wrong shape; an empty inner value means the field is
  // absent.
  auto options = root.Record("options");
  if (!options) return std::unexpected(options.error());
  if (*options) {
    const JsonRecord& o = **options;
    RETURN_IF_ERROR(o.Check({"enable-debug-merged-doc-save", "enable-binary-output", "enable-debug-pdf-log"}, true));
    RETURN_IF_ERROR(o.Bool("enable-debug-merged-doc-save", r.Options.EnableDebugMergedDocSave));
    RETURN_IF_ERROR(o.Bool("enable-binary-output", r.Options.EnableBinaryOutput));
    RETURN_IF_ERROR(o.Bool("enable-debug-pdf-log", r.Options.EnableDebugPdfLog));
  }
  auto input = root.Record("input-data");
  if (!input) return std::unexpected(input.error());
  // No "input-data": succeed with zero descriptors.
  if (!*input) return {};
  RETURN_IF_ERROR((*input)->Check({"document-descriptors"}, true));
  const nlohmann::json* list = (*input)->Find("document-descriptors");
  if (!list || list->is_null()) return {};
  // A non-array value, for example a string, fails with its JSON kind named in the message.
  if (!list->is_array())
    return common::Failf("json: cannot unmarshal {} into field input-data.document-descriptors of type array",
                         common::JsonKindName(*list));
  for (size_t i = 0; i < list->size(); i++) {
    // The prefix makes field errors read like input-data.document-descriptors[2].content.
    JsonRecord d((*list)[i], fmt::format("input-data.document-descriptors[{}]", i));
    RETURN_IF_ERROR(d.Check({"id", "content-type", "content"}, true));
    DocumentDescriptor desc;
    RETURN_IF_ERROR(d.Text("id", desc.Id));
    RETURN_IF_ERROR(d.Text("content-type", desc.ContentType));
    RETURN_IF_ERROR(d.Text("content", desc.Content));
    r.DocumentDescriptors.push_back(std::move(desc));
  }
  return {};
}

// The content-type match is exact and case-sensitive. Empty content fails before decoding, and any
// decoder failure is reported with fixed text.
common::Result<std::string> processDocument(const DocumentDescriptor& d) {
  if (d.ContentType != "base64") return common::Failf("Unsupported content type '{}'", d.ContentType);
  if (d.Content.empty()) return common::Fail("Invalid content");
  auto bytes = common::DecodeBase64(d.Content);
  if (!bytes) return common::Fail("Base64 decoding failed. Error: illegal base64 data");
  return std::move(*bytes);
}

// Raises the process-wide PDF debug log for the life of one merge.
struct PdfDebugScope {
  // The destructor ends the log on every return from mergeDocumentsInternal, early failures
  // included; on_ makes the end match the start.
  explicit PdfDebugScope(bool on) : on_(on) {
    if (on_) common::PdfDebugPrintStart();
  }
  ~PdfDebugScope() {
    if (on_) common::PdfDebugPrintEnd();
  }
  bool on_;
};

// Every document is decoded before the merge starts, so one bad input fails the request without
// merging; the index in the message is the zero-based position.
Status mergeDocumentsInternal(const PdfMergeRequest& r, std::string& out) {
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  PdfDebugScope debug(r.Options.EnableDebugPdfLog);
  std::vector<std::string> decoded;
  decoded.reserve(r.DocumentDescriptors.size());
  for (size_t i = 0; i < r.DocumentDescriptors.size(); i++) {
    auto bytes = processDocument(r.DocumentDescriptors[i]);
    if (!bytes)
      return common::Failf("Failed to merge document(id: {}, index: {}). Error: {}", r.DocumentDescriptors[i].Id, i,
                           bytes.error().message);
    decoded.push_back(std::move(*bytes));
  }
  // The views point into `decoded`, which must stay unchanged until MergeFromContents returns.
  std::vector<std::string_view> views(decoded.begin(), decoded.end());
  zoVOZ::pdf_parser::Limits limits;
  limits.max_stream_bytes = config::Get().Pdf.MaxStreamBytes;
  // The "result saving time" printed below covers the merge call alone; the total runs from t0.
  auto t_merge = Clock::now();
  if (auto s = zoVOZ::pdf_parser::MergeFromContents(views, out, limits); !s)
    return common::Failf("Merged document saving failed. Error: {}", s.error().message);
  auto t_end = Clock::now();
  common::Printf("total mergeDocumentsInternal time: {}, result saving time: {}\n", common::FormatDuration(t_end - t0),
                 common::FormatDuration(t_end - t_merge));
  return {};
}

// An empty id fails before any decoding. A failed debug save turns a successful merge into an
// error response.
common::Result<std::string> mergeDocuments(const PdfMergeRequest& r) {
  if (r.Id.empty()) return common::Fail("Request Id is missing");
  std::string out;
  if (auto s = mergeDocumentsInternal(r, out); !s)
    return common::Failf("Pdf merge failed, id: {}. Error: {}", r.Id, s.error().message);
  if ((r.Options.EnableDebugMergedDocSave || common::GlobalDebug()) && common::IsSafeFileId(r.Id)) {
    if (auto s = common::SaveDebugResult(out, r.Id, r.Timestamp, ".pdf"); !s)
      return common::Failf("Debug report generation failed, template id: {} error: {}", r.Id, s.error().message);
  }
  return out;
}

}  // namespace

// The Accept-based formatter reports decode errors, and the response-format override applies only
// after decoding. Field errors are reported before trailing-data errors. Merge failures are sent
// with status 200 and kCodeMergeFailed.
void MergeJson(const common::HttpRequest& req, common::HttpReply& reply) {
  const common::ResponseFormatter* f = common::ChooseFormatterByAccept(req, common::BodyFormat::kJson, reply);
  PdfMergeRequest r;
  r.Timestamp = common::CurrentTimestampToString();
  auto decoded = common::DecodeJsonBody(req.body);
  if (!decoded) return f->SendBadRequestResponse(reply, decoded.error().message);
  if (auto s = Decode(decoded->value, r); !s)
    return f->SendBadRequestResponse(reply, "Cannot decode request. " + s.error().message);
  if (common::HasTrailingData(req.body, decoded->end))
    return f->SendBadRequestResponse(reply, common::kTrailingDataMessage);
  // An id that is not a plain file name gets no debug copies; the merge still runs.
  if ((r.Options.EnableDebugPdfLog || common::GlobalDebug()) && common::IsSafeFileId(r.Id)) {
    (void)common::SaveSystemInfoToFile(r.Id, r.Timestamp);
    // A fresh timestamp is taken here, so this file's name can differ from r.Timestamp used for
    // the system info file.
    std::string name = r.Id + "_" + common::CurrentTimestampToString() + ".json";
    if (auto s = common::WriteDebugFile(name, req.body); !s)
      common::Logf("error save json request: {}", s.error().message);
  }
  f = common::OverrideByResponseFormat(r.ResponseFormat, f, reply);
  auto merged = mergeDocuments(r);
  if (!merged) return f->SendErrorResponse(reply, common::kCodeMergeFailed, merged.error().message, 200);
  common::SendResult(*f, reply, *merged, r.Options.EnableBinaryOutput);
}

}  // namespace pdf_merge
