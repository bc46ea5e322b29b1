/*
 * Loads the JSON configuration file into a Conf record, turns zero limits into defaults, merges
 * command-line overrides, and keeps the result in one function-local static that Get reads and Set
 * replaces. ReadConf only parses. InitConf is the step that makes the merged record current.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/json_record.h"
#include "config/conf.h"

namespace config {
namespace {

// Written at start-up before any request thread exists; read-only afterwards.
Conf& Stored() {
  static Conf conf;
  return conf;
}

common::Status Decode(const common::Json& j, Conf& c) {
  common::JsonRecord root(j, "");
  if (auto s = root.Check({}, false); !s) return s;
  // Each section is optional. An error result fails the read, while an empty value means the
  // section is absent, so its defaults stay.
  auto app = root.Record("app");
  if (!app) return std::unexpected(app.error());
  if (*app) {
    const auto& a = **app;
    if (auto s = a.Text("port", c.App.Port); !s) return s;
    if (auto s = a.Bool("debug", c.App.Debug); !s) return s;
    if (auto s = a.Unsigned("max-request-body-bytes", c.App.MaxRequestBodyBytes); !s) return s;
    if (auto s = a.Unsigned("connection-timeout-seconds", c.App.ConnectionTimeoutSeconds); !s)
      return s;
  }
  auto fc = root.Record("formatConversion");
  if (!fc) return std::unexpected(fc.error());
  if (*fc) {
    const auto& f = **fc;
    auto& o = c.FormatConversion;
    if (auto s = f.Text("format-conversion-dir", o.ConverterWorkingDirectory); !s) return s;
    if (auto s = f.Text("soffice-path", o.LibreOfficeConverterProgramPath); !s) return s;
    if (auto s = f.Unsigned("soffice-max-process-count", o.LibreOfficeMaxConcurrentProcessCount); !s)
      return s;
    if (auto s = f.Unsigned("soffice-timeout-seconds", o.ConversionTimeoutSeconds); !s) return s;
  }
  auto pdf = root.Record("pdf");
  if (!pdf) return std::unexpected(pdf.error());
  if (*pdf) {
    if (auto s = (*pdf)->Unsigned("max-stream-bytes", c.Pdf.MaxStreamBytes); !s) return s;
  }
  // A zero read from the file means the default: connection-timeout-seconds 0 becomes 300, and
  // max-stream-bytes 0 becomes 256 MiB.
  if (c.Pdf.MaxStreamBytes == 0) c.Pdf.MaxStreamBytes = 256ull << 20;
  if (c.App.ConnectionTimeoutSeconds == 0) c.App.ConnectionTimeoutSeconds = 300;
  if (c.FormatConversion.ConversionTimeoutSeconds == 0)
    c.FormatConversion.ConversionTimeoutSeconds = 120;
  return {};
}

}  // namespace

common::Result<Conf> ReadConf(const std::string& given) {
  // The stored record is reset first, so a failed read leaves defaults rather than an earlier
  // configuration.
  Stored() = Conf{};
  std::string path = given;
  // Only the default name is checked with stat, to tell a missing file (ENOENT) from other access
  // problems. An explicit path fails at open instead.
  if (path.empty()) {
    path = "config.json";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT)
        return common::Failf("can't open config file [{}]. Error: stat {}: {}", path, path,
                             std::strerror(err));
      return common::Failf("local config {} is not accessible", path);
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return common::Failf("can't open config file [{}]. Error: open {}: {}", path, path,
                         std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad())
    return common::Failf("can't open config file [{}]. Error: read {}: {}", path, path,
                         std::strerror(errno));
  // Parsing with exceptions disabled returns a discarded value for bad JSON instead of throwing.
  common::Json j = common::Json::parse(buf.str(), nullptr, false);
  if (j.is_discarded())
    return common::Failf("can't parse config file [{}]. Error: invalid JSON", path);
  Conf c;
  if (auto s = Decode(j, c); !s)
    return common::Failf("can't parse config file [{}]. Error: {}", path, s.error().message);
  return c;
}

common::Status InitConf(const CommandLine& cl) {
  auto c = ReadConf(cl.ConfigPath);
  if (!c) return std::unexpected(c.error());
  // Command-line values replace file values only when given; an empty text or a zero count leaves
  // the file's value.
  if (!cl.FormatConversionDir.empty())
    c->FormatConversion.ConverterWorkingDirectory = cl.FormatConversionDir;
  if (!cl.SofficePath.empty()) c->FormatConversion.LibreOfficeConverterProgramPath = cl.SofficePath;
  if (cl.SofficeMaxProcessCount != 0)
    c->FormatConversion.LibreOfficeMaxConcurrentProcessCount = cl.SofficeMaxProcessCount;
  if (c->App.Port.empty()) c->App.Port = "8087";
  Stored() = std::move(*c);
  return {};
}

const Conf& Get() { return Stored(); }
void Set(Conf conf) { Stored() = std::move(conf); }

}  // namespace config
