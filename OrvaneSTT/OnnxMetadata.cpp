/*
 * Walks the top-level protocol-buffer fields of a model file and collects its metadata pairs.
 * Reader keeps its own byte position beside the stream's and checks the lengths it skips or reads
 * against the file size, so a cut-off file shows as an error. A malformed field ends the walk with
 * a reason, and a file that walks to its end still fails unless a graph field was passed.
 */
#include "OrvaneSTT/OnnxMetadata.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

namespace orvane {
namespace {

// ONNX files are protocol-buffer messages (ModelProto). Only the top level
// is walked: field 7 is the graph, field 14 the repeated metadata entries
// (StringStringEntryProto: key = 1, value = 2).
constexpr std::uint64_t graphField = 7;
constexpr std::uint64_t metadataField = 14;

class Reader {
public:
  Reader(std::istream& in, std::uint64_t size) : in_(in), size_(size) {}

  std::uint64_t position() const { return position_; }
  bool atEnd() const { return position_ >= size_; }

  // Seven bits a byte, lowest group first, the top bit meaning that more follow: the bytes AC 02
  // give 44 + 2 * 128 = 300. More than ten bytes, or the end of the stream, give none.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const int byte = in_.get();
      if (byte == std::char_traits<char>::eof()) return std::nullopt;
      ++position_;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  bool skip(std::uint64_t count) {
    // Compared by subtraction because position_ + count could wrap for a huge length. Seeking past
    // the end of a file can succeed, so this check is what finds a truncated graph.
    if (count > size_ - position_) return false;
    in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    position_ += count;
    return static_cast<bool>(in_);
  }

  std::optional<std::string> bytes(std::uint64_t count) {
    // The 16 MiB cap keeps a damaged length from asking for a huge allocation.
    if (count > size_ - position_ || count > (1u << 24)) return std::nullopt;
    std::string data(count, '\0');
    if (!in_.read(data.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    position_ += count;
    return data;
  }

private:
  std::istream& in_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// One metadata entry's key and value, or none when it does not parse.
std::optional<std::pair<std::string, std::string>> entry(const std::string& data) {
  std::istringstream in(data);
  Reader reader(in, data.size());
  std::pair<std::string, std::string> result;
  while (!reader.atEnd()) {
    const auto tag = reader.varint();
    // The low three bits are the wire type, and only length-delimited fields pass: the key has tag
    // 1 * 8 + 2 = 10, the value 2 * 8 + 2 = 18.
    if (!tag || (*tag & 7) != 2) return std::nullopt;
    const auto length = reader.varint();
    if (!length) return std::nullopt;
    auto text = reader.bytes(*length);
    if (!text) return std::nullopt;
    if ((*tag >> 3) == 1) result.first = std::move(*text);
    if ((*tag >> 3) == 2) result.second = std::move(*text);
  }
  return result;
}

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> readOnnxMetadata(const std::filesystem::path& path) {
  const auto damaged = [&](std::string why) {
    return std::unexpected(path.filename().string() + " is not a complete ONNX model (" + why + ")");
  };
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(path.filename().string() + " cannot be read: " + error.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.filename().string() + " cannot be opened");

  Reader reader(in, size);
  std::map<std::string, std::string> metadata;
  bool sawGraph = false;
  while (!reader.atEnd()) {
    const auto tag = reader.varint();
    if (!tag || (*tag >> 3) == 0) return damaged("bad field at byte " + std::to_string(reader.position()));
    const std::uint64_t field = *tag >> 3;
    switch (*tag & 7) {
      case 0:
        if (!reader.varint()) return damaged("cut short");
        break;
      case 1:
        if (!reader.skip(8)) return damaged("cut short");
        break;
      case 5:
        if (!reader.skip(4)) return damaged("cut short");
        break;
      case 2: {
        const auto length = reader.varint();
        if (!length) return damaged("cut short");
        if (field == metadataField) {
          const auto data = reader.bytes(*length);
          if (!data) return damaged("cut short");
          auto pair = entry(*data);
          if (!pair) return damaged("bad metadata entry");
          // A repeated key keeps its last value.
          metadata.insert_or_assign(std::move(pair->first), std::move(pair->second));
        } else {
          if (!reader.skip(*length)) return damaged("cut short");
          if (field == graphField) sawGraph = true;
        }
        break;
      }
      // Group markers and undefined wire types give no length to skip by, so the walk stops.
      default: return damaged("bad field at byte " + std::to_string(reader.position()));
    }
  }
  // An empty file has no fields and ends up here too.
  if (!sawGraph) return damaged("no graph");
  return metadata;
}

}  // namespace orvane
