#pragma once
#include <string>
#include <string_view>

#include "common/http.h"

namespace healthcheck {

// The "/status" reply; built once at start-up, read-only afterwards.
class healthCheckResponse {
 public:
  healthCheckResponse(std::string_view version, std::string_view build);
  void Check(const common::HttpRequest& req, common::HttpReply& reply) const;

 private:
  std::string body_;  // {"status":"UP","version":...,"build":...}
};

}  // namespace healthcheck
