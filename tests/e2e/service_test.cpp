// The server process as a whole: start-up and its exits, status, routing, HTTP framing.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(StartUp, ExitStatusesAndMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* config;  // nullptr: no config.json
    int status;
    const char* out_has;
    const char* err_has;
  } cases[] = {
      {"version", {"-v"}, nullptr, 0, "VERSION: ", ""},
      {"version two dashes", {"--version"}, nullptr, 0, "BUILD TIME: ", ""},
      {"help", {"-help"}, nullptr, 0, "", "-config-path string"},
      {"unknown option", {"--bogus"}, nullptr, 2, "", "Usage of"},
      {"bad number", {"-soffice-max-process-count=x"}, nullptr, 2, "", "Usage of"},
      {"missing value", {"-config-path"}, nullptr, 2, "", "Usage of"},
      {"no config", {}, nullptr, 1, "", "can't open config file [config.json]. Error: "},
      {"missing named config", {"-config-path", "nope.json"}, nullptr, 1, "",
       "can't open config file [nope.json]. Error: "},
      {"bad json", {}, "{not json", 1, "", "can't parse config file [config.json]. Error: "},
      {"wrong type", {}, R"({"app":{"port":8087}})", 1, "", "can't parse config file [config.json]"},
      {"port taken", {}, R"({"app":{"port":"PORT_TAKEN"}})", 1, "service start on", "listen tcp"},
  };
  // Hold a port so the last case cannot bind it.
  TempDir holder_dir;
  // The holder Server keeps a real port busy; PORT_TAKEN is replaced with that port.
  Server holder(holder_dir);
  ASSERT_TRUE(holder.running());
  for (const auto& c : cases) {
    TempDir dir;
    if (c.config) {
      std::string conf = c.config;
      // 10 is the length of "PORT_TAKEN".
      if (size_t p = conf.find("PORT_TAKEN"); p != std::string::npos)
        conf.replace(p, 10, std::to_string(holder.port()));
      dir.Write("config.json", conf);
    }
    ExitResult r = RunServerToExit(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // An empty out_has or err_has always matches, since finding an empty string returns 0.
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << "\n" << r.err;
    // The prefix is checked only for exit 1 with a "can't" message. In "2024/01/02 03:04:05 ", '/'
    // sits at 4 and 7 and ':' at 13.
    if (c.status == 1 && std::string(c.err_has).starts_with("can't"))
      // Standard logger prefix "YYYY/MM/DD HH:MM:SS ".
      EXPECT_TRUE(r.err.size() > 20 && r.err[4] == '/' && r.err[7] == '/' && r.err[13] == ':') << r.err;
  }
}

TEST(StartUp, BannerAndDefaults) {
  TempDir dir;
  // Without "port" the server takes 8087: only the banner is checked, the port may be busy.
  dir.Write("config.json", R"({"app":{"debug":true},"unknown":{"x":1}})");
  // The 2-second limit kills a server that did start, and only the output it has printed is
  // checked.
  ExitResult r = RunServerToExit(dir, {}, std::chrono::seconds(2));
  EXPECT_NE(r.out.find("DEBUG MODE ACTIVATED\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(":8087\n\n"), std::string::npos) << r.out;
  // rfind from position 0 checks that stdout begins with "VERSION: ".
  EXPECT_EQ(r.out.rfind("VERSION: ", 0), 0u);
}

TEST(Status, ExactReplyForAnyMethod) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running()) << server.Stderr();
  for (const char* method : {"GET", "POST", "DELETE"}) {
    // Only POST sends a body, which covers a /status request that carries JSON content.
    HttpResponse r = Request(server.port(), method, "/status", method == std::string("POST") ? "{\"a\":1}" : "");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Expires"), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Holds only when the reply used Content-Length framing, because the header must equal the
    // bytes actually read.
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(r.body.starts_with(R"({"status":"UP","version":")")) << r.body;
    EXPECT_NE(r.body.find(R"(","build":")"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.back(), '}');
  }
}

TEST(Routing, UnknownPathsAreNotFound) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running());
  // Matching is expected to be exact and case-sensitive: a trailing slash, uppercase letters or a
  // sub-path all miss.
  for (const char* path : {"/status/", "/", "/nope", "/STATUS", "/report_json/x"}) {
    HttpResponse r = Request(server.port(), "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
  }
}

TEST(Http, KeepAliveChunkedAndOversizedBodies) {
  TempDir dir;
  // The 64-byte limit makes the later 65-byte body one byte over.
  Server server(dir, {.config_json = R"({"app":{"port":"PORT","max-request-body-bytes":64}})"});
  ASSERT_TRUE(server.running());
  HttpConnection c(server.port());
  // Several requests on one connection, one with a chunked body.
  EXPECT_EQ(c.Request("GET", "/status", "").status, 200);
  // Hand-written chunked body: one chunk of 3 bytes, "abc", then the terminating zero chunk.
  ASSERT_TRUE(c.SendRaw("POST /status HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n0\r\n\r\n"));
  EXPECT_EQ(c.ReadResponse().status, 200);
  // No Content-Length: an empty body, answered without waiting for more.
  ASSERT_TRUE(c.SendRaw("POST /status HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The shorter 5-second limit makes a server that waits for a body show up as status 0 rather
  // than a long stall.
  EXPECT_EQ(c.ReadResponse(std::chrono::seconds(5)).status, 200);

  // Sent on its own connection with Accept: application/xml; the error is expected as XML with
  // code 1.
  HttpResponse big = Request(server.port(), "POST", "/status", std::string(65, 'x'),
                             {{"Accept", "application/xml"}});
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.Header("Content-Type"), "application/xml");
  EXPECT_NE(big.body.find("<code>1</code>"), std::string::npos) << big.body;
  // Checks that the server still answers after rejecting the oversized body.
  EXPECT_EQ(Request(server.port(), "GET", "/status").status, 200);
}

TEST(Http, StatusAnswersWhileManyConnectionsIdle) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running());
  // Dozens of connections that sent half a request hold no thread the status route needs.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  // Each connection promises 100 body bytes but sends 2, leaving the server waiting on that body.
  for (int i = 0; i < 40; i++) {
    idle.push_back(std::make_unique<HttpConnection>(server.port()));
    idle.back()->SendRaw("POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(server.port(), "GET", "/status").status, 200);
  // 5 seconds bounds how long the status reply may take while the 40 connections stay open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Http, IdleAndSlowConnectionsTimeOut) {
  TempDir dir;
  // With a 1-second connection timeout, the server should close both test connections on its own.
  Server server(dir, {.config_json = R"({"app":{"port":"PORT","connection-timeout-seconds":1}})"});
  ASSERT_TRUE(server.running());
  HttpConnection slow(server.port());
  // slow announces 10 body bytes and sends 2; idle sends nothing at all.
  ASSERT_TRUE(slow.SendRaw("POST /status HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"));
  HttpConnection idle(server.port());
  ASSERT_TRUE(idle.connected());
  auto t0 = std::chrono::steady_clock::now();
  // The server closes both: reading ends with no response well before our own limit.
  EXPECT_EQ(slow.ReadResponse(std::chrono::seconds(10)).status, 0);
  EXPECT_EQ(idle.ReadResponse(std::chrono::seconds(10)).status, 0);
  // Both reads must end within 5 seconds, well under their 10-second limit, so the close came from
  // the server.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // A fresh connection still gets a status reply after the timeouts.
  EXPECT_EQ(Request(server.port(), "GET", "/status").status, 200);
}

}  // namespace
}  // namespace e2e
