#include "OrvaneApp/Launch/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// A peer may send at most this much; more is not a list of URLs.
constexpr qsizetype kMaxMessage = 1 << 20;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The uid of the process at the other end of a connected local socket.
std::optional<uid_t> peerUID(qintptr descriptor) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace

std::filesystem::path InstanceGuard::defaultFolder(const EnvironmentLookup& environment) {
  auto absolute = [&](std::string_view name) -> std::optional<std::filesystem::path> {
    auto value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime / "orvane";
  if (auto cache = absolute("XDG_CACHE_HOME")) return *cache / "orvane";
  const auto home = environment("HOME");
  return std::filesystem::path(home && !home->empty() ? *home : "/") / ".cache" / "orvane";
}

std::expected<void, std::string> InstanceGuard::prepareFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errnoText(folder.string()));
  // lstat, so a symbolic link planted in place of the folder is refused, not followed.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return std::unexpected(errnoText(folder.string()));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if (info.st_uid != geteuid()) return std::unexpected(folder.string() + " belongs to another user");
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errnoText(folder.string()));
  }
  return {};
}

std::expected<InstanceGuard, std::string> InstanceGuard::claim(const std::filesystem::path& folder) {
  if (auto ready = prepareFolder(folder); !ready) return std::unexpected(ready.error());
  const auto lockPath = folder / "instance.lock";
  // Close-on-exec: a program this instance starts must not keep the lock
  // after the instance is gone.
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errnoText(lockPath.string()));
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceGuard(folder, fd, Role::primary);
  const int code = errno;
  if (code == EWOULDBLOCK) return InstanceGuard(folder, fd, Role::secondary);
  close(fd);
  errno = code;
  return std::unexpected(errnoText(lockPath.string()));
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : folder_(std::move(other.folder_)), lockFd_(std::exchange(other.lockFd_, -1)), role_(other.role_) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    if (lockFd_ >= 0) close(lockFd_);
    folder_ = std::move(other.folder_);
    lockFd_ = std::exchange(other.lockFd_, -1);
    role_ = other.role_;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  if (lockFd_ >= 0) close(lockFd_);
}

InstanceListener::InstanceListener(std::filesystem::path socketPath, Handler handler, Access access, QObject* parent)
    : QObject(parent),
      socketPath_(std::move(socketPath)),
      handler_(std::move(handler)),
      access_(access),
      server_(std::make_unique<QLocalServer>()) {
  connect(server_.get(), &QLocalServer::newConnection, this, &InstanceListener::accept);
}

InstanceListener::~InstanceListener() = default;

std::expected<void, std::string> InstanceListener::listen() {
  const QString name = QString::fromStdString(socketPath_.string());
  // Only the lock holder gets here, so a socket file that exists was left by
  // an instance that ended without removing it.
  QLocalServer::removeServer(name);
  server_->setSocketOptions(access_ == Access::everyone ? QLocalServer::WorldAccessOption
                                                        : QLocalServer::UserAccessOption);
  if (!server_->listen(name)) return std::unexpected(server_->errorString().toStdString());
  return {};
}

void InstanceListener::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto uid = peerUID(socket->socketDescriptor());
    if (!uid || *uid != geteuid()) {
      Log::app().warn("instance: refused a connection from user {}", uid ? std::to_string(*uid) : "unknown");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    if (socket->bytesAvailable() > 0) read(socket);
  }
}

void InstanceListener::read(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxMessage) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMaxMessage).trimmed();
  const auto urls = InstanceChannel::decode(line.toStdString());
  if (!urls) {
    socket->abort();
    return;
  }
  if (handler_) handler_(*urls);
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
}

namespace InstanceChannel {

std::string encode(const std::vector<std::string>& urls) {
  // Invalid UTF-8 is replaced rather than refused: the receiver only ever
  // parses the texts as URLs.
  return nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> decode(const std::string& line) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    urls.push_back(item.get<std::string>());
  }
  return urls;
}

std::expected<void, std::string> send(const std::filesystem::path& socketPath, const std::vector<std::string>& urls,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected(path + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  int fd = -1;
  for (;;) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errnoText("socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    const int code = errno;
    close(fd);
    // The running instance may hold the lock but not listen yet.
    if ((code != ENOENT && code != ECONNREFUSED) || Clock::now() >= deadline) {
      errno = code;
      return std::unexpected(errnoText(path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const std::string message = encode(urls) + "\n";
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string failure = errnoText("send");
      close(fd);
      return std::unexpected(failure);
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string answer;
  char buffer[64];
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      close(fd);
      return std::unexpected("the running instance did not answer");
    }
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (answer != "ok\n") return std::unexpected("the running instance refused the URLs");
  return {};
}

}  // namespace InstanceChannel

}  // namespace orvane
