#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// The opaque name of a multi-turn conversation held by a transport; meaningful
// only to the transport that issued it.
struct ConversationToken {
  std::string raw;

  nlohmann::json toJSON() const;
  static std::expected<ConversationToken, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ConversationToken&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::ConversationToken> {
  std::size_t operator()(const orvane::ConversationToken& token) const noexcept {
    return std::hash<std::string>{}(token.raw);
  }
};
