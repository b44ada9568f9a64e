#include "OrvaneApp/Launch/SingleInstance.h"

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// A peer may send at most this much; more is not a list of URLs.
constexpr qsizetype kMaxMessage = 1 << 20;
// The answer to a peer of another user or a message that is not a list of
// URLs; a connection closed without an answer means "try again".
constexpr const char* kRefused = "refused\n";
// Set on a connection once its line was read.
constexpr const char* kLineTaken = "orvaneLineTaken";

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
  // Without any home folder, the root stands in for it.
  return base_folders::runtimeOrCacheHome(environment).value_or("/.cache") / "orvane";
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

InstanceListener::InstanceListener(std::filesystem::path socketPath, Handler handler, Access access, Limits limits,
                                   QObject* parent)
    : QObject(parent),
      socketPath_(std::move(socketPath)),
      handler_(std::move(handler)),
      access_(access),
      limits_(limits),
      retry_(std::make_unique<QTimer>()) {
  retry_->setSingleShot(true);
  connect(retry_.get(), &QTimer::timeout, this, [this] {
    if (notifier_) notifier_->setEnabled(true);
    accept();
  });
}

InstanceListener::~InstanceListener() {
  for (QLocalSocket* socket : std::exchange(connections_, {})) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
  notifier_.reset();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
}

std::expected<void, std::string> InstanceListener::listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath_.string();
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected(path + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errnoText("socket"));
  // Only the lock holder gets here, so a socket file that exists was left by
  // an instance that ended without removing it.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), access_ == Access::everyone ? 0777 : 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const std::string failure = errnoText(path);
    ::close(fd);
    return std::unexpected(failure);
  }
  listenFd_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &InstanceListener::accept);
  return {};
}

void InstanceListener::accept() {
  while (listenFd_ >= 0) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0 && connections_.size() >= limits_.maximumConnections) {
      // Turned away at once rather than queued behind peers that may never
      // speak; a later launch tries again until its own time is up.
      ::close(fd);
      if (!reportedTurnedAway_) {
        reportedTurnedAway_ = true;
        Log::app().warn("instance: turning away connections while {} are open", connections_.size());
      }
      continue;
    }
    if (fd >= 0) {
      serve(fd);
      continue;
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED: continue;
      case EAGAIN: return;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Out of descriptors: the peer stays queued and the socket file stays;
        // accepting resumes after a pause (or when a peer of ours is done).
        if (!reportedDescriptorShortage_) {
          reportedDescriptorShortage_ = true;
          Log::app().warn("instance: cannot accept a connection ({}); trying again shortly", std::strerror(errno));
        }
        pauseAccepting(limits_.retryAfterDescriptorShortage);
        return;
      default:
        Log::app().warn("instance: cannot accept a connection: {}", std::strerror(errno));
        pauseAccepting(limits_.retryAfterDescriptorShortage);
        return;
    }
  }
}

void InstanceListener::pauseAccepting(std::chrono::milliseconds retryAfter) {
  notifier_->setEnabled(false);
  retry_->start(retryAfter);
}

void InstanceListener::serve(int descriptor) {
  const auto uid = peerUID(descriptor);
  if (!uid || *uid != geteuid()) {
    Log::app().warn("instance: refused a connection from user {}", uid ? std::to_string(*uid) : "unknown");
    // Said, so that the sender stops rather than tries again.
    (void)::send(descriptor, kRefused, std::strlen(kRefused), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(descriptor);
    return;
  }
  auto* socket = new QLocalSocket();
  if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
    ::close(descriptor);
    delete socket;
    return;
  }
  connections_.push_back(socket);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
  connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finished(socket); });
  // A peer that connects and says nothing would hold its descriptor forever.
  // Once its line is in, the answer waits for the handler however long it takes.
  QTimer::singleShot(limits_.lineDeadline, socket, [this, socket] {
    if (!socket->property(kLineTaken).toBool()) finished(socket);
  });
  if (socket->bytesAvailable() > 0) read(socket);
}

void InstanceListener::read(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxMessage) {
      socket->write(kRefused);
      socket->flush();
      finished(socket);
    }
    return;
  }
  const QByteArray line = socket->readLine(kMaxMessage).trimmed();
  socket->setProperty(kLineTaken, true);
  const auto urls = InstanceChannel::decode(line.toStdString());
  if (!urls) {
    socket->write(kRefused);
    socket->flush();
    finished(socket);
    return;
  }
  const QPointer<QLocalSocket> alive(socket);
  if (handler_) handler_(*urls);
  // The handler may have run an event loop in which the peer's time ran out.
  if (!alive || std::find(connections_.begin(), connections_.end(), socket) == connections_.end()) return;
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
}

void InstanceListener::finished(QLocalSocket* socket) {
  const auto found = std::find(connections_.begin(), connections_.end(), socket);
  if (found == connections_.end()) return;
  connections_.erase(found);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  // A descriptor is free: after a shortage, peers in the backlog may come in.
  if (listenFd_ >= 0 && !notifier_->isEnabled() && !retry_->isActive()) {
    notifier_->setEnabled(true);
    QTimer::singleShot(0, this, &InstanceListener::accept);
  }
}

}  // namespace orvane
