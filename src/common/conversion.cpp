/*
 * Runs the office converter as a child process to turn one document into another format inside a
 * fresh temporary directory, with a second entry point that admits one conversion at a time in
 * ticket order. InitConversionLimiter must run first; until then g_limiter is null and the limited
 * path fails at once. ConvertDocument finds the program, builds the output name, runs the process
 * under a timeout and checks that the expected output file exists.
 */
#include "common/conversion.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "common/debug_flags.h"
#include "common/log.h"
#include "common/process.h"
#include "common/tempdir.h"

namespace common {
namespace {

// A weighted semaphore of weight 1 whose waiters enter in arrival order (a ticket queue).
class FifoLimiter {
 public:
  // Each caller takes the next ticket under the lock and sleeps until serving_ reaches it, so
  // callers enter strictly in the order they took tickets.
  void Acquire() {
    std::unique_lock lock(mu_);
    uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      serving_++;
    }
    // notify_all rather than notify_one: only the waiter holding the new ticket may proceed, and
    // notify_one could wake a different one.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

std::atomic<FifoLimiter*> g_limiter{nullptr};

std::string FileUrl(const std::string& path) {
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) abs = path;
  std::string url = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      url.push_back(static_cast<char>(c));
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

}  // namespace

void InitConversionLimiter() {
  // A function-local static that lives for the whole process; repeated calls store the same
  // pointer.
  static FifoLimiter limiter;
  g_limiter.store(&limiter);
}

Result<std::string> getPathToLibreOfficeCommandlineUtility(const ConversionSettings& s) {
  if (!s.program_path.empty()) return s.program_path;
  auto found = LookPath("soffice");
  if (!found)
    return Failf("Libre Office's {} program not found in PATH", "soffice");
  return found;
}

Result<std::string> ConvertDocument(std::string_view format, const std::string& input_path,
                                    const std::string& output_parent, bool verbose,
                                    const ConversionSettings& s) {
  auto program = getPathToLibreOfficeCommandlineUtility(s);
  if (!program) return std::unexpected(program.error());

  std::string base = std::filesystem::path(input_path).filename().string();
  // Only the last extension is replaced: "report.v2.docx" with "pdf" gives "report.v2.pdf", and
  // "README" gives "README.pdf".
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  std::string out_name = base + "." + std::string(format);

  auto out_dir = CreateTempDirThreadSafe(output_parent, "");
  if (!out_dir) return Failf("Temp output directory creation failed. Error: {}", out_dir.error().message);

  // The six converter arguments, then a private user profile inside the conversion's working
  // directory: no other office process on the machine can take this run over or lock it.
  std::vector<std::string> argv = {*program,        "--convert-to", std::string(format),
                                   input_path,      "--outdir",     *out_dir,
                                   "--quickstart",  "-env:UserInstallation=" + FileUrl(output_parent + "/profile")};
  if (verbose || GlobalDebug()) {
    std::string joined;
    for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
    Printf("Running conversion command [{}]\n", joined);
  }
  ProcessOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(s.timeout);
  // The program path is used as resolved above, not searched again.
  opts.search_path = false;
  ProcessResult r = RunProcess(argv, opts);
  std::string out_path = *out_dir + "/" + out_name;
  if (!r.ok()) {
    PrintErr(fmt::format(
        "Conversion failed. Converter failed with error '{}'. Path: {}\nstd err: {}\nstd out: {}\n",
        r.failure, out_path, r.err, r.out));
    return Failf("Conversion failed with error '{}'", r.failure);
  }
  struct stat st;
  if (::stat(out_path.c_str(), &st) == 0) return out_path;
  // errno is tested straight after stat, before anything else can overwrite it.
  if (errno == ENOENT) {
    PrintErr(fmt::format("Conversion failed. Output file does not exist. Path: {}\nstd err: {}\nstd out: {}\n",
                         out_path, r.err, r.out));
    (void)RemoveAll(*out_dir);
    return Fail("Conversion failed. Output file does not exist");
  }
  PrintErr(fmt::format(
      "Conversion failed. Output file is not accessible. Path: {}, error: {}\nstd err: {}\nstd out: {}\n",
      out_path, std::strerror(errno), r.err, r.out));
  (void)RemoveAll(*out_dir);
  return Fail("Conversion failed. Output file is not accessible");
}

Result<std::string> ConvertDocumentWithParallelTaskCountLimit(std::string_view format,
                                                              const std::string& input_path,
                                                              const std::string& output_parent,
                                                              bool verbose,
                                                              const ConversionSettings& s) {
  FifoLimiter* limiter = g_limiter.load();
  if (!limiter) return Fail("semaphore not initialized");
  // The next ticket holder is admitted only once this conversion returns.
  limiter->Acquire();
  auto result = ConvertDocument(format, input_path, output_parent, verbose, s);
  limiter->Release();
  return result;
}

}  // namespace common
