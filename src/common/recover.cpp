/*
 * Turns an exception escaping an HTTP handler into a logged message with a stack trace and a
 * plain-text 500 reply. The handler's failure stays inside that one request.
 */
#include "common/recover.h"

#include <execinfo.h>

#include <exception>
#include <string>

#include "common/log.h"

namespace common {
namespace {

std::string StackTrace() {
  void* frames[64];
  // Up to 64 return addresses are recorded. If backtrace_symbols returns null, each frame prints
  // as "?", and freeing null does nothing.
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; i++) {
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  return out;
}

void Answer(HttpReply& reply, const std::string& what) {
  PrintErr("request handling panic: Error: " + what + "\nStacktrace:\n" + StackTrace() + "\n");
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.WriteHeader(500);
  reply.Write("Internal Server Error\n");
}

}  // namespace

HttpHandler RecoverPanicsForHttpHandler(HttpHandler handler) {
  return [handler = std::move(handler)](const HttpRequest& req, HttpReply& reply) {
    try {
      handler(req, reply);
    } catch (const std::exception& e) {
      Answer(reply, e.what());
    } catch (...) {
      Answer(reply, "unknown exception");
    }
  };
}

}  // namespace common
