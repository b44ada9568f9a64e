/*
 * Carries URL texts between processes over a Unix stream socket, as one JSON line answered by one
 * line. The sending side encodes the list once, then repeats whole attempts (connect, write, read
 * the answer), each on a fresh socket, until one gives a verdict or the deadline has passed. The
 * decoder is the receiver's strict counterpart: one item that is not a string rejects the whole
 * list.
 */
#include "OrvaneApp/Launch/InstanceChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONCodable.h"

namespace orvane::InstanceChannel {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string encode(const std::vector<std::string>& urls) {
  // Invalid UTF-8 is replaced rather than refused: the receiver only ever
  // parses the texts as URLs.
  return nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> decode(const std::string& line) {
  // A list of texts nests one level; deeper text is not worth parsing.
  if (JSONCodable::exceedsMaximumDepth(line)) return std::nullopt;
  // With exceptions turned off, a syntax error gives a discarded value, which is_array() rejects
  // below just as it rejects valid JSON such as {}.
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
  // One deadline covers every attempt, so a retry does not restart the timeout.
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // sun_path must also hold the closing NUL, hence >=: with Linux's 108 bytes, 107 is the longest
  // path accepted.
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected(path + ": path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const std::string message = encode(urls) + "\n";

  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errnoText("socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      // close() may overwrite errno, so the connect error is kept for the retry test and put back
      // for errnoText.
      const int code = errno;
      close(fd);
      // The running instance may hold the lock but not listen yet.
      if ((code != ENOENT && code != ECONNREFUSED) || Clock::now() >= deadline) {
        errno = code;
        return std::unexpected(errnoText(path));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }

    // Closed before any answer: the instance was serving as many peers as it
    // takes at once (or was out of descriptors), and a later try gets in.
    bool turnedAway = false;
    // The socket may take only part of the message: if 4000 of 10000 bytes go out, the next call
    // starts at offset 4000 with 6000 left.
    std::size_t sent = 0;
    while (sent < message.size() && !turnedAway) {
      const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        turnedAway = true;
      } else if (n <= 0) {
        const std::string failure = errnoText("send");
        close(fd);
        return std::unexpected(failure);
      } else {
        sent += static_cast<std::size_t>(n);
      }
    }

    std::string answer;
    char buffer[64];
    while (!turnedAway && answer.find('\n') == std::string::npos) {
      // Clamped to 0 below because poll takes a negative timeout as no limit.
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
      if (n <= 0) {
        // A close with nothing received means try again; a partial answer, such as "ok" without
        // its newline, fails the final comparison and counts as a refusal.
        turnedAway = answer.empty();
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (turnedAway) {
      if (Clock::now() >= deadline) return std::unexpected("the running instance did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (answer != "ok\n") return std::unexpected("the running instance refused the URLs");
    return {};
  }
}

}  // namespace orvane::InstanceChannel
