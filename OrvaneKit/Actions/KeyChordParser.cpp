/*
 * Splits a chord on '+', lowercases each trimmed piece and sorts it into a modifier or the key
 * name. Position carries no meaning, so "s+cmd" reads the same as "cmd+s". The name is looked up
 * only after every piece has been read, and a chord without a known key is an error, even when its
 * modifiers are valid.
 */
#include "OrvaneKit/Actions/KeyChordParser.h"

#include <string>

#include "OrvaneKit/Input/KeyNames.h"

namespace orvane {

std::expected<KeyChordParser::Chord, PlanningError> KeyChordParser::parse(std::string_view chord) {
  std::vector<std::string_view> pieces;
  if (chord.find('+') != std::string_view::npos) {
    std::size_t start = 0;
    // `<=` admits a start equal to the size, which a trailing '+' produces: "cmd+" yields "cmd",
    // then an empty tail that is skipped before the break. A chord of only '+' signs leaves no
    // pieces.
    while (start <= chord.size()) {
      const std::size_t plus = chord.find('+', start);
      const std::size_t end = plus == std::string_view::npos ? chord.size() : plus;
      if (end > start) pieces.push_back(chord.substr(start, end - start));
      if (plus == std::string_view::npos) break;
      start = plus + 1;
    }
  } else {
    pieces.push_back(chord);
  }
  if (pieces.empty()) return std::unexpected(PlanningError::malformedToolOutput("empty key chord"));

  Chord result;
  std::optional<std::string> keyName;
  for (std::string_view piece : pieces) {
    const std::size_t first = piece.find_first_not_of(" \t");
    const std::size_t last = piece.find_last_not_of(" \t");
    std::string word = first == std::string_view::npos ? std::string() : std::string(piece.substr(first, last - first + 1));
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (word == "cmd" || word == "command" || word == "super" || word == "meta" || word == "win") {
      result.modifiers.push_back(Modifier::command);
    } else if (word == "ctrl" || word == "control") {
      result.modifiers.push_back(Modifier::control);
    } else if (word == "alt" || word == "option" || word == "opt") {
      result.modifiers.push_back(Modifier::option);
    } else if (word == "shift") {
      result.modifiers.push_back(Modifier::shift);
    } else {
      // A later key name replaces an earlier one, so "a+b" gives b.
      keyName = word;
    }
  }
  // Modifiers alone leave keyName unset and end in the error below.
  const auto key = keyName ? keyCode(*keyName) : std::nullopt;
  if (!key) return std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: " + std::string(chord)));
  result.key = *key;
  return result;
}

std::optional<KeyCode> KeyChordParser::keyCode(std::string_view name) { return KeyNames::keyCode(name); }

}  // namespace orvane
