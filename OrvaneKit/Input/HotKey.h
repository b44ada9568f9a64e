#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Input/KeyCode.h"
#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// A stored hot key: a key with modifiers, or modifiers alone. With neither it is
// unbound.
struct HotKey {
  std::optional<KeyCode> key;  // none for a modifier-only hot key
  Modifier modifiers;          // kind bits, plus side bits where the user chose a side

  // {"key": {"rawValue": n}, "modifiers": [tokens in canonical order]}; "key" is
  // left out when there is none and "modifiers" is always written.
  nlohmann::json toJSON() const;
  // Both keys are optional (missing or null: no key, no modifiers). Tokens are
  // stripped of spaces and tabs and blank ones skipped; an unknown token or a
  // value of the wrong type fails with the tokenizer's message.
  static std::expected<HotKey, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const HotKey&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::HotKey> {
  std::size_t operator()(const orvane::HotKey& hotkey) const noexcept;
};
