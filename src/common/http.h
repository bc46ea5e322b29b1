#pragma once
// The HTTP surface handlers see: a complete request and a reply they write into. The server
// (http_server.h) owns sockets and framing; handlers never see it, so tests drive them
// directly.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, with any query
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // First value of the header `name` (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

// A reply collected in memory. The status line is "sent" by the first WriteHeader or Write;
// afterwards the status can no longer change and header edits are ignored, as on the wire.
class HttpReply {
 public:
  // Replaces every earlier value of `name`.
  void SetHeader(std::string_view name, std::string_view value);
  void WriteHeader(int status);
  void Write(std::string_view bytes);

  int status() const { return status_; }
  bool header_sent() const { return header_sent_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view HeaderValue(std::string_view name) const;
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }

 private:
  int status_ = 200;
  bool header_sent_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpReply&)>;

}  // namespace common
