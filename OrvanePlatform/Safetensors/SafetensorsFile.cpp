/*
 * Maps a file, checks its header once and hands out pointers straight into the mapping. Opening by
 * path only adds a descriptor around the mapping step, which decodes the header length, parses the
 * JSON and records a tensor only when its byte range lies within the data. Later lookups use that
 * table alone. The mapping has one owner and moves with it, so data pointers survive a move of the
 * object but not the destruction of its last owner. Whether shape and byte count agree is checked
 * only when floats are requested.
 */
#include "OrvanePlatform/Safetensors/SafetensorsFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// Other readers of the format refuse larger headers; a file that claims one
// is damaged, and parsing it would hold that much JSON in memory.
constexpr std::uint64_t maxHeaderBytes = 100u * 1024u * 1024u;

// A count of bytes or of elements: a whole number, neither negative nor
// larger than a signed 64-bit value.
bool isCount(const nlohmann::json& value) {
  // The parser stores nonnegative integers as unsigned, negative ones as signed and 3.0 as
  // floating point, so this test refuses both -1 and 3.0. The upper limit keeps the later
  // conversion of shape sides to a signed 64-bit value exact.
  return value.is_number_unsigned() &&
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::expected<SafetensorsFile, std::string> SafetensorsFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  // A mapping stays valid after its descriptor is closed, so the descriptor can go right away,
  // whether mapping succeeded or not.
  auto file = map(fd, path);
  ::close(fd);
  return file;
}

std::expected<SafetensorsFile, std::string> SafetensorsFile::map(int fd, const std::filesystem::path& path) {
  struct stat info {};
  // The minimum of 8 bytes covers the length field and also keeps `size_ - 8` below from wrapping
  // around.
  if (fstat(fd, &info) != 0 || info.st_size < 8) return std::unexpected(path.string() + " is not a safetensors file");
  void* mapping = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapping == MAP_FAILED) return std::unexpected("cannot map " + path.string());
  // From here `file` owns the mapping, so each error return below unmaps it through the
  // destructor.
  SafetensorsFile file;
  file.mapping_ = mapping;
  file.size_ = static_cast<std::size_t>(info.st_size);

  const auto* bytes = static_cast<const std::byte*>(mapping);
  std::uint64_t headerLength = 0;
  // The lowest byte comes first, whatever the byte order of the machine: bytes 0x10, 0x01 and six
  // zeros give 16 + 256 = 272.
  for (int i = 0; i < 8; ++i) headerLength |= std::to_integer<std::uint64_t>(bytes[i]) << (8 * i);
  // The 8 is subtracted from the size instead of added to the length, because a huge length would
  // wrap around and pass. A 100-byte file admits a header of up to 92 bytes.
  if (headerLength > file.size_ - 8) return std::unexpected(path.string() + ": header runs past the end");
  if (headerLength > maxHeaderBytes) return std::unexpected(path.string() + ": header is too large");
  // With exceptions turned off, a syntax error gives a discarded value, which the object test
  // below refuses.
  const auto header = nlohmann::json::parse(reinterpret_cast<const char*>(bytes + 8),
                                            reinterpret_cast<const char*>(bytes + 8 + headerLength), nullptr, false);
  if (!header.is_object()) return std::unexpected(path.string() + ": unreadable header");
  const std::byte* data = bytes + 8 + headerLength;
  file.dataByteCount_ = file.size_ - 8 - headerLength;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") {
      if (!entry.is_object()) return std::unexpected(path.string() + ": malformed metadata");
      for (const auto& [key, value] : entry.items()) {
        if (!value.is_string()) return std::unexpected(path.string() + ": malformed metadata " + key);
        file.metadata_[key] = value.get<std::string>();
      }
      continue;
    }
    auto malformed = [&] { return std::unexpected(path.string() + ": malformed entry " + name); };
    if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") || !entry.contains("data_offsets"))
      return malformed();
    const auto& dtype = entry["dtype"];
    const auto& shape = entry["shape"];
    const auto& offsets = entry["data_offsets"];
    if (!dtype.is_string() || !shape.is_array() || !offsets.is_array() || offsets.size() != 2) return malformed();
    Tensor tensor;
    tensor.dtype = dtype.get<std::string>();
    for (const auto& side : shape) {
      if (!isCount(side)) return malformed();
      tensor.shape.push_back(side.get<std::int64_t>());
    }
    if (!isCount(offsets[0]) || !isCount(offsets[1])) return malformed();
    const auto begin = offsets[0].get<std::uint64_t>(), end = offsets[1].get<std::uint64_t>();
    // Testing `begin` against `end` first keeps the subtraction below from wrapping. With 100 data
    // bytes, 40 to 100 is accepted as 60 bytes and 40 to 101 is refused; equal offsets make an
    // empty tensor.
    if (begin > end || end > file.dataByteCount_)
      return std::unexpected(path.string() + ": tensor " + name + " lies outside the file");
    tensor.data = data + begin;
    tensor.byteCount = end - begin;
    tensor.offset = begin;
    file.tensors_.emplace(name, std::move(tensor));
  }
  return file;
}

SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      dataByteCount_(std::exchange(other.dataByteCount_, 0)),
      tensors_(std::move(other.tensors_)),
      metadata_(std::move(other.metadata_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
  if (this != &other) {
    // The old mapping is released before the new one is taken over, so data pointers obtained
    // earlier from this object become invalid.
    if (mapping_) munmap(mapping_, size_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    size_ = std::exchange(other.size_, 0);
    dataByteCount_ = std::exchange(other.dataByteCount_, 0);
    tensors_ = std::move(other.tensors_);
    metadata_ = std::move(other.metadata_);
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
  // Starting at 1 makes an empty shape a scalar of 4 bytes; a shape of {2, 3} gives 6 elements and
  // needs 24 bytes.
  std::size_t count = 1;
  for (auto side : shape) count *= static_cast<std::size_t>(side);
  if (tensor->dtype != "F32" || tensor->shape != shape || tensor->byteCount != count * sizeof(float))
    return std::unexpected("tensor " + name + " has another type or shape");
  // The mapping starts on a page boundary, so alignment depends on 8 + header length + tensor
  // offset. At offset 0, a header of 272 bytes puts the data at 280, a multiple of 4; one of 270
  // puts it at 278, which is refused.
  if (reinterpret_cast<std::uintptr_t>(tensor->data) % alignof(float) != 0)
    return std::unexpected("tensor " + name + " is not aligned");
  return reinterpret_cast<const float*>(tensor->data);
}

}  // namespace orvane
