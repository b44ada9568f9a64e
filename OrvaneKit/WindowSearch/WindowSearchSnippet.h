#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Desktop/TabInfo.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// Highlighted pieces of a window's text around the words of a query. Only the
// query's content words are marked (see SearchRanker::contentTokens); a query
// of function words only marks them all.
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

  // The words around the first word matching the query, grown alternately
  // left and right while they fit in `maxLength` characters (the anchor word
  // is never cut), as runs of matching and other words, with "…" where words
  // were left out. Whitespace runs become single spaces.
  static std::vector<Segment> segments(std::string_view query, std::string_view text, int maxLength);
  // The texts of `segments` joined with single spaces.
  static std::string make(std::string_view query, std::string_view text, int maxLength);
  // The whole text cut into marked word runs and unmarked rest; the segment
  // texts concatenate back to the text exactly.
  static std::vector<Segment> fullHighlight(std::string_view query, std::string_view text);
};

// Which of a window's tabs a query names.
struct WindowSearchTabMatch {
  WindowSearchTabMatch() = delete;

  // The tab whose title holds the largest share of the query's distinct
  // tokens (the lower index on a tie); none when no title shares a token.
  static std::optional<TabInfo> bestTab(std::string_view query, const std::vector<TabInfo>& tabs);
};

}  // namespace orvane
