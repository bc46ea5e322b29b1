/*
 * Serializes the status document once, in the constructor, and writes the same bytes on every
 * Check, with headers that forbid caching.
 */
#include "healthcheck/healthcheck.h"

#include <nlohmann/json.hpp>

namespace healthcheck {

healthCheckResponse::healthCheckResponse(std::string_view version, std::string_view build) {
  nlohmann::ordered_json j;
  j["status"] = "UP";
  j["version"] = version;
  j["build"] = build;
  // Compact output (indent -1). The replace handler turns invalid UTF-8 in version or build into
  // U+FFFD instead of throwing from the constructor.
  body_ = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void healthCheckResponse::Check(const common::HttpRequest&, common::HttpReply& reply) const {
  reply.SetHeader("Cache-Control", "no-cache");
  reply.SetHeader("Pragma", "no-cache");
  reply.SetHeader("Expires", "Thu, 01 Jan 1970 00:00:00 GMT");
  reply.SetHeader("Content-Type", "application/json");
  // The length comes from the stored body, which never changes after construction.
  reply.SetHeader("Content-Length", std::to_string(body_.size()));
  reply.WriteHeader(200);
  reply.Write(body_);
}

}  // namespace healthcheck
