#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::test {

// A throw-away certificate authority and one server certificate it signed for
// 127.0.0.1, ::1 and localhost, made with the openssl tool in a fresh private
// folder that goes with the object. Clients under test trust `caFile()` and
// keep verification on.
class TestCertificateAuthority {
public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // False (after failing the calling test) when openssl could not make them.
  bool ready() const { return ready_; }
  const std::string& caFile() const { return caFile_; }
  const std::string& certificateFile() const { return certificateFile_; }
  const std::string& keyFile() const { return keyFile_; }

private:
  std::string folder_;
  std::string caFile_;
  std::string certificateFile_;
  std::string keyFile_;
  bool ready_ = false;
};

// An HTTPS server on 127.0.0.1 and a free port, serving the authority's
// certificate. Register handlers on server() first, then start().
class LoopbackHTTPSServer {
public:
  explicit LoopbackHTTPSServer(const TestCertificateAuthority& authority);
  ~LoopbackHTTPSServer();
  LoopbackHTTPSServer(const LoopbackHTTPSServer&) = delete;
  LoopbackHTTPSServer& operator=(const LoopbackHTTPSServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds and returns once connections are accepted; fails the test when not.
  bool start();
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string baseURL() const;
  std::string url(std::string_view path) const;

private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace orvane::test
