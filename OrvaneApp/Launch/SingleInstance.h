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

#include "OrvaneApp/Launch/InstanceChannel.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

class QLocalSocket;
class QSocketNotifier;
class QTimer;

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

// How long and how many peers the running instance serves.
struct InstanceListenerLimits {
  // From the connection to the end of its line; a later launch sends at once.
  std::chrono::milliseconds lineDeadline{2000};
  std::size_t maximumConnections = 32;
  // After the process ran out of descriptors, the wait before accepting again.
  std::chrono::milliseconds retryAfterDescriptorShortage{500};
};

// The running instance's end of the socket. Accepts only peers of this user
// (SO_PEERCRED); reads one message of URL texts, hands them on, and answers
// once they were handled. A peer that sends no whole line in time is cut off,
// and no more than a few peers are served at once: one more is closed at once
// (the sender tries again). When the process is out of descriptors, the
// listener pauses and tries again, and its socket file stays. Main thread.
class InstanceListener : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;

  // Who may connect to the socket file:
  //   ownerOnly  this user only (the application)
  //   everyone   the file is open to all; the peer check still decides (tests)
  enum class Access { ownerOnly, everyone };

  using Limits = InstanceListenerLimits;

  InstanceListener(std::filesystem::path socketPath, Handler handler, Access access = Access::ownerOnly,
                   Limits limits = {}, QObject* parent = nullptr);
  // Cuts off the peers still connected and removes the socket file.
  ~InstanceListener() override;

  // Starts listening. A socket file left by an instance that is gone (the
  // caller holds the lock, so nobody else listens) is replaced.
  std::expected<void, std::string> listen();

  // Peers connected now (for tests).
  std::size_t connectionCount() const { return connections_.size(); }

 private:
  void accept();
  void serve(int descriptor);
  void read(QLocalSocket* socket);
  void finished(QLocalSocket* socket);
  void pauseAccepting(std::chrono::milliseconds retryAfter);

  std::filesystem::path socketPath_;
  Handler handler_;
  Access access_;
  Limits limits_;
  int listenFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> retry_;
  std::vector<QLocalSocket*> connections_;
  bool reportedDescriptorShortage_ = false;
  bool reportedTurnedAway_ = false;
};

}  // namespace orvane
