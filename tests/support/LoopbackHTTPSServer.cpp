/*
 * Gives tests an HTTPS peer on loopback. The authority runs openssl to write a CA, a server key
 * and a signed certificate into a temporary folder; the server then loads certificate and key by
 * path. start() binds first and then serves on its own thread, and stop() ends and joins that
 * thread. Failures are reported through gtest as well as by a false result.
 */
#include "tests/support/LoopbackHTTPSServer.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/ChildProcess.h"

namespace orvane::test {
namespace {

bool run(std::vector<std::string> argv) {
  auto process = ChildProcess::start(std::move(argv));
  if (!process) {
    ADD_FAILURE() << "TestCertificateAuthority: " << process.error();
    return false;
  }
  const auto status = process->waitForExit(std::chrono::seconds(30));
  // True only for a normal exit with code 0; a timeout or death by a signal counts as failure.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-ca-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  // On failure folder_ stays empty and ready_ stays false.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "TestCertificateAuthority: cannot make a temporary folder";
    return;
  }
  folder_ = pattern;
  const auto path = [&](const char* name) { return folder_ + "/" + name; };
  caFile_ = path("ca.pem");
  certificateFile_ = path("server.pem");
  // The scope closes the stream, which flushes the extensions to disk before openssl reads them
  // below.
  keyFile_ = path("server.key");
  {
    std::ofstream extensions(path("server.ext"));
    extensions << "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n";
  }
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Three dependent steps: a self-signed CA, then the server's key and signing request, then the
  // certificate the CA signs from that request. The && chain stops at the first failure, since
  // each later step would lack its input.
  ready_ = run(with(with({"openssl", "req", "-x509"}, ecKey),
                    {"-keyout", path("ca.key"), "-out", caFile_, "-days", "2", "-subj", "/CN=Orvane Test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) &&
           run(with(with({"openssl", "req"}, ecKey),
                    {"-keyout", keyFile_, "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"})) &&
           run({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", caFile_, "-CAkey", path("ca.key"),
                "-CAcreateserial", "-out", certificateFile_, "-days", "2", "-extfile", path("server.ext")});
  if (!ready_) ADD_FAILURE() << "TestCertificateAuthority: openssl could not make the test certificates";
}

TestCertificateAuthority::~TestCertificateAuthority() {
  // An empty folder_ means the constructor never made one, so there is nothing to remove.
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

LoopbackHTTPSServer::LoopbackHTTPSServer(const TestCertificateAuthority& authority)
    : server_(std::make_unique<httplib::SSLServer>(authority.certificateFile().c_str(), authority.keyFile().c_str())) {
  // An idle keep-alive connection can hold a worker for this long, and stop() has to wait for the
  // workers, so a short limit keeps shutdown quick.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(std::chrono::seconds(5));
  server_->set_write_timeout(std::chrono::seconds(5));
}

LoopbackHTTPSServer::~LoopbackHTTPSServer() { stop(); }

bool LoopbackHTTPSServer::start() {
  if (thread_.joinable()) return true;
  // The certificate and key were loaded in the constructor; a failure there first shows up here.
  if (!server_->is_valid()) {
    ADD_FAILURE() << "LoopbackHTTPSServer: the certificate or key did not load";
    return false;
  }
  // Binding on the calling thread means port_ is known before the server thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "LoopbackHTTPSServer: cannot bind 127.0.0.1";
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "LoopbackHTTPSServer: server did not start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LoopbackHTTPSServer::stop() {
  // join() leaves the thread unjoinable, so the destructor's call after an explicit stop() does
  // nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackHTTPSServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Nothing is put between the port and the path, so path must begin with a slash.
std::string LoopbackHTTPSServer::url(std::string_view path) const { return baseURL() + std::string(path); }

}  // namespace orvane::test
