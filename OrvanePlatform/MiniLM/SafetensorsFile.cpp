/*
 * Maps a safetensors file read-only and hands out pointers straight into the mapping, so no tensor
 * data is copied. Opening checks the layout once: an eight-byte header length, a JSON header, then
 * the data the header's offsets count from. The resulting table of names is what later lookups
 * read. The object owns the mapping and unmaps it when destroyed, so a pointer got from a lookup
 * is good only while that object, or the one it was moved into, lives.
 */
#include "OrvanePlatform/MiniLM/SafetensorsFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace orvane {

std::expected<SafetensorsFile, std::string> SafetensorsFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 8) {
    ::close(fd);
    return std::unexpected(path.string() + " is not a safetensors file");
  }
  // The mapping outlives the descriptor, which can therefore be closed whether or not this
  // succeeds.
  void* mapping = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) return std::unexpected("cannot map " + path.string());
  // From here the object owns the mapping, so each early return below unmaps it through the
  // destructor.
  SafetensorsFile file;
  file.mapping_ = mapping;
  file.size_ = static_cast<std::size_t>(info.st_size);

  const auto* bytes = static_cast<const std::byte*>(mapping);
  std::uint64_t headerLength = 0;
  std::memcpy(&headerLength, bytes, 8);  // little-endian, as is this machine
  // Compared by subtraction, since 8 + headerLength could wrap round for a huge length; the size
  // is at least 8 by now. A 100-byte file may have a header of at most 92 bytes.
  if (headerLength > file.size_ - 8) return std::unexpected(path.string() + ": header runs past the end");
  const auto header = nlohmann::json::parse(reinterpret_cast<const char*>(bytes + 8),
                                            reinterpret_cast<const char*>(bytes + 8 + headerLength), nullptr, false);
  if (!header.is_object()) return std::unexpected(path.string() + ": unreadable header");
  const std::byte* data = bytes + 8 + headerLength;
  const std::size_t dataSize = file.size_ - 8 - headerLength;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") || !entry.contains("data_offsets"))
      return std::unexpected(path.string() + ": malformed entry " + name);
    Tensor tensor;
    tensor.dtype = entry["dtype"].get<std::string>();
    tensor.shape = entry["shape"].get<std::vector<std::int64_t>>();
    const auto offsets = entry["data_offsets"].get<std::vector<std::uint64_t>>();
    // Begin ≤ end ≤ dataSize keeps the pointer inside the mapping and the subtraction for
    // byteCount from wrapping.
    if (offsets.size() != 2 || offsets[0] > offsets[1] || offsets[1] > dataSize)
      return std::unexpected(path.string() + ": tensor " + name + " lies outside the file");
    tensor.data = data + offsets[0];
    tensor.byteCount = offsets[1] - offsets[0];
    file.tensors_.emplace(name, std::move(tensor));
  }
  return file;
}

// Tensor pointers aim into the mapping, not into this object, so they stay valid across a move.
// The source is left with a null mapping, which its destructor skips.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      tensors_(std::move(other.tensors_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
  if (this != &other) {
    if (mapping_) munmap(mapping_, size_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    size_ = std::exchange(other.size_, 0);
    tensors_ = std::move(other.tensors_);
  }
  return *this;
}

SafetensorsFile::~SafetensorsFile() {
  if (mapping_) munmap(mapping_, size_);
}

const SafetensorsFile::Tensor* SafetensorsFile::find(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

std::expected<const float*, std::string> SafetensorsFile::floats(const std::string& name,
                                                                 std::vector<std::int64_t> shape) const {
  const Tensor* tensor = find(name);
  if (!tensor) return std::unexpected("missing tensor " + name);
  std::size_t count = 1;
  // An empty shape leaves the count at 1, a scalar of four bytes.
  for (auto side : shape) count *= static_cast<std::size_t>(side);
  if (tensor->dtype != "F32" || tensor->shape != shape || tensor->byteCount != count * sizeof(float))
    return std::unexpected("tensor " + name + " has another type or shape");
  // The mapping starts on a page boundary, so alignment hangs on the header length and the offset:
  // a 10-byte header puts offset 0 at byte 18, which is refused.
  if (reinterpret_cast<std::uintptr_t>(tensor->data) % alignof(float) != 0)
    return std::unexpected("tensor " + name + " is not aligned");
  return reinterpret_cast<const float*>(tensor->data);
}

}  // namespace orvane
