/*
 * Parses command-line flags written as -name, --name, -name=value or -name value, stopping at the
 * first non-flag argument or "--". Each flag is looked up in kOptions, which also produces the
 * usage text. Adding a flag therefore needs a table entry and a branch that stores its value.
 */
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <string>
#include <string_view>

#include "config/conf.h"

namespace config {
namespace {

enum class Kind { kBool, kText, kUint };
struct Option {
  std::string_view name;
  Kind kind;
  std::string_view help;
};

constexpr Option kOptions[] = {
    {"config-path", Kind::kText, "Path to configuration file"},
    {"format-conversion-dir", Kind::kText,
     "Path to directory for temp dirs and files for report format conversion with Libre Office "
     "tool. By default, system temp directory is used"},
    {"soffice-max-process-count", Kind::kUint,
     "Max count of soffice processes running simultaneously. Zero means number of available CPUs"},
    {"soffice-path", Kind::kText,
     "Path to soffice program, Libre Office tool. By default, PATH env variable is used for search"},
    {"v", Kind::kBool, "Show app version and exit"},
    {"version", Kind::kBool, "Show app version and exit"},
};

// Prints the optional problem and every option with its type and help, then exits with status.
// This function does not return.
[[noreturn]] void Usage(const char* program, const std::string& problem, int status) {
  std::string text;
  if (!problem.empty()) text += problem + "\n";
  text += std::string("Usage of ") + program + ":\n";
  for (const Option& o : kOptions) {
    text += "  -" + std::string(o.name);
    if (o.kind == Kind::kText) text += " string";
    if (o.kind == Kind::kUint) text += " uint";
    text += "\n    \t" + std::string(o.help) + "\n";
  }
  std::fputs(text.c_str(), stderr);
  std::exit(status);
}

// Only these twelve spellings are accepted; anything else, such as "yes", is a parse error.
bool ParseBool(std::string_view s, bool& out) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return out = true, true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return out = false, true;
  return false;
}

bool ParseUint(const std::string& s, uint64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets strtoull read 0x hex and leading-0 octal, so "010" is 8. The sign check runs first
  // because strtoull would accept "-1" by wrapping it.
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

CommandLine InitCommandLineArguments(int argc, char** argv) {
  CommandLine cl;
  const char* program = argc > 0 ? argv[0] : "report_server";
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    // Parsing stops at the first argument that is not an option.
    if (arg.size() < 2 || arg[0] != '-') break;
    // One or two dashes mean the same thing; "---x" and "-=x" fail as bad syntax.
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      Usage(program, "bad flag syntax: " + std::string(arg), 2);
    std::string name(body), value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      value = std::string(body.substr(eq + 1));
      has_value = true;
    }
    const Option* opt = nullptr;
    for (const Option& o : kOptions)
      if (o.name == name) opt = &o;
    if (!opt) {
      // -h and -help are recognised only because they are not in the table, and they print usage
      // with status 0.
      if (name == "h" || name == "help") Usage(program, "", 0);
      Usage(program, "flag provided but not defined: -" + name, 2);
    }
    // A bool flag never consumes the next argument, so only the -v=false form can set it false.
    if (opt->kind == Kind::kBool) {
      bool b = true;
      if (has_value && !ParseBool(value, b))
        Usage(program, "invalid boolean value \"" + value + "\" for -" + name + ": parse error", 2);
      cl.Version = b;  // "version" and "v" share one flag; the last one given wins
      continue;
    }
    if (!has_value) {
      // A text or uint flag without '=' takes the next argument as its value, even when that
      // argument starts with a dash.
      if (i + 1 >= argc) Usage(program, "flag needs an argument: -" + name, 2);
      value = argv[++i];
    }
    if (opt->kind == Kind::kUint) {
      if (!ParseUint(value, cl.SofficeMaxProcessCount))
        Usage(program, "invalid value \"" + value + "\" for flag -" + name + ": parse error", 2);
    } else if (name == "config-path") {
      cl.ConfigPath = value;
    } else if (name == "format-conversion-dir") {
      cl.FormatConversionDir = value;
    } else {
      // The only text name left in the table is soffice-path.
      cl.SofficePath = value;
    }
  }
  return cl;
}

}  // namespace config
