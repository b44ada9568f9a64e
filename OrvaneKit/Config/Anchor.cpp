#include "OrvaneKit/Config/Anchor.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {
constexpr std::array<Anchor, 2> kAnchors{Anchor::bottomRight, Anchor::nearestCorner};
}

std::string_view toString(Anchor anchor) {
  switch (anchor) {
    case Anchor::bottomRight: return "bottomRight";
    case Anchor::nearestCorner: return "nearestCorner";
  }
  return "bottomRight";
}

template <>
std::optional<Anchor> fromString<Anchor>(std::string_view text) {
  for (Anchor a : kAnchors) {
    if (toString(a) == text) return a;
  }
  return std::nullopt;
}

template <>
std::span<const Anchor> allCases<Anchor>() {
  return kAnchors;
}

nlohmann::json toJSON(Anchor anchor) {
  return std::string(toString(anchor));
}

std::expected<Anchor, DecodeError> anchorFromJSON(const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(DecodeError::typeMismatch("anchor: expected a string"));
  const auto& text = json.get_ref<const std::string&>();
  if (auto anchor = fromString<Anchor>(text)) return *anchor;
  return std::unexpected(DecodeError::dataCorrupted("anchor: unknown value \"" + text + "\""));
}

}  // namespace orvane
