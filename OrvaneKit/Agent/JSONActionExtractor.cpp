#include "OrvaneKit/Agent/JSONActionExtractor.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "OrvaneKit/Actions/UserPerceivedCharacters.h"

namespace orvane {
namespace {

// The code point starting at `offset`, advancing it; U+FFFD for bad bytes.
UChar32 nextCodePoint(std::string_view text, std::size_t& offset) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(offset);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  offset = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

UChar32 previousCodePoint(std::string_view text, std::size_t& offset) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(offset);
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  offset = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

bool isTrimmed(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::optional<std::string> JSONActionExtractor::firstJSONObject(std::string_view text) {
  const auto bounds = graphemeBoundaries(text);
  bool inString = false;
  bool escapePending = false;
  int depth = 0;
  std::optional<std::size_t> start;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view ch = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
    if (!start) {
      if (ch != "{") continue;
      start = bounds[k];
    }
    if (inString) {
      if (escapePending) {
        escapePending = false;
      } else if (ch == "\\") {
        escapePending = true;
      } else if (ch == "\"") {
        inString = false;
      }
      continue;
    }
    if (ch == "\"") {
      inString = true;
    } else if (ch == "{") {
      ++depth;
    } else if (ch == "}") {
      if (depth == 1) return std::string(text.substr(*start, bounds[k + 1] - *start));
      --depth;
    }
  }
  return std::nullopt;
}

std::expected<ComputerToolInput, PlanningError> JSONActionExtractor::parse(std::string_view text) {
  const auto object = firstJSONObject(text);
  if (!object) {
    auto error = PlanningError::malformedToolOutput("no JSON object in model output: " + snippet(text, 160));
    error.words = std::string(text);
    return std::unexpected(std::move(error));
  }
  const nlohmann::json json = nlohmann::json::parse(*object, nullptr, false);
  if (!json.is_discarded()) {
    if (auto input = ComputerToolInput::fromJSON(json)) return *input;
  }
  return std::unexpected(PlanningError::malformedToolOutput("invalid action JSON: " + snippet(*object, 160)));
}

std::string JSONActionExtractor::snippet(std::string_view text, std::size_t max) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      flat += "⏎";
    } else {
      flat += c;
    }
  }
  std::size_t begin = 0;
  while (begin < flat.size()) {
    std::size_t next = begin;
    if (!isTrimmed(nextCodePoint(flat, next))) break;
    begin = next;
  }
  std::size_t end = flat.size();
  while (end > begin) {
    std::size_t previous = end;
    if (!isTrimmed(previousCodePoint(flat, previous))) break;
    end = previous;
  }
  const std::string_view trimmed = std::string_view(flat).substr(begin, end - begin);
  const std::string_view kept = graphemePrefix(trimmed, max);
  if (kept.size() == trimmed.size()) return std::string(trimmed);
  return std::string(kept) + "…";
}

}  // namespace orvane
