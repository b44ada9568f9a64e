/*
 * Stores a KV cache state as one safetensors file and loads it back. The layout is an 8-byte
 * little-endian header length, a JSON header padded with spaces, then the raw bytes as a single U8
 * tensor named "kv"; the state's metadata strings travel in the header under "__metadata__".
 * Writing creates a new file and removes it again if a later step fails. Reading checks each size
 * against the real file size before it allocates or reads by it, so the checks must stay in their
 * order.
 */
#include "OrvaneMLX/SafetensorsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvane {
namespace {

// Upper bound on the header length that read() accepts, tested before a buffer of that length is
// allocated.
constexpr std::uint64_t maxHeaderBytes = 100u * 1024u * 1024u;

// With `error` left at 0 the message carries no system reason; callers pass errno only where a
// system call has just set it.
LocalRuntimeError fileError(std::string_view what, const std::filesystem::path& path, int error = 0) {
  if (error != 0) return {fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
  return {fmt::format("{} {}", what, path.string())};
}

// Sole owner of a descriptor, closing it on every early return. Copying is deleted because two
// owners would close the same number twice.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership and leaves -1 behind, so the destructor does not close the descriptor a
  // second time.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Continues after short writes and after signals. On false, errno still holds the reason, which
// write() reports.
bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Succeeds only when all `size` bytes arrive. End of file counts as failure but sets no errno, so
// read() reports damage without a system reason.
bool readAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// O_EXCL makes an existing path an error, so a stored state is not overwritten. Mode 0600 limits
// access to the owner.
std::expected<void, LocalRuntimeError> SafetensorsFile::write(const std::filesystem::path& path,
                                                              const VLMKVState& state) {
  nlohmann::json header = nlohmann::json::object();
  nlohmann::json metadata = nlohmann::json::object();
  for (const auto& [key, value] : state.metadata) metadata[key] = value;
  header["__metadata__"] = metadata;
  // Offsets count from the end of the header, not from the start of the file: 5 bytes of state
  // give shape [5] and data_offsets [0,5].
  header["kv"] = {{"dtype", "U8"}, {"shape", {state.bytes.size()}}, {"data_offsets", {0, state.bytes.size()}}};
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8. This happens before the file is created, so
    // nothing has to be removed.
    text = header.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(LocalRuntimeError{"KV cache metadata is not valid UTF-8"});
  }
  // The header is padded with spaces to a multiple of 8 bytes, as readers expect.
  while (text.size() % 8 != 0) text.push_back(' ');

  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(fileError("cannot create KV cache file", path, errno));
  std::uint8_t length[8];
  std::uint64_t size = text.size();
  // Lowest byte first: a header of 264 bytes (0x108) is stored as 08 01 followed by six zero
  // bytes. The padding is included in the count.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(size >> (8 * i));
  if (!writeAll(fd.get(), length, sizeof length) || !writeAll(fd.get(), text.data(), text.size()) ||
      !writeAll(fd.get(), state.bytes.data(), state.bytes.size()) || ::close(fd.release()) != 0) {
    // Saved first, because unlink() may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(fileError("cannot write KV cache file", path, error));
  }
  return {};
}

std::expected<VLMKVState, LocalRuntimeError> SafetensorsFile::read(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the file type
  // check below then refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(fileError("cannot open KV cache file", path, errno));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the file checked is the one that is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fileError("not a KV cache file of this user:", path));
  }
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t length[8];
  // Rejecting files under 8 bytes also keeps `fileSize - 8` below from wrapping around.
  if (fileSize < 8 || !readAll(fd.get(), length, sizeof length)) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  std::uint64_t headerSize = 0;
  for (int i = 0; i < 8; ++i) headerSize |= static_cast<std::uint64_t>(length[i]) << (8 * i);
  if (headerSize > maxHeaderBytes || headerSize > fileSize - 8) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  std::string text(headerSize, '\0');
  if (!readAll(fd.get(), text.data(), text.size())) return std::unexpected(fileError("damaged KV cache file", path));
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object().
  const auto header = nlohmann::json::parse(text, nullptr, false);
  const std::uint64_t dataSize = fileSize - 8 - headerSize;
  if (!header.is_object() || !header.contains("kv") || !header["kv"].is_object()) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  const auto& kv = header["kv"];
  const auto offsets = kv.value("data_offsets", nlohmann::json());
  // The tensor must fill the rest of the file exactly: with 1072 bytes in total and a 64-byte
  // header, data_offsets has to be [0,1000].
  if (kv.value("dtype", std::string()) != "U8" || !offsets.is_array() || offsets.size() != 2 ||
      !offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned() || offsets[0].get<std::uint64_t>() != 0 ||
      offsets[1].get<std::uint64_t>() != dataSize) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  VLMKVState state;
  // Metadata is optional and stays empty when absent, but a single value that is not a string
  // rejects the file.
  if (header.contains("__metadata__")) {
    const auto& metadata = header["__metadata__"];
    if (!metadata.is_object()) return std::unexpected(fileError("damaged KV cache file", path));
    for (const auto& [key, value] : metadata.items()) {
      if (!value.is_string()) return std::unexpected(fileError("damaged KV cache file", path));
      state.metadata[key] = value.get<std::string>();
    }
  }
  state.bytes.resize(dataSize);
  if (!readAll(fd.get(), state.bytes.data(), state.bytes.size())) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  return state;
}

}  // namespace orvane
