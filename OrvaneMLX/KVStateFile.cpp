/*
 * Stores a KV state in the safetensors layout and reads it back: an 8-byte header length, a JSON
 * header, then the raw bytes. Writing goes through an exclusive descriptor and removes the file
 * again if a step fails. Reading checks the opened descriptor before mapping it, then checks that
 * the one tensor spans the data.
 */
#include "OrvaneMLX/KVStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OrvanePlatform/Safetensors/SafetensorsFile.h"

namespace orvane {
namespace {

LocalRuntimeError fileError(std::string_view what, const std::filesystem::path& path, int error = 0) {
  if (error != 0) return {fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
  return {fmt::format("{} {}", what, path.string())};
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so that the destructor does not close the descriptor a second time.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// write may accept fewer bytes than asked or be interrupted by a signal, so the loop continues
// from the bytes already taken.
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

}  // namespace

std::expected<void, LocalRuntimeError> KVStateFile::write(const std::filesystem::path& path,
                                                          const VLMKVState& state) {
  nlohmann::json header = nlohmann::json::object();
  nlohmann::json metadata = nlohmann::json::object();
  for (const auto& [key, value] : state.metadata) metadata[key] = value;
  header["__metadata__"] = metadata;
  // The offsets count from the end of the header, not from the start of the file.
  header["kv"] = {{"dtype", "U8"}, {"shape", {state.bytes.size()}}, {"data_offsets", {0, state.bytes.size()}}};
  std::string text;
  try {
    text = header.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(LocalRuntimeError{"KV cache metadata is not valid UTF-8"});
  }
  // The header is padded with spaces to a multiple of 8 bytes, as readers expect.
  while (text.size() % 8 != 0) text.push_back(' ');

  // O_EXCL makes this call fail on an existing file, so the unlink below can remove just a file
  // created here.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(fileError("cannot create KV cache file", path, errno));
  std::uint8_t length[8];
  std::uint64_t size = text.size();
  // Little-endian regardless of the host: a header of 264 bytes gives 8, 1 and then six zeros.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(size >> (8 * i));
  // close is part of the check because some file systems report a failed write there.
  if (!writeAll(fd.get(), length, sizeof length) || !writeAll(fd.get(), text.data(), text.size()) ||
      !writeAll(fd.get(), state.bytes.data(), state.bytes.size()) || ::close(fd.release()) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(fileError("cannot write KV cache file", path, error));
  }
  return {};
}

std::expected<VLMKVState, LocalRuntimeError> KVStateFile::read(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the type is checked afterwards on the
  // descriptor, so the file examined is the file read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(fileError("cannot open KV cache file", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fileError("not a KV cache file of this user:", path));
  }
  const auto file = SafetensorsFile::map(fd.get(), path);
  if (!file) return std::unexpected(fileError("damaged KV cache file", path));
  const SafetensorsFile::Tensor* kv = file->find("kv");
  if (!kv || kv->dtype != "U8" || kv->offset != 0 || kv->byteCount != file->dataByteCount()) {
    return std::unexpected(fileError("damaged KV cache file", path));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kv->data);
  // The bytes are copied out, so the result does not depend on the mapping, which ends with this
  // function.
  return VLMKVState{std::vector<std::uint8_t>(bytes, bytes + kv->byteCount), file->metadata()};
}

}  // namespace orvane
