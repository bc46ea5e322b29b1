#pragma once
// The HTTP/1.1 server: exact-path routes, any method, keep-alive, chunked bodies. Each
// request is handled on its own thread, so a request waiting (for the converter, say) never
// holds up another; routes marked inline are cheap and answered on the I/O thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/http.h"
#include "common/pipeline.h"

namespace common {

struct Route {
  std::string path;
  HttpHandler handler;
  BodyFormat error_format = BodyFormat::kJson;  // envelope for an over-long body
  bool inline_on_io_thread = false;
};

struct ServerSettings {
  std::string port;
  uint64_t max_body_bytes = 256ull << 20;
  std::chrono::seconds io_timeout{300};
  int io_threads = 2;
};

// Binds and serves until the process ends; returns only when binding or serving fails.
Status Serve(const ServerSettings& settings, std::vector<Route> routes);

}  // namespace common
