#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::test {

// An HTTP server on 127.0.0.1 and a free port, for tests that need an HTTP
// peer. Register handlers on server() first, then start(); the server runs on
// its own thread until stop() or the destructor.
//
//   LoopbackHTTPServer http;
//   http.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("hi", "text/plain");
//   });
//   http.start();
//   fetch(http.url("/ok"));
//
// A handler that must stall (to test a client's time limit) waits in
// waitForStop(), which stop() releases, so the server always shuts down.
class LoopbackHTTPServer {
public:
  LoopbackHTTPServer();
  // Binds another loopback address instead of 127.0.0.1, such as "127.0.0.2"
  // or "::1".
  explicit LoopbackHTTPServer(std::string host);
  ~LoopbackHTTPServer();
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  // The server, to register handlers on before start().
  httplib::Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and returns once the server accepts
  // connections. Fails the calling test (and returns false) when it cannot.
  bool start();

  // Releases stalled handlers, stops the server and joins its thread. Safe to
  // call more than once.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (an IPv6 host in brackets)
  std::string baseURL() const;
  // baseURL() followed by `path`, which starts with "/".
  std::string url(std::string_view path) const;

  // For handlers: blocks until stop() is called or `limit` passes. Returns
  // true when released by stop().
  bool waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // A loopback port that nothing listens on at the time of the call: a
  // connection to it is refused.
  static int closedPort();

private:
  httplib::Server server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace orvane::test
