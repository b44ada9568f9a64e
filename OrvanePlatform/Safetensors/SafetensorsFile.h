#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvane {

// A safetensors file mapped read-only into memory: a little-endian 64-bit
// header length, a JSON header naming each tensor's type, shape and byte
// range, then the data. Tensors are views into the mapping, which lives as
// long as the object, so every thread may read them.
class SafetensorsFile {
 public:
  struct Tensor {
    std::string dtype;  // "F32", "I64", "U8", …
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t byteCount = 0;
    // Where the tensor starts within the data that follows the header.
    std::size_t offset = 0;
  };

  // Opens and maps the file at `path`, following links.
  static std::expected<SafetensorsFile, std::string> open(const std::filesystem::path& path);
  // Maps the file open on `fd`, for callers that check what they opened
  // first; the caller keeps and closes the descriptor. `path` names the file
  // in errors.
  static std::expected<SafetensorsFile, std::string> map(int fd, const std::filesystem::path& path);

  SafetensorsFile(SafetensorsFile&& other) noexcept;
  SafetensorsFile& operator=(SafetensorsFile&& other) noexcept;
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;
  ~SafetensorsFile();

  // The tensor of that name, or null.
  const Tensor* find(const std::string& name) const;
  // A float32 tensor of exactly that shape, or an error naming what differs.
  std::expected<const float*, std::string> floats(const std::string& name, std::vector<std::int64_t> shape) const;
  // The header's "__metadata__" strings (none when it has none).
  const std::map<std::string, std::string>& metadata() const { return metadata_; }
  // The size of the data after the header, which the tensors lie in.
  std::size_t dataByteCount() const { return dataByteCount_; }

 private:
  SafetensorsFile() = default;
  void* mapping_ = nullptr;
  std::size_t size_ = 0;
  std::size_t dataByteCount_ = 0;
  std::map<std::string, Tensor> tensors_;
  std::map<std::string, std::string> metadata_;
};

}  // namespace orvane
