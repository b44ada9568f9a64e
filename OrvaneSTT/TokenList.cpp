/*
 * Reads a token list whole into memory and accepts it only when each line holds a base64 token,
 * one space and a decimal id, and the ids together cover the line numbers from zero. The size is
 * capped before and during the read. The text is then walked through views into that one buffer,
 * and the first failure returns at once with its reason.
 */
#include "OrvaneSTT/TokenList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

// A token list of a real model is a few megabytes at most.
constexpr std::size_t maximumBytes = 64u * 1024 * 1024;

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of four characters of the alphabet, with at most two "=" of
// padding, and those only at the end.
bool isCanonicalBase64(std::string_view text) {
  // An empty token arrives here when a line begins with its space, and is refused.
  if (text.empty() || text.size() % 4 != 0) return false;
  // The text has at least four characters here, so looking back two stays in range. "QQ==" counts
  // two and leaves "QQ" to check; "Q===" also counts two, and the "=" left over fails the alphabet
  // check.
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isBase64Character(text[i])) return false;
  }
  return true;
}

std::expected<std::string, std::string> readBounded(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The kind of file is checked afterwards on the open
  // descriptor, so what is checked is what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Closes the descriptor on every return below; it is built after the check above, so it never
  // holds a failed one.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("it is not a regular file"));
  if (static_cast<std::uintmax_t>(info.st_size) > maximumBytes) return std::unexpected(std::string("it is too large"));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    // The file may have grown since fstat, so the limit is checked again before each append;
    // exactly `maximumBytes` still passes.
    if (text.size() + static_cast<std::size_t>(n) > maximumBytes) return std::unexpected(std::string("it is too large"));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::expected<void, std::string> checkBase64TokenList(const std::filesystem::path& path, std::size_t minimumTokens) {
  const std::string name = path.filename().string();
  auto text = readBounded(path);
  if (!text) return std::unexpected(name + " cannot be read (" + text.error() + ")");
  if (text->find('\0') != std::string::npos) return std::unexpected(name + " holds binary data, not a token list");

  // Every id must name a line of the list: with as many ids below the line
  // count as there are lines, none repeated, none is missing.
  const std::size_t lineCount =
      static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + (text->ends_with('\n') ? 0 : 1);
  // Empty text has no final LF and so counts as one line above; it gets no slots here.
  std::vector<bool> seen(text->empty() ? 0 : lineCount, false);
  std::size_t count = 0;
  std::string_view rest = *text;
  std::size_t lineNumber = 0;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // After a final LF the rest is empty and the loop ends, so that LF adds no empty line; two in
    // a row do.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++lineNumber;
    const std::string where = name + " line " + std::to_string(lineNumber);
    if (line.empty()) return std::unexpected(where + " is empty");
    // The library's own reading of a line end other than LF is not known to
    // be safe, so it is not passed on.
    if (line.find('\r') != std::string_view::npos) return std::unexpected(where + " ends in a carriage return");
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos) {
      return std::unexpected(where + " is not a token and an id");
    }
    const std::string_view token = line.substr(0, space), id = line.substr(space + 1);
    if (!isCanonicalBase64(token)) return std::unexpected(where + " holds a token that is not base64");
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    // from_chars takes no sign or leading space for an unsigned value and reports overflow; the
    // `stop` test refuses "12x", which it would read as 12.
    if (id.empty() || error != std::errc{} || stop != id.data() + id.size() ||
        value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(where + " holds an id that is not a number");
    }
    // This must come before `seen[value]`, which does not check its index.
    if (value >= seen.size()) {
      return std::unexpected(where + " holds the id " + std::to_string(value) + ", past the " +
                             std::to_string(seen.size()) + " lines of the list");
    }
    if (seen[value]) return std::unexpected(where + " repeats the id " + std::to_string(value));
    seen[value] = true;
    ++count;
  }
  if (count < minimumTokens) {
    return std::unexpected(name + " has " + std::to_string(count) + " tokens, the model " +
                           std::to_string(minimumTokens));
  }
  return {};
}

}  // namespace orvane
