#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

enum class SnapZone;

// The families of snap zones the user can switch on.
//   halves    left, right, top and bottom half
//   quarters  the four corner quarters
//   maximize  the whole usable display
//   center    the window centred (spoken commands and the agent only)
enum class ZoneKind { halves, quarters, maximize, center };

std::string_view toString(ZoneKind kind);
template <>
std::optional<ZoneKind> fromString<ZoneKind>(std::string_view text);
template <>
std::span<const ZoneKind> allCases<ZoneKind>();

// The zones of a family, in order.
std::span<const SnapZone> zones(ZoneKind kind);

// JSON form: the raw name as a string; any other text is an error.
nlohmann::json toJSON(ZoneKind kind);
std::expected<ZoneKind, DecodeError> zoneKindFromJSON(const nlohmann::json& json);

// A set of zone kinds on a few bits, so copying and testing it allocates nothing.
// Iteration (`members`) is always in declaration order.
class ZoneKindSet {
public:
  constexpr ZoneKindSet() = default;
  constexpr ZoneKindSet(std::initializer_list<ZoneKind> kinds) {
    for (ZoneKind k : kinds) insert(k);
  }
  static constexpr ZoneKindSet all() {
    return {ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize, ZoneKind::center};
  }

  constexpr bool contains(ZoneKind k) const { return (bits_ & bit(k)) != 0; }
  constexpr void insert(ZoneKind k) { bits_ |= bit(k); }
  constexpr void remove(ZoneKind k) { bits_ &= static_cast<std::uint8_t>(~bit(k)); }
  constexpr bool isEmpty() const { return bits_ == 0; }
  constexpr std::size_t size() const {
    std::size_t n = 0;
    for (std::uint8_t b = bits_; b != 0; b &= static_cast<std::uint8_t>(b - 1)) ++n;
    return n;
  }
  // The kinds present, in declaration order.
  std::span<const ZoneKind> members() const;

  constexpr bool operator==(const ZoneKindSet&) const = default;
  constexpr std::uint8_t rawBits() const { return bits_; }

private:
  static constexpr std::uint8_t bit(ZoneKind k) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k));
  }
  std::uint8_t bits_ = 0;
};

}  // namespace orvane

template <>
struct std::hash<orvane::ZoneKindSet> {
  std::size_t operator()(orvane::ZoneKindSet s) const noexcept { return std::hash<unsigned>{}(s.rawBits()); }
};
