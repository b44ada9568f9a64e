#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Standard base64 (RFC 4648 alphabet with "+" and "/"), "=" padding, no line breaks.
struct Base64 {
  static std::string encode(std::span<const std::uint8_t> bytes);

  // The decoded bytes, or nothing when `text` is not canonical padded base64
  // (wrong length, a character outside the alphabet, padding in the middle).
  static std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
};

}  // namespace orvane
