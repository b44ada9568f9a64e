#include "OrvaneKit/Geometry/ZoneKind.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {
namespace {

constexpr std::array<ZoneKind, 4> kKinds{ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize,
                                         ZoneKind::center};

constexpr std::array<SnapZone, 4> kHalves{SnapZone::leftHalf, SnapZone::rightHalf, SnapZone::topHalf,
                                          SnapZone::bottomHalf};
constexpr std::array<SnapZone, 4> kQuarters{SnapZone::topLeft, SnapZone::topRight, SnapZone::bottomLeft,
                                            SnapZone::bottomRight};
constexpr std::array<SnapZone, 1> kMaximize{SnapZone::maximize};
constexpr std::array<SnapZone, 1> kCenter{SnapZone::center};

// Members of every one of the sixteen sets, so `members()` hands out a view
// without building a list.
struct Members {
  std::array<ZoneKind, 4> kinds{};
  std::size_t count = 0;
};

constexpr std::array<Members, 16> makeMemberTable() {
  std::array<Members, 16> table{};
  for (unsigned bits = 0; bits < 16; ++bits) {
    for (ZoneKind k : kKinds) {
      if (bits & (1u << static_cast<unsigned>(k))) table[bits].kinds[table[bits].count++] = k;
    }
  }
  return table;
}

constexpr std::array<Members, 16> kMemberTable = makeMemberTable();

}  // namespace

std::string_view toString(ZoneKind kind) {
  switch (kind) {
    case ZoneKind::halves: return "halves";
    case ZoneKind::quarters: return "quarters";
    case ZoneKind::maximize: return "maximize";
    case ZoneKind::center: return "center";
  }
  return "halves";
}

template <>
std::optional<ZoneKind> fromString<ZoneKind>(std::string_view text) {
  for (ZoneKind k : kKinds) {
    if (toString(k) == text) return k;
  }
  return std::nullopt;
}

template <>
std::span<const ZoneKind> allCases<ZoneKind>() {
  return kKinds;
}

std::span<const SnapZone> zones(ZoneKind kind) {
  switch (kind) {
    case ZoneKind::halves: return kHalves;
    case ZoneKind::quarters: return kQuarters;
    case ZoneKind::maximize: return kMaximize;
    case ZoneKind::center: return kCenter;
  }
  return {};
}

nlohmann::json toJSON(ZoneKind kind) {
  return std::string(toString(kind));
}

std::expected<ZoneKind, DecodeError> zoneKindFromJSON(const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(DecodeError::typeMismatch("zone kind: expected a string"));
  const auto& text = json.get_ref<const std::string&>();
  if (auto kind = fromString<ZoneKind>(text)) return *kind;
  return std::unexpected(DecodeError::dataCorrupted("zone kind: unknown value \"" + text + "\""));
}

std::span<const ZoneKind> ZoneKindSet::members() const {
  const Members& m = kMemberTable[bits_ & 0xF];
  return std::span<const ZoneKind>(m.kinds.data(), m.count);
}

}  // namespace orvane
