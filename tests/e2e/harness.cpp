/*
 * Runs the server binary for end-to-end tests and talks HTTP/1.1 to it over loopback. TempDir
 * gives each test a private working directory, and FreePort picks a port. Server writes
 * config.json with that port, spawns SERVER_BINARY in the directory with output sent to files, and
 * polls until a TCP connect succeeds. HttpConnection keeps unread bytes in buffered_ between
 * ReadResponse calls, so several requests can share one keep-alive socket. RunServerToExit and
 * RunTool spawn a process, wait for it, and collect its exit status and output from files. A
 * Server holds a reference to its TempDir, which must outlive it.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {
// Compares bytes ignoring ASCII case; used for header names and the "chunked" token.
bool IEq(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Starts argv[0], searched on PATH, in directory cwd, with stdin from /dev/null and stdout and
// stderr truncated into the given files. Returns the child pid, or -1 when posix_spawnp fails. The
// args pointers borrow argv's strings, which stay alive for the call.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // environ passes this process's environment to the child unchanged.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

// Linear scan that returns the first match, so a repeated header yields only its first value. An
// absent header gives an empty string, which callers treat as absent.
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (IEq(k, name)) return v;
  return "";
}

// On connect failure the socket is closed and fd_ becomes -1, which connected() reports; a later
// Request then fails at the send and returns status 0.
HttpConnection::HttpConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE.
bool HttpConnection::SendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// One deadline covers the whole response, body included, and each fill waits at most for the time
// left. Bytes past the end of this response stay in buffered_ for the next call.
HttpResponse HttpConnection::ReadResponse(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // fill returns false on timeout, poll failure, peer close or recv error; callers treat false as
  // the end of the available data.
  auto fill = [&]() -> bool {
    char buf[65536];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  };
  HttpResponse res;
  size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return res;
  std::string head = buffered_.substr(0, end);
  buffered_.erase(0, end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  // The code starts at offset 9: in "HTTP/1.1 200 OK", characters 9 to 11 are "200". A line
  // shorter than 12 leaves status 0.
  if (line.size() >= 12) res.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(lines, line)) {
    // getline splits on \n only, so the \r left by each CRLF is stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    res.headers.emplace_back(line.substr(0, colon), v);
  }
  // An interim 100 response is skipped by reading the next response, which gets a fresh full
  // timeout.
  if (res.status == 100) return ReadResponse(timeout);
  std::string cl = res.Header("Content-Length");
  if (!cl.empty()) {
    // If the deadline passes first, the body is only what arrived, shorter than n.
    size_t n = std::stoul(cl);
    while (buffered_.size() < n)
      if (!fill()) break;
    res.body = buffered_.substr(0, n);
    buffered_.erase(0, std::min(n, buffered_.size()));
  } else if (IEq(res.Header("Transfer-Encoding"), "chunked")) {
    while (true) {
      size_t eol;
      while ((eol = buffered_.find("\r\n")) == std::string::npos)
        if (!fill()) return res;
      // Chunk sizes are hex. "3\r\nabc\r\n" gives len 3 and consumes 3+2+3+2 = 10 bytes. The final
      // "0\r\n\r\n" consumes 5 bytes and ends the loop.
      size_t len = std::stoul(buffered_.substr(0, eol), nullptr, 16);
      while (buffered_.size() < eol + 2 + len + 2)
        if (!fill()) return res;
      res.body += buffered_.substr(eol + 2, len);
      buffered_.erase(0, eol + 2 + len + 2);
      if (len == 0) break;
    }
  } else {
    // With neither framing header, the body runs until the peer closes or the deadline passes.
    while (fill()) {
    }
    res.body = std::move(buffered_);
    buffered_.clear();
  }
  return res;
}

HttpResponse HttpConnection::Request(const std::string& method, const std::string& path,
                                     const std::string& body,
                                     const std::vector<std::pair<std::string, std::string>>& headers) {
  // Host is always sent. Content-Length is added from body.size() unless the caller supplied
  // Content-Length or Transfer-Encoding, which lets tests choose their own framing.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    if (IEq(k, "Content-Length") || IEq(k, "Transfer-Encoding")) has_length = true;
  }
  if (!has_length) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  // A failed send returns a default response with status 0.
  if (!SendRaw(req)) return {};
  return ReadResponse();
}

// Each call opens and closes its own connection, so no buffered bytes carry over between calls.
HttpResponse Request(int port, const std::string& method, const std::string& path,
                     const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpConnection c(port);
  return c.Request(method, path, body, headers);
}

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place through tmpl.data() and creates the directory.
  std::string tmpl = (fs::temp_directory_path() / "rs_e2e_XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  fs::path p = fs::path(path_) / relative;
  // Parent directories are created first, so Write("reports_debug/.keep", "") also makes
  // reports_debug.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& relative) const { return Slurp((fs::path(path_) / relative).string()); }

bool TempDir::Exists(const std::string& relative) const { return fs::exists(fs::path(path_) / relative); }

std::vector<std::string> TempDir::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory sets ec and yields an empty list instead of throwing. Dot files such as
  // .keep are listed too.
  for (const auto& e : fs::directory_iterator(fs::path(path_) / relative, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Binding to port 0 makes the kernel pick an unused loopback port, which getsockname reads back.
// The socket is closed before the number is returned.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Only the first "PORT" is replaced. For example, {"app":{"port":"PORT"}} becomes
// {"app":{"port":"41234"}}, so the value stays a JSON string.
Server::Server(const TempDir& dir, ServerOptions opts) : dir_(dir) {
  port_ = FreePort();
  std::string conf = opts.config_json;
  if (conf.empty()) conf = R"({"app":{"port":"PORT"}})";
  if (size_t p = conf.find("PORT"); p != std::string::npos) conf.replace(p, 4, std::to_string(port_));
  dir.Write("config.json", conf);
  std::vector<std::string> argv = {SERVER_BINARY};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  pid_ = Spawn(argv, dir.path(), dir.path() + "/server.out", dir.path() + "/server.err");
  // Polls up to 300 times at 50 ms each, about 15 seconds. It returns on the first successful
  // connect, or sets pid_ to -1 if the child exits first, which running() then reports.
  for (int i = 0; i < 300 && pid_ > 0; i++) {
    HttpConnection c(port_);
    if (c.connected()) return;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// SIGKILL followed by a blocking waitpid reaps the child, so no zombie is left.
Server::~Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

// Reads whatever the child has written to its captured files so far.
std::string Server::Stdout() const { return Slurp(dir_.path() + "/server.out"); }
std::string Server::Stderr() const { return Slurp(dir_.path() + "/server.err"); }

ExitResult RunServerToExit(const TempDir& dir, const std::vector<std::string>& args, std::chrono::seconds timeout) {
  std::vector<std::string> argv = {SERVER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ExitResult r;
  // Uses exit.out and exit.err, so these files do not overwrite a Server's server.out and
  // server.err in the same directory.
  pid_t pid = Spawn(argv, dir.path(), dir.path() + "/exit.out", dir.path() + "/exit.err");
  if (pid <= 0) return r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Polls every 20 ms. At the deadline the child is killed and reaped, and that signal death maps
  // to status -1 below.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Any death by signal, the timeout kill included, gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(dir.path() + "/exit.out");
  r.err = Slurp(dir.path() + "/exit.err");
  return r;
}

std::pair<int, std::string> RunTool(const std::vector<std::string>& argv) {
  TempDir scratch;
  // Runs in the test's current directory. stdout goes through a file in a scratch TempDir that is
  // removed on return, and stderr is never read.
  pid_t pid = Spawn(argv, fs::current_path().string(), scratch.path() + "/o", scratch.path() + "/e");
  if (pid <= 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(scratch.path() + "/o")};
}

}  // namespace e2e
