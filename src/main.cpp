// Process entry and route table.

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/conversion.h"
#include "common/debug_flags.h"
#include "common/http_server.h"
#include "common/log.h"
#include "common/recover.h"
#include "common/system_info.h"
#include "config/conf.h"
#include "healthcheck/healthcheck.h"
#if HAVE_WORD
#include "word/handlers.h"
#endif
#if HAVE_PDF_MERGE
#include "pdf_merge/handler.h"
#endif

#ifndef REPORT_SERVER_VERSION
// Build-time defines may override these. Without them the version reads "dev" and the build time
// is left empty for the fallback in main.
#define REPORT_SERVER_VERSION "dev"
#endif
#ifndef REPORT_SERVER_BUILD_TIME
#define REPORT_SERVER_BUILD_TIME ""
#endif

namespace {

// The program file's modification time as "02.01.2006 15:04:05", or empty.
std::string BuildTimeFromProgramFile(const char* argv0) {
  // stat resolves argv[0] relative to the working directory, so a bare name found through PATH
  // usually gives an empty result.
  struct stat st;
  if (!argv0 || ::stat(argv0, &st) != 0) return "";
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char buf[32];
  // Day.month.year and local time; 19 characters fit easily in 32 bytes.
  std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
  return buf;
}

std::vector<common::Route> RouteTable(std::shared_ptr<const healthcheck::healthCheckResponse> status) {
  using common::BodyFormat;
  using common::RecoverPanicsForHttpHandler;
  std::vector<common::Route> routes;
  auto add = [&](std::string path, common::HttpHandler h, BodyFormat f) {
    // Each feature handler is wrapped so that a panic inside it is recovered. /status below is
    // added unwrapped, with the last field set to true.
    routes.push_back({std::move(path), RecoverPanicsForHttpHandler(std::move(h)), f, false});
  };
#if HAVE_WORD
  add("/report_json", word::ReportGenerationJson, BodyFormat::kJson);
  add("/word_report_json", word::ReportGenerationJson, BodyFormat::kJson);
  add("/report_xml", word::ReportGenerationXml, BodyFormat::kXml);
  add("/word_report_xml", word::ReportGenerationXml, BodyFormat::kXml);
  add("/word_multi_report_1_N_xml", word::MultiReportGenerationXml, BodyFormat::kXml);
  add("/word_multi_report_1_N_json", word::MultiReportGenerationJson, BodyFormat::kJson);
#endif
#if HAVE_PDF_MERGE
  add("/pdf_merge_json", pdf_merge::MergeJson, BodyFormat::kJson);
#endif
  (void)add;
  routes.push_back({"/status",
                    [status](const common::HttpRequest& req, common::HttpReply& reply) {
                      // The lambda captures the shared_ptr by value, so the response lives as long
                      // as the route table.
                      status->Check(req, reply);
                    },
                    BodyFormat::kJson, true});
  return routes;
}

}  // namespace

int main(int argc, char** argv) {
  config::CommandLine cl = config::InitCommandLineArguments(argc, argv);

  const std::string version = REPORT_SERVER_VERSION;
  std::string build_time = REPORT_SERVER_BUILD_TIME;
  common::Printf("VERSION: {}\n", version);
  // The program file is consulted only when the build supplied no time.
  if (build_time.empty()) build_time = BuildTimeFromProgramFile(argc > 0 ? argv[0] : nullptr);
  common::Printf("BUILD TIME: {}\n\n", build_time);
  // Version and build time are printed before this check, so the version flag shows them and exits
  // with 0 before configuration is read.
  if (cl.Version) return 0;

  char host[256] = {};
  // The buffer is zeroed and gethostname gets one byte less, so the name stays terminated even if
  // it is truncated. A failure or an empty name gives "localhost".
  std::string hostname = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "localhost";

  if (auto s = config::InitConf(cl); !s) {
    common::LogLine(s.error().message);
    return 1;
  }
  const config::Conf& conf = config::Get();
  if (conf.App.Debug) {
    common::SetGlobalDebug(true);
    common::PrintOut("DEBUG MODE ACTIVATED\n\n");
  }
  // Detached, so it runs alongside start-up and is never joined.
  std::thread([version, build_time] { common::GetSystemInfo(version, build_time); }).detach();
  common::InitConversionLimiter();

  auto status = std::make_shared<const healthcheck::healthCheckResponse>(version, build_time);
  std::vector<common::Route> routes = RouteTable(status);
  common::Printf("service start on {}:{}\n\n", hostname, conf.App.Port);

  common::ServerSettings settings;
  settings.port = conf.App.Port;
  settings.max_body_bytes = conf.App.MaxRequestBodyBytes;
  settings.io_timeout = std::chrono::seconds(conf.App.ConnectionTimeoutSeconds);
  auto served = common::Serve(settings, std::move(routes));
  // Any return from Serve is treated as failure: its error is logged and the process exits with 1.
  common::LogLine(served.error().message);
  return 1;
}
