/*
 * Builds a Word report from a local template. processTemplate checks the template directory and
 * file and validates the report format. When conversion is asked for it creates a temporary
 * working directory, then calls processTemplateDocument and optionally saves a debug copy.
 * processTemplateDocument opens the DOCX and replaces tags, in plain mode for one data map or
 * multi-report mode for several. It then either saves the DOCX into memory or writes it to the
 * working directory, converts it with the configured external converter and reads the result back.
 * WorkDirGuard removes the directory on early returns; the success path removes it explicitly so a
 * cleanup failure can fail the request.
 */
#include "word/process.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/conversion.h"
#include "common/debug_flags.h"
#include "common/debug_save.h"
#include "common/log.h"
#include "common/tempdir.h"
#include "common/text.h"
#include "config/conf.h"
#include "docx/docx.h"

namespace word {
namespace {

using Clock = std::chrono::steady_clock;
using common::FormatDuration;

// A relative path, so it resolves against the process's current directory.
constexpr const char* kTemplateDir = "templates";

// Read from the configuration on every call: converter program path and timeout in seconds.
common::ConversionSettings Settings() {
  const auto& fc = config::Get().FormatConversion;
  return {fc.LibreOfficeConverterProgramPath, std::chrono::seconds(fc.ConversionTimeoutSeconds)};
}

// Params holds a pointer, so `map` must outlive both replacement calls. A failure in headers and
// footers stops before the main document is touched.
common::Status replaceTemplateTags(docx::Document& doc, const nlohmann::json& map, bool auto_merge) {
  doc.Params = &map;
  doc.enableCellsAutoMerge = auto_merge;
  if (auto s = doc.ReplaceInHeadersAndFooters(); !s) return s;
  return doc.ReplaceInMainDoc();
}

// Requires a non-empty `maps`; processTemplateDocument calls this only with two or more.
common::Status replaceTagsInMultiReportMode(docx::Document& doc, const std::vector<nlohmann::json>& maps,
                                            bool auto_merge) {
  auto s = doc.MultiReplace(maps, auto_merge);
  // Headers and footers are shared by every copy and take the last data set.
  doc.Params = &maps.back();
  doc.enableCellsAutoMerge = auto_merge;
  // A MultiReplace error takes precedence; a header or footer error is returned only when
  // MultiReplace succeeded.
  if (auto h = doc.ReplaceInHeadersAndFooters(); !h && s) return h;
  return s;
}

// Reads in binary mode; failure to open or a stream error is reported with the errno text.
common::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Failf("open {}: {}", path, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return common::Failf("read {}: {}", path, std::strerror(errno));
  return ss.str();
}

// Fills the template at `path` and writes the DOCX, or its conversion, into `out`.
common::Status processTemplateDocument(const std::string& path, const UniversalRequest& req,
                                       std::string& out, const std::optional<std::string>& work_dir) {
  const auto& opts = req.Options;
  common::Logf("open {}", path);
  auto t0 = Clock::now();
  auto doc = docx::OpenDocument(path);
  if (!doc) {
    common::Logf("error opening document {}: {}", path, doc.error().message);
    return common::Fail("Template file opening failed");
  }
  auto t_loaded = Clock::now();
  // Checked only after the template has loaded.
  if (req.InputDataArray.empty()) return common::Fail("Input data is missing");
  // With three maps, for example, multi mode runs and the headers and footers take map [2].
  if (req.InputDataArray.size() == 1) {
    if (auto s = replaceTemplateTags(**doc, req.InputDataArray[0], opts.EnableCellsAutoMerge); !s)
      return common::Failf("replace template tags failed. Reason: {}", s.error().message);
  } else {
    if (auto s = replaceTagsInMultiReportMode(**doc, req.InputDataArray, opts.EnableCellsAutoMerge); !s)
      return common::Failf("replace template tags in multi report mode failed. Reason: {}", s.error().message);
  }
  auto t_replaced = Clock::now();

  // An empty format means DOCX bytes straight into `out`, with no working directory involved.
  if (opts.ReportFormat.empty()) {
    if (auto s = (*doc)->Save(out); !s) {
      common::Logf("saving report failure. Input file {}, error: {}", path, s.error().message);
      return common::Fail("Report file saving failure");
    }
    auto t_end = Clock::now();
    common::Printf("total processTemplateDocument time: {}, doc load time: {}, doc save time: {}, tag replacement time: {}\n",
                   FormatDuration(t_end - t0), FormatDuration(t_loaded - t0), FormatDuration(t_end - t_replaced),
                   FormatDuration(t_replaced - t_loaded));
    return {};
  }

  // processTemplate creates a working directory whenever a format is set, so this path is reached
  // only when it is called without one.
  if (!work_dir) {
    common::LogLine("Saving report file directly failed. Argument directOutputPath is invalid");
    return common::Fail("Format conversion failed");
  }
  // For example, id "invoice" is written to "<work_dir>/invoice.docx".
  std::string docx_path = *work_dir + "/" + req.Template.Id + ".docx";
  if (auto s = (*doc)->SaveToFile(docx_path); !s) {
    common::Logf("Saving report file directly failed. Input file {}, error: {}, outputPath: {}", path,
                 s.error().message, docx_path);
    return common::Fail("Direct report file saving failure");
  }
  auto t_saved = Clock::now();
  const std::string& format = opts.ReportFormat;
  // On success the converter returns the converted file's path, which is read back below.
  auto converted = common::ConvertDocumentWithParallelTaskCountLimit(format, docx_path, *work_dir,
                                                                     opts.EnableDebugReportSave, Settings());
  if (!converted) {
    std::string msg = fmt::format("Convertion to {} failed. Input file {}, error: {}", format, docx_path,
                                  converted.error().message);
    common::LogLine(msg);
    return common::Fail(msg);
  }
  auto t_converted = Clock::now();
  auto bytes = ReadWholeFile(*converted);
  if (!bytes) {
    common::Logf("Writing {} to output stream failed. Converted file {}, error: {}", format, *converted,
                 bytes.error().message);
    return common::Failf("Conversion to {} failed: converted document can't be opened", format);
  }
  out = std::move(*bytes);
  auto t_end = Clock::now();
  common::Printf(
      "total processTemplateDocument time: {}, doc load time: {}, doc save time: {}, tag replacement time: {}, "
      "{} conversion time {}, converted file copying time {}\n",
      FormatDuration(t_end - t0), FormatDuration(t_loaded - t0), FormatDuration(t_saved - t_replaced),
      FormatDuration(t_replaced - t_loaded), format, FormatDuration(t_converted - t_saved),
      FormatDuration(t_end - t_converted));
  return {};
}

// Removes the conversion working directory on every way out.
struct WorkDirGuard {
  // Empty means nothing to remove; the success path resets it before removing the directory
  // itself, so the destructor does nothing more.
  std::optional<std::string> path;
  ~WorkDirGuard() {
    if (!path) return;
    if (auto s = common::RemoveAll(*path); !s)
      common::Logf("Cleanup of conversion working directory failed. Error: {}", s.error().message);
  }
};

}  // namespace

// Checks run in a fixed order: template directory, id form, template file, then format. Each gives
// its own client message before any work starts.
common::Result<std::string> processTemplate(const UniversalRequest& req) {
  const std::string& id = req.Template.Id;
  struct stat st;
  // ENOENT and other stat failures give different messages.
  if (::stat(kTemplateDir, &st) != 0) {
    if (errno == ENOENT) return common::Fail("Local template directory does not exist.");
    return common::Fail("Local template directory is not accessible");
  }
  // An id that could name something outside the template directory names no template.
  if (!common::IsSafeFileId(id)) return common::Failf("Template does not exist: {}", id);
  // For example, id "invoice" maps to "templates/invoice.docx".
  std::string path = std::string(kTemplateDir) + "/" + id + ".docx";
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return common::Failf("Template does not exist: {}", id);
    return common::Failf("Template is not accessible: {}", id);
  }
  const std::string& format = req.Options.ReportFormat;
  // Only an empty format or exactly "pdf" passes; the match is case-sensitive.
  if (!format.empty() && format != "pdf")
    return common::Failf("unsupported Options.ReportFormat value: {}. Supported value is pdf", format);

  WorkDirGuard work;
  if (!format.empty()) {
    auto dir = common::CreateTempDirThreadSafe(config::Get().FormatConversion.ConverterWorkingDirectory,
                                               "report_server_conv_");
    if (!dir)
      return common::Failf("Conversion to {} failure. Can't create temp working directory for template: {}", format, id);
    work.path = *dir;
  }
  std::string out;
  if (auto s = processTemplateDocument(path, req, out, work.path); !s)
    return common::Failf("Template generation failed, template id: {}. {}", id, s.error().message);
  // The guard is disarmed first, so a cleanup failure here fails the request even though the
  // document was produced.
  if (work.path) {
    std::string dir = *work.path;
    work.path.reset();
    if (auto s = common::RemoveAll(dir); !s) {
      common::Logf("Cleanup of format conversion working directory failed. Error: {}", s.error().message);
      return common::Failf("Cleanup of format conversion working directory failed, template id: {}", id);
    }
  }
  if (req.Options.EnableDebugReportSave || common::GlobalDebug()) {
    // The debug copy is ".docx" when no format was requested, otherwise "." plus the format, that
    // is ".pdf".
    std::string ext = format.empty() ? ".docx" : "." + format;
    if (auto s = common::SaveDebugResult(out, id, req.Timestamp, ext); !s)
      return common::Failf("Debug report generation failed, template id: {} error: {}", id, s.error().message);
  }
  return out;
}

}  // namespace word
