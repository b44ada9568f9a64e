/*
 * Converts a side to and from its text name, and reads or replaces one modifier kind's side in a
 * modifier set. fromString compares through toString over the same table that allCases exposes, so
 * a side absent from that table would not parse. sideState reads a set and applying builds a new
 * one.
 */
#include "OrvaneApp/Settings/ModSide.h"

#include <array>

namespace orvane {
namespace {

constexpr std::array<ModSide, 4> cases = {ModSide::off, ModSide::either, ModSide::left, ModSide::right};

}  // namespace

std::string_view toString(ModSide side) {
  switch (side) {
    case ModSide::off: return "off";
    case ModSide::either: return "either";
    case ModSide::left: return "left";
    case ModSide::right: return "right";
  }
  return "off";
}

template <>
std::optional<ModSide> fromString<ModSide>(std::string_view text) {
  for (ModSide side : cases) {
    if (toString(side) == text) return side;
  }
  return std::nullopt;
}

template <>
std::span<const ModSide> allCases<ModSide>() {
  return cases;
}

ModSide sideState(Modifier set, Modifier kind) {
  if (!set.contains(kind)) return ModSide::off;
  if (auto left = Modifier::sideBit(kind, true); left && set.contains(*left)) return ModSide::left;
  if (auto right = Modifier::sideBit(kind, false); right && set.contains(*right)) return ModSide::right;
  return ModSide::either;
}

Modifier applying(ModSide side, Modifier kind, Modifier set) {
  // Clearing the kind and both side bits first keeps an old side from surviving: going from left
  // to right would otherwise leave both bits set, which sideState reads as left.
  Modifier result = set.subtracting(kind);
  auto left = Modifier::sideBit(kind, true);
  auto right = Modifier::sideBit(kind, false);
  if (left) result = result.subtracting(*left);
  if (right) result = result.subtracting(*right);
  switch (side) {
    case ModSide::off:
      break;
    case ModSide::either:
      result |= kind;
      break;
    case ModSide::left:
      result |= kind;
      if (left) result |= *left;
      break;
    case ModSide::right:
      result |= kind;
      if (right) result |= *right;
      break;
  }
  return result;
}

}  // namespace orvane
