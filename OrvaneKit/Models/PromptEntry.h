#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The two kinds of system prompt, stored by raw name:
//   describe  turns one window image into search keywords
//   plan      chooses the next computer-use action
enum class PromptKind { describe, plan };

std::string_view toString(PromptKind kind);
template <>
std::optional<PromptKind> fromString<PromptKind>(std::string_view text);
template <>
std::span<const PromptKind> allCases<PromptKind>();

// One prompt of the prompt library. Only the user's own prompts are stored, in
// the window-search section of the configuration.
struct PromptEntry {
  std::string id;    // unique within its kind after merging
  std::string name;  // display name
  std::string text;  // the system prompt itself
  PromptKind kind = PromptKind::describe;
  bool builtin = false;
  std::string notes;                      // one line on when to use it
  std::vector<std::string> suitedModels;  // informational only

  // All seven keys, written always and required when reading.
  static std::expected<PromptEntry, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const PromptEntry&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::PromptEntry> {
  std::size_t operator()(const orvane::PromptEntry& entry) const noexcept;
};
