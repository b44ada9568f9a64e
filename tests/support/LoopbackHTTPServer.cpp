#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::test {

LoopbackHTTPServer::LoopbackHTTPServer() {
  // Short socket timeouts keep a test's shutdown quick when a client has left
  // a connection open.
  server_.set_keep_alive_timeout(1);
  server_.set_read_timeout(std::chrono::seconds(5));
  server_.set_write_timeout(std::chrono::seconds(5));
  // The packaged library refuses bodies above a few megabytes by default.
  server_.set_payload_max_length(size_t{256} * 1024 * 1024);
}

LoopbackHTTPServer::LoopbackHTTPServer(std::string host) : LoopbackHTTPServer() { host_ = std::move(host); }

LoopbackHTTPServer::~LoopbackHTTPServer() { stop(); }

bool LoopbackHTTPServer::start() {
  if (thread_.joinable()) return true;
  port_ = server_.bind_to_any_port(host_);
  if (port_ <= 0) {
    ADD_FAILURE() << "LoopbackHTTPServer: cannot bind " << host_;
    return false;
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // listen_after_bind() marks the server running just before it accepts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "LoopbackHTTPServer: server did not start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LoopbackHTTPServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string LoopbackHTTPServer::baseURL() const {
  const bool ipv6 = host_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string LoopbackHTTPServer::url(std::string_view path) const { return baseURL() + std::string(path); }

bool LoopbackHTTPServer::waitForStop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, limit, [this] { return stopping_; });
}

int LoopbackHTTPServer::closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 9;  // the discard port; nothing listens there in a test box
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 9;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Bound but never listening, and closed at once: connections are refused.
  ::close(fd);
  return port;
}

}  // namespace orvane::test
