#pragma once
// End-to-end harness: runs the real server binary in a temporary working directory with its
// own config.json on a free port, and speaks HTTP/1.1 to it over loopback.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // case-insensitive, first value
};

// One keep-alive connection.
class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends raw bytes as they stand.
  bool SendRaw(const std::string& bytes);
  // Reads one response (Content-Length or chunked framing, or until close).
  HttpResponse ReadResponse(std::chrono::seconds timeout = std::chrono::seconds(300));
  HttpResponse Request(const std::string& method, const std::string& path, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  int fd_ = -1;
  std::string buffered_;
};

// A request on a fresh connection.
HttpResponse Request(int port, const std::string& method, const std::string& path,
                     const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {});

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::vector<std::string> List(const std::string& relative) const;  // file names, sorted

 private:
  std::string path_;
};

struct ServerOptions {
  std::string config_json;  // empty: {"app":{"port":"<free port>"}}
  std::vector<std::string> args;
};

class Server {
 public:
  // Starts the server in `dir` and waits until "/status" answers.
  Server(const TempDir& dir, ServerOptions opts = {});
  ~Server();
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct ExitResult {
  int status = -1;
  std::string out, err;
};
// Runs the server binary with `args` in `dir` until it exits (killed after `timeout`).
ExitResult RunServerToExit(const TempDir& dir, const std::vector<std::string>& args,
                           std::chrono::seconds timeout = std::chrono::seconds(20));

int FreePort();
// Runs a shell-free command line; returns exit status and standard output.
std::pair<int, std::string> RunTool(const std::vector<std::string>& argv);

}  // namespace e2e
