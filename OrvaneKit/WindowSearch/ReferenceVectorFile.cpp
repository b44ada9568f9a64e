#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace orvane {
namespace {

constexpr std::array<char, 8> magic = {'O', 'R', 'V', 'R', 'E', 'F', 'V', '\n'};
// Magic, four u32 and the texts hash.
constexpr std::size_t headerSize = magic.size() + 4 * sizeof(std::uint32_t) + sizeof(std::uint64_t);
// Far above any reference set; a larger file is not read into memory.
constexpr std::uintmax_t largestFile = 64u << 20;

template <typename T>
void append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T take(const std::string& in, std::size_t& at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

ReferenceVectorFile::Key ReferenceVectorFile::Key::of(std::string identity, int dimension,
                                                      const std::vector<std::string>& texts) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  // Each text's length first, so that moving a boundary between two texts
  // changes the hash.
  for (const auto& text : texts) {
    const auto length = static_cast<std::uint64_t>(text.size());
    XXH3_64bits_update(&state, &length, sizeof length);
    XXH3_64bits_update(&state, text.data(), text.size());
  }
  return {std::move(identity), XXH3_64bits_digest(&state), static_cast<std::uint32_t>(std::max(0, dimension)),
          static_cast<std::uint32_t>(texts.size())};
}

std::optional<std::filesystem::path> ReferenceVectorFile::defaultFolder(const base_folders::Environment& environment) {
  const auto cache = base_folders::cacheHome(environment);
  if (!cache) return std::nullopt;
  return *cache / "orvane" / "window-search";
}

std::optional<std::vector<std::vector<float>>> ReferenceVectorFile::read(const Key& key) const {
  if (key.identity.empty() || key.dimension == 0) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(path(), error);
  if (error || size > largestFile) return std::nullopt;
  std::ifstream in(path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return std::nullopt;

  // The header's own size first: every read of it stays inside the bytes.
  const std::size_t fixed = headerSize + key.identity.size() + sizeof(std::uint64_t);
  if (bytes.size() < fixed + std::size_t{key.count} * sizeof(std::uint32_t)) return std::nullopt;
  if (!std::equal(magic.begin(), magic.end(), bytes.begin())) return std::nullopt;
  std::size_t at = magic.size();
  const auto version = take<std::uint32_t>(bytes, at);
  const auto dimension = take<std::uint32_t>(bytes, at);
  const auto count = take<std::uint32_t>(bytes, at);
  const auto identityLength = take<std::uint32_t>(bytes, at);
  const auto textsHash = take<std::uint64_t>(bytes, at);
  if (version != formatVersion || dimension != key.dimension || count != key.count ||
      identityLength != key.identity.size() || textsHash != key.textsHash) {
    return std::nullopt;
  }
  if (bytes.compare(at, identityLength, key.identity) != 0) return std::nullopt;
  at += identityLength;
  const std::size_t checked = bytes.size() - sizeof(std::uint64_t);
  std::size_t sumAt = checked;
  if (take<std::uint64_t>(bytes, sumAt) != XXH3_64bits(bytes.data(), checked)) return std::nullopt;

  std::vector<std::vector<float>> vectors(count);
  for (auto& vector : vectors) {
    if (checked - at < sizeof(std::uint32_t)) return std::nullopt;
    const auto length = take<std::uint32_t>(bytes, at);
    if (length != 0 && length != dimension) return std::nullopt;
    if ((checked - at) / sizeof(float) < length) return std::nullopt;
    vector.resize(length);
    std::memcpy(vector.data(), bytes.data() + at, length * sizeof(float));
    at += length * sizeof(float);
  }
  if (at != checked) return std::nullopt;
  return vectors;
}

std::expected<void, ReferenceVectorFileError> ReferenceVectorFile::write(
    const Key& key, const std::vector<std::vector<float>>& vectors) const {
  if (key.identity.empty()) return std::unexpected(ReferenceVectorFileError::unsaveable("the model has no identity"));
  if (key.dimension == 0 || vectors.size() != key.count) {
    return std::unexpected(ReferenceVectorFileError::unsaveable(
        fmt::format("{} vectors for {} texts of dimension {}", vectors.size(), key.count, key.dimension)));
  }
  std::string bytes(magic.begin(), magic.end());
  append(bytes, formatVersion);
  append(bytes, key.dimension);
  append(bytes, key.count);
  append(bytes, static_cast<std::uint32_t>(key.identity.size()));
  append(bytes, key.textsHash);
  bytes += key.identity;
  for (const auto& vector : vectors) {
    if (!vector.empty() && vector.size() != key.dimension) {
      return std::unexpected(ReferenceVectorFileError::unsaveable(
          fmt::format("a vector of length {}, not {}", vector.size(), key.dimension)));
    }
    append(bytes, static_cast<std::uint32_t>(vector.size()));
    bytes.append(reinterpret_cast<const char*>(vector.data()), vector.size() * sizeof(float));
  }
  append(bytes, static_cast<std::uint64_t>(XXH3_64bits(bytes.data(), bytes.size())));

  std::error_code error;
  const bool made = std::filesystem::create_directories(folder_, error);
  if (error) {
    return std::unexpected(
        ReferenceVectorFileError::fileWrite(fmt::format("cannot create {}: {}", folder_.string(), error.message())));
  }
  if (made) ::chmod(folder_.c_str(), 0700);
  // Beside the target, as a rename cannot cross file systems; mkstemp makes
  // it owner-only whatever the umask. Not synced: a file lost or cut short
  // by a crash fails its checks and is made again.
  std::string temporary = (folder_ / ("." + std::string(fileName) + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        ReferenceVectorFileError::fileWrite(fmt::format("cannot create {}: {}", temporary, errnoText(errno))));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  int writeError = errno;
  if (::close(fd) != 0 && written == bytes.size()) {
    written = 0;
    writeError = errno;
  }
  if (written != bytes.size()) {
    ::unlink(temporary.c_str());
    return std::unexpected(
        ReferenceVectorFileError::fileWrite(fmt::format("cannot write {}: {}", temporary, errnoText(writeError))));
  }
  if (::rename(temporary.c_str(), path().c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(ReferenceVectorFileError::fileWrite(
        fmt::format("cannot replace {}: {}", path().string(), errnoText(renameError))));
  }
  return {};
}

}  // namespace orvane
