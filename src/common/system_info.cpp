/*
 * Collects the version, the build time and the output of two external commands into compact JSON,
 * then publishes it through an atomic shared pointer. Until GetSystemInfo has stored the text,
 * SystemInfoText returns empty. EncodeSystemInfo, and through it SaveSystemInfoToFile, gzip and
 * Base64 whatever text is published when they are called.
 */
#include "common/system_info.h"

#include <zlib.h>

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/debug_save.h"
#include "common/log.h"
#include "common/process.h"
#include "common/text.h"

namespace common {
namespace {

// Published once: readers see either no text or the complete one.
std::atomic<std::shared_ptr<const std::string>> g_info;

std::string Trim(std::string s) {
  auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && sp(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

std::string RunForInfo(std::vector<std::string> argv) {
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(60);
  ProcessResult r = RunProcess(argv, opts);
  // A failed command contributes its failure text, such as "exit status 1", in place of output, so
  // the JSON still shows why the value is missing.
  return r.ok() ? Trim(std::move(r.out)) : r.failure;
}

}  // namespace

void GetSystemInfo(std::string_view version, std::string_view build_time) {
  nlohmann::ordered_json info;
  info["Version"] = version;
  info["ReleaseDate"] = build_time;
  info["OS"] = RunForInfo({"uname", "-a"});
  info["Soffice"] = RunForInfo({"soffice", "--version"});
  // The replace handler turns invalid UTF-8 from command output into U+FFFD instead of throwing.
  // An indent of -1 gives single-line text.
  std::string text = info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_info.store(std::make_shared<const std::string>(std::move(text)));
}

std::string SystemInfoText() {
  auto p = g_info.load();
  return p ? *p : std::string();
}

Result<std::string> GzipCompress(std::string_view text) {
  z_stream zs{};
  // windowBits 15 + 16 asks zlib for a gzip wrapper with an empty header (no name, mtime 0).
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail("gzip: deflateInit2 failed");
  // deflateBound sizes the buffer for the worst case, plus 32 bytes of slack, so one Z_FINISH call
  // can complete the stream.
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // total_out counts the bytes actually produced, and the buffer is cut to it before the result
  // code is checked.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Failf("gzip: deflate failed ({})", rc);
  return out;
}

std::string EncodeSystemInfo() {
  auto z = GzipCompress(SystemInfoText());
  if (!z) {
    LogLine(z.error().message);
    // Compression failure is logged and gives empty text rather than an error.
    return "";
  }
  return EncodeToBase64(*z);
}

Status SaveSystemInfoToFile(std::string_view id, std::string_view timestamp) {
  std::string name = std::string(id) + "_" + std::string(timestamp) + ".debug";
  if (auto s = WriteDebugFile(name, EncodeSystemInfo()); !s)
    return Failf("error save debug info: {}", s.error().message);
  return {};
}

}  // namespace common
