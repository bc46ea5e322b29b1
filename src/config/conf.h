#pragma once
// The configuration record: one per process, filled at start-up, read-only afterwards.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace config {

struct AppConf {
  std::string Port;   // "app"/"port"; "8087" when empty after merging
  bool Debug = false; // "app"/"debug"
  // "app"/"max-request-body-bytes": larger bodies are refused with code 1.
  uint64_t MaxRequestBodyBytes = 256ull << 20;
  // "app"/"connection-timeout-seconds": a connection that sends or reads nothing for this
  // long while a request is being read or a reply written is closed. 0 keeps the default.
  uint64_t ConnectionTimeoutSeconds = 300;
};

struct FormatConversionConf {
  std::string ConverterWorkingDirectory;        // "format-conversion-dir"
  std::string LibreOfficeConverterProgramPath;  // "soffice-path"
  uint64_t LibreOfficeMaxConcurrentProcessCount = 0;  // "soffice-max-process-count", unused
  // "soffice-timeout-seconds": a conversion running longer is killed. 0 keeps the default.
  uint64_t ConversionTimeoutSeconds = 120;
};

// "pdf": bounds on PDF documents received from clients.
struct PdfConf {
  // "max-stream-bytes": decoded size allowed for one stream of an input PDF.
  uint64_t MaxStreamBytes = 256ull << 20;
};

struct Conf {
  AppConf App;
  FormatConversionConf FormatConversion;
  PdfConf Pdf;
};

// Options given on the command line.
struct CommandLine {
  bool Version = false;
  std::string ConfigPath;
  std::string FormatConversionDir;
  std::string SofficePath;
  uint64_t SofficeMaxProcessCount = 0;
};

// Parses the arguments after the program name. Ends the process with status 2 (usage on
// stderr) for an unknown option or a bad value, and with status 0 for -h / -help.
CommandLine InitCommandLineArguments(int argc, char** argv);

// Reads the configuration file named by `path` (or "config.json" when empty).
common::Result<Conf> ReadConf(const std::string& path);

// Reads the file, applies the command-line overrides and the port default, and stores the
// record as the process's configuration.
common::Status InitConf(const CommandLine& cl);

// The process's configuration (a default record until InitConf succeeds).
const Conf& Get();
// Replaces the process's configuration; for start-up and tests only.
void Set(Conf conf);

}  // namespace config
