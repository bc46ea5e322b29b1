/*
 * Runs the Beast HTTP/1.1 server behind Serve. An acceptor loop gives each connection a
 * strand-bound Session. The Session reads the header, answers 100-continue if asked, reads the
 * body, converts it into an HttpRequest and looks up a Route by exact path. Inline routes and
 * unknown paths are answered on the I/O thread; other routes run on a detached thread whose reply
 * is posted back to the session's executor. Each pending asynchronous operation captures a
 * shared_ptr to the Session, which keeps it alive until the last callback returns. The Router is
 * built once and read by every session.
 */
#include "common/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/formatter.h"
#include "common/log.h"

namespace common {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Router {
  std::unordered_map<std::string, Route> routes;
  ServerSettings settings;

  // The match is exact and case-sensitive on the path without its query, so "/a/" and "/a" are
  // different routes.
  const Route* Find(std::string_view path) const {
    auto it = routes.find(std::string(path));
    return it == routes.end() ? nullptr : &it->second;
  }
};

// Splits at the first '?': "/report?x=1" gives "/report", and a target without '?' is returned
// whole.
std::string_view PathOf(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

void NotFound(HttpReply& reply) {
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.WriteHeader(404);
  reply.Write("404 page not found\n");
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Router> router)
      : stream_(std::move(socket)), router_(std::move(router)) {}

  void Start() { ReadHeader(); }

 private:
  // A fresh parser is needed for each request because a Beast parser handles one message. The
  // deadline set here is not reset until Write, so it also covers the 100-continue reply and the
  // body read.
  void ReadHeader() {
    parser_.emplace();
    parser_->body_limit(router_->settings.max_body_bytes);
    parser_->header_limit(1u << 20);
    stream_.expires_after(router_->settings.io_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // Clients that wait for the interim reply would otherwise stall before sending.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      // The interim response is captured in the completion handler so that it outlives the
      // asynchronous write.
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  // Sorts read failures three ways. An over-long body gets the route's error envelope. Connection
  // endings and time-outs close silently. Anything else gets a plain 400. Both replies are written
  // with keep_alive false, so the socket closes after the write.
  void OnReadError(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      // The header is complete, so the route and its envelope format are known.
      auto& req = parser_->get();
      const Route* route = router_->Find(PathOf(req.target()));
      HttpRequest r;
      // Only the headers are copied, because ChooseFormatterByAccept reads nothing but the Accept
      // header.
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      auto reply = std::make_shared<HttpReply>();
      const ResponseFormatter* fmt = ChooseFormatterByAccept(
          r, route ? route->error_format : BodyFormat::kJson, *reply);
      fmt->SendBadRequestResponse(
          *reply, fmt::format("Cannot decode request. Request body is larger than {} bytes",
                              router_->settings.max_body_bytes));
      return Write(reply, false);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::operation_aborted)
      return Close();
    // A malformed request line or header.
    auto reply = std::make_shared<HttpReply>();
    reply->SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply->SetHeader("Connection", "close");
    reply->WriteHeader(400);
    reply->Write("400 Bad Request");
    Write(reply, false);
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    // release() moves the message out of the parser; the next ReadHeader emplaces a new one.
    http::request<http::string_body> req = parser_->release();
    bool keep_alive = req.keep_alive();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.path = std::string(PathOf(r.target));
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(req.body());

    const Route* route = router_->Find(r.path);
    // Unknown paths are answered here too, so a 404 never costs a thread.
    if (!route || route->inline_on_io_thread) {
      auto reply = std::make_shared<HttpReply>();
      if (route) route->handler(r, *reply);
      else NotFound(*reply);
      return Write(reply, keep_alive);
    }
    // A handler may block for minutes (converter queue); no I/O time-out runs meanwhile.
    stream_.expires_never();
    // The request is moved into the thread. The route pointer points into the Router, which stays
    // alive through the captured session's router_.
    std::thread([self = shared_from_this(), route, r = std::move(r), keep_alive]() mutable {
      auto reply = std::make_shared<HttpReply>();
      try {
        route->handler(r, *reply);
      } catch (...) {
        LogLine("request handler failed outside the recovery wrapper");
        *reply = HttpReply();
        reply->WriteHeader(500);
        reply->Write("Internal Server Error\n");
      }
      // Write must run on the session's strand and not on the worker thread, because stream_ must
      // not be used from two threads at once.
      net::post(self->stream_.get_executor(),
                [self, reply, keep_alive] { self->Write(reply, keep_alive); });
    }).detach();
  }

  void Write(std::shared_ptr<HttpReply> reply, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(reply->status()));
    for (const auto& [k, v] : reply->headers()) res->insert(k, v);
    // A default text type is added only when the handler set none and the body is non-empty, so an
    // empty reply carries no Content-Type.
    if (res->find(http::field::content_type) == res->end() && !reply->body().empty())
      res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = std::move(reply->mutable_body());
    res->keep_alive(keep_alive);
    // Sets Content-Length from the body just moved in.
    res->prepare_payload();
    stream_.expires_after(router_->settings.io_timeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      // A write error or a non-keep-alive response closes the connection; otherwise the same
      // session waits for the next request.
      if (ec || !res->keep_alive()) return self->Close();
      self->ReadHeader();
    });
  }

  // Errors are ignored here because the peer may already have shut the socket.
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Router> router_;
};

// Each accepted socket gets its own strand, so one session's handlers never run at the same time
// even with several I/O threads. Accept re-arms after every completion, including errors.
void Accept(tcp::acceptor& acceptor, std::shared_ptr<const Router> router) {
  acceptor.async_accept(net::make_strand(acceptor.get_executor()),
                        [&acceptor, router](beast::error_code ec, tcp::socket socket) {
                          if (!ec) {
                            // Turns off Nagle so that small replies leave at once; a failure here
                            // is ignored.
                            socket.set_option(tcp::no_delay(true), ec);
                            std::make_shared<Session>(std::move(socket), router)->Start();
                          }
                          Accept(acceptor, router);
                        });
}

}  // namespace

Status Serve(const ServerSettings& settings, std::vector<Route> routes) {
  auto router = std::make_shared<Router>();
  router->settings = settings;
  // For duplicate paths the first route is kept, because emplace does not overwrite.
  for (auto& r : routes) router->routes.emplace(r.path, std::move(r));

  unsigned short port = 0;
  // The whole string must be a decimal that fits in an unsigned short: "8080" passes, while "80a"
  // and "70000" fail.
  auto [p, err] = std::from_chars(settings.port.data(), settings.port.data() + settings.port.size(), port);
  if (err != std::errc() || p != settings.port.data() + settings.port.size())
    return Failf("listen tcp: address :{}: unknown port", settings.port);

  net::io_context ioc(settings.io_threads);
  tcp::acceptor acceptor(ioc);
  beast::error_code ec;
  // Dual-stack when the machine has IPv6, plain IPv4 otherwise.
  tcp::endpoint ep(tcp::v6(), port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
  // ec is cleared before the IPv4 attempt, so a failure to open IPv6 or to make it dual-stack is
  // not reported as the error.
  if (ec) {
    ec.clear();
    ep = tcp::endpoint(tcp::v4(), port);
    acceptor.open(ep.protocol(), ec);
  }
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Failf("listen tcp :{}: {}", settings.port, ec.message());

  Accept(acceptor, router);
  std::vector<std::thread> threads;
  // The calling thread is the last of io_threads runners, so an io_threads of 1 or less runs only
  // this one.
  for (int i = 1; i < settings.io_threads; i++) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  // Reaching this line means run has returned on every thread, which Serve reports as a failure.
  return Fail("http server stopped");
}

}  // namespace common
