#pragma once

#include <QObject>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Config/APIEndpointConfig.h"

class QLocalServer;
class QLocalSocket;

namespace orvane {

// One running instance per user: an exclusive lock on instance.lock in a
// private folder. The instance holding it listens on instance.sock beside it;
// a later launch hands its URLs over that socket and ends.
class InstanceGuard {
 public:
  // Who this process is:
  //   primary    it holds the lock and runs the application
  //   secondary  another process of this user holds it
  enum class Role { primary, secondary };

  // $XDG_RUNTIME_DIR/orvane, else $XDG_CACHE_HOME/orvane, else ~/.cache/orvane.
  static std::filesystem::path defaultFolder(const EnvironmentLookup& environment = processEnvironment);

  // Creates the folder (0700) when it is missing. Refuses a path that is not
  // a real folder (a symbolic link included) or not owned by this user; takes
  // group and other permissions off a folder of its own.
  static std::expected<void, std::string> prepareFolder(const std::filesystem::path& folder);

  // Prepares the folder and tries the lock without waiting.
  static std::expected<InstanceGuard, std::string> claim(const std::filesystem::path& folder);

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  // Releases the lock (the descriptor closes).
  ~InstanceGuard();

  Role role() const { return role_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path socketPath() const { return folder_ / "instance.sock"; }

 private:
  InstanceGuard(std::filesystem::path folder, int lockFd, Role role)
      : folder_(std::move(folder)), lockFd_(lockFd), role_(role) {}

  std::filesystem::path folder_;
  int lockFd_ = -1;
  Role role_ = Role::secondary;
};

// The running instance's end of the socket. Accepts only peers of this user
// (SO_PEERCRED); reads one message of URL texts, hands them on, and answers
// once they were handled. Main thread.
class InstanceListener : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;

  // Who may connect to the socket file:
  //   ownerOnly  this user only (the application)
  //   everyone   the file is open to all; the peer check still decides (tests)
  enum class Access { ownerOnly, everyone };

  InstanceListener(std::filesystem::path socketPath, Handler handler, Access access = Access::ownerOnly,
                   QObject* parent = nullptr);
  ~InstanceListener() override;

  // Starts listening. A socket file left by an instance that is gone (the
  // caller holds the lock, so nobody else listens) is replaced.
  std::expected<void, std::string> listen();

 private:
  void accept();
  void read(QLocalSocket* socket);

  std::filesystem::path socketPath_;
  Handler handler_;
  Access access_;
  std::unique_ptr<QLocalServer> server_;
};

namespace InstanceChannel {

// The message: a JSON array of the URL texts on one line.
std::string encode(const std::vector<std::string>& urls);
// None when `line` is not an array of strings.
std::optional<std::vector<std::string>> decode(const std::string& line);

// Connects to the running instance (retrying until `timeout`, as it may not
// listen yet), sends the URLs and waits for its answer.
std::expected<void, std::string> send(const std::filesystem::path& socketPath, const std::vector<std::string>& urls,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace InstanceChannel

}  // namespace orvane
