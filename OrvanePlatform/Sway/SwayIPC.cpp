/*
 * Talks to sway over its Unix socket in the i3 IPC framing, in two ways that share the same
 * framing and reading helpers. SwayIPC sends a request and waits for its reply under a mutex, and
 * after a failed exchange it stays closed until a new object is connected. SwaySubscription uses a
 * socket of its own, whose events a background thread reads and passes to a callback. That thread
 * sleeps without a timeout, so stopping it takes both a stop request and a write to an eventfd.
 */
#include "OrvanePlatform/Sway/SwayIPC.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace {

constexpr std::string_view magic = "i3-ipc";
// Magic, payload length and message type, 14 bytes in all: the length sits at offset 6 and the
// type at offset 10.
constexpr std::size_t headerSize = 6 + 4 + 4;
// Replies of a healthy sway take microseconds; a reply this late means it hangs.
constexpr int replyTimeoutMs = 5000;

// Reads errno, so it has to run before another call, such as close, can change it.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The caller owns the descriptor returned. Each failure here is reported as noSocket, including an
// empty path.
std::expected<int, SwayError> openSocket(const std::string& path) {
  if (path.empty()) return std::unexpected(SwayError::noSocket("SWAYSOCK is not set"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison keeps a byte for the terminating zero, which the copy below includes: with
  // Linux's 108-byte sun_path, the longest path accepted has 107 characters.
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected(SwayError::noSocket("socket path too long: " + path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SwayError::noSocket(errnoText("socket")));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // The message is built before the close, which may overwrite errno.
    auto error = SwayError::noSocket(errnoText(("connect " + path).c_str()));
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// send may take only part of the bytes: if it takes 12 of 20, the next round starts at offset 12.
std::expected<void, SwayError> writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a socket sway has closed would raise SIGPIPE and by default
    // end the process; with it, send fails and the error is returned.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(SwayError::connectionLost(errnoText("send")));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads exactly `size` bytes; waits at most `timeoutMs` for each chunk (-1: forever).
std::expected<void, SwayError> readExact(int fd, char* out, std::size_t size, int timeoutMs) {
  std::size_t done = 0;
  while (done < size) {
    pollfd p{fd, POLLIN, 0};
    // poll also wakes for a hang-up or a socket error, which the recv below then reports.
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::unexpected(SwayError::connectionLost("sway did not answer within 5 s"));
    if (ready < 0) return std::unexpected(SwayError::connectionLost(errnoText("poll")));
    const ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean the end of the stream, so a message cut off halfway ends here too.
    if (n == 0) return std::unexpected(SwayError::connectionLost("sway closed the IPC socket"));
    if (n < 0) return std::unexpected(SwayError::connectionLost(errnoText("recv")));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The length counts the payload alone: a 4-byte payload makes an 18-byte message. Both numbers go
// out in the machine's own byte order, as the i3 protocol has it.
std::string frame(std::uint32_t type, std::string_view payload) {
  std::string bytes(magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(&type), 4);
  bytes.append(payload);
  return bytes;
}

// The type matters to the subscription, which gets the event's name from it; SwayIPC::request uses
// just the payload.
struct Reply {
  std::uint32_t type = 0;
  nlohmann::json payload;
};

// `timeoutMs` covers the wait for the header. Once that has come, the body is due at once and gets
// the fixed reply timeout.
std::expected<Reply, SwayError> readReply(int fd, int timeoutMs) {
  std::array<char, headerSize> header{};
  if (auto read = readExact(fd, header.data(), header.size(), timeoutMs); !read) return std::unexpected(read.error());
  if (std::string_view(header.data(), magic.size()) != magic) {
    return std::unexpected(SwayError::badReply("reply without the i3-ipc magic"));
  }
  std::uint32_t length = 0;
  Reply reply;
  // Copied out because offset 6 is not aligned for a 32-bit read.
  std::memcpy(&length, header.data() + 6, 4);
  std::memcpy(&reply.type, header.data() + 10, 4);
  std::string body(length, '\0');
  if (auto read = readExact(fd, body.data(), body.size(), replyTimeoutMs); !read) return std::unexpected(read.error());
  // With exceptions off, bad JSON gives a discarded value, which becomes badReply. An empty body
  // ends the same way.
  reply.payload = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.payload.is_discarded()) return std::unexpected(SwayError::badReply("reply is not JSON"));
  return reply;
}

}  // namespace

// An unset variable gives an empty path, which openSocket turns into noSocket.
std::string SwayIPC::socketFromEnvironment() {
  const char* value = std::getenv("SWAYSOCK");
  return value ? std::string(value) : std::string();
}

std::expected<std::unique_ptr<SwayIPC>, SwayError> SwayIPC::connect() { return connect(socketFromEnvironment()); }

std::expected<std::unique_ptr<SwayIPC>, SwayError> SwayIPC::connect(const std::string& path) {
  auto fd = openSocket(path);
  if (!fd) return std::unexpected(fd.error());
  // From here the object owns the descriptor and closes it in its destructor.
  return std::unique_ptr<SwayIPC>(new SwayIPC(*fd, path));
}

SwayIPC::~SwayIPC() {
  if (fd_ >= 0) ::close(fd_);
}

// The lock spans the write and the read, because replies carry no request id and are matched by
// order alone.
std::expected<nlohmann::json, SwayError> SwayIPC::request(Message type, std::string_view payload) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return std::unexpected(SwayError::connectionLost("the IPC connection is closed"));
  auto sent = writeAll(fd_, frame(static_cast<std::uint32_t>(type), payload));
  if (!sent) {
    ::close(fd_);
    // Marks the connection closed, so that the destructor doesn't close a descriptor number that
    // may by then belong to something else.
    fd_ = -1;
    return std::unexpected(sent.error());
  }
  auto reply = readReply(fd_, replyTimeoutMs);
  if (!reply) {
    // A half-read reply leaves the stream out of step: nothing more is read from it.
    ::close(fd_);
    fd_ = -1;
    return std::unexpected(reply.error());
  }
  return std::move(reply->payload);
}

// One string may hold several commands, and sway answers with a list of results. The first failure
// is returned; commands that ran before it keep their effect.
std::expected<void, SwayError> SwayIPC::runCommand(std::string_view command) {
  auto reply = request(Message::runCommand, command);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array()) return std::unexpected(SwayError::badReply("command reply is not a list"));
  for (const auto& result : *reply) {
    // A result without a success field counts as failed.
    if (!result.value("success", false)) {
      return std::unexpected(SwayError::commandFailed(result.value("error", std::string("command failed"))));
    }
  }
  return {};
}

std::expected<nlohmann::json, SwayError> SwayIPC::getTree() { return request(Message::getTree); }
std::expected<nlohmann::json, SwayError> SwayIPC::getOutputs() { return request(Message::getOutputs); }
std::expected<nlohmann::json, SwayError> SwayIPC::getWorkspaces() { return request(Message::getWorkspaces); }
// An empty payload asks for the bar ids, and each id sent as the payload gets that bar's
// configuration. The lock is taken per request, so other threads' requests may run in between. One
// failed bar fails the whole call.
std::expected<nlohmann::json, SwayError> SwayIPC::getBarConfigs() {
  auto ids = request(Message::getBarConfig);
  if (!ids) return std::unexpected(ids.error());
  nlohmann::json bars = nlohmann::json::array();
  if (!ids->is_array()) return bars;
  for (const auto& id : *ids) {
    if (!id.is_string()) continue;
    auto bar = request(Message::getBarConfig, id.get<std::string>());
    if (!bar) return std::unexpected(bar.error());
    bars.push_back(std::move(*bar));
  }
  return bars;
}
std::expected<nlohmann::json, SwayError> SwayIPC::getVersion() { return request(Message::getVersion); }

// Event types have the top bit set, which tells them from replies. An unknown type gives an empty
// name, and the subscription's loop skips it.
std::string_view swayEventName(std::uint32_t type) {
  switch (type) {
    case 0x80000000u: return "workspace";
    case 0x80000001u: return "output";
    case 0x80000002u: return "mode";
    case 0x80000003u: return "window";
    case 0x80000004u: return "barconfig_update";
    case 0x80000005u: return "binding";
    case 0x80000006u: return "shutdown";
    case 0x80000007u: return "tick";
    case 0x80000014u: return "bar_state_update";
    case 0x80000015u: return "input";
    default: return {};
  }
}

// Subscribing and its acknowledgement happen on the calling thread, so a returned subscription is
// already accepted by sway. Both callbacks run on the background thread.
std::expected<std::unique_ptr<SwaySubscription>, SwayError> SwaySubscription::start(const std::string& path,
                                                                                     std::vector<std::string> events,
                                                                                     Callback callback,
                                                                                     ClosedCallback closed) {
  auto fd = openSocket(path.empty() ? SwayIPC::socketFromEnvironment() : path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<SwaySubscription> subscription(new SwaySubscription());
  // Stored at once, so that each early return below closes the socket through the destructor.
  subscription->fd_ = *fd;
  const nlohmann::json names = events;
  if (auto sent = writeAll(*fd, frame(static_cast<std::uint32_t>(SwayIPC::Message::subscribe), names.dump())); !sent) {
    return std::unexpected(sent.error());
  }
  auto ack = readReply(*fd, replyTimeoutMs);
  if (!ack) return std::unexpected(ack.error());
  if (!ack->payload.value("success", false)) {
    return std::unexpected(SwayError::commandFailed("sway refused the subscription to " + names.dump()));
  }
  subscription->wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (subscription->wakeFd_ < 0) return std::unexpected(SwayError::connectionLost(errnoText("eventfd")));
  // The thread gets copies of the descriptors and never touches the subscription object; stop
  // keeps both open until the thread has ended.
  const int socketFd = *fd;
  const int wakeFd = subscription->wakeFd_;
  subscription->thread_ = std::jthread([socketFd, wakeFd, callback = std::move(callback),
                                        closed = std::move(closed)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::array<pollfd, 2> fds{pollfd{socketFd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A requested stop returns here without calling `closed`, which is kept for a connection
      // that ended by itself.
      if (stop.stop_requested() || (fds[1].revents & POLLIN)) return;
      // Hang-ups and errors go on to readReply too, whose failure ends the loop; skipping them
      // would make poll return again at once, forever.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto event = readReply(socketFd, replyTimeoutMs);
      if (!event) break;
      const std::string_view name = swayEventName(event->type);
      if (!name.empty()) callback(name, event->payload);
    }
    // Runs on this thread, so `closed` must not stop or destroy the subscription itself: that
    // would join the thread from within.
    if (!stop.stop_requested() && closed) closed();
  });
  return subscription;
}

// The stop request comes before the wake-up, so the woken thread finds it set, and the join before
// the closes, since the thread still polls both descriptors. A second call does nothing: the
// thread is no longer joinable and both descriptors are -1.
void SwaySubscription::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof(one));
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

SwaySubscription::~SwaySubscription() { stop(); }

}  // namespace orvane
