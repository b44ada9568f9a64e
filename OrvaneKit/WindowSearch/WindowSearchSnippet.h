#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// Highlighted pieces of a window's text around the words of a query.
struct WindowSearchSnippet {
  WindowSearchSnippet() = delete;

  // One piece of text, marked when it consists of words matching the query.
  // The ellipsis piece is "…", unmarked.
  struct Segment {
    std::string text;
    bool isMatch = false;

    // "text" and "isMatch", both required.
    static std::expected<Segment, DecodeError> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;

    bool operator==(const Segment&) const = default;
  };
};

}  // namespace orvane
