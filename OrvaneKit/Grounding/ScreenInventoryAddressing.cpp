#include "OrvaneKit/Grounding/ScreenInventoryAddressing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 20> cardinals = {
    "one",    "two",     "three",    "four",    "five",      "six",      "seven",
    "eight",  "nine",    "ten",      "eleven",  "twelve",    "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr std::array<std::string_view, 20> ordinals = {
    "first",      "second",     "third",       "fourth",      "fifth",      "sixth",       "seventh",
    "eighth",     "ninth",      "tenth",       "eleventh",    "twelfth",    "thirteenth",  "fourteenth",
    "fifteenth",  "sixteenth",  "seventeenth", "eighteenth",  "nineteenth", "twentieth"};
constexpr std::array<std::string_view, 5> keywords = {"item", "number", "box", "target", "control"};

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : unicode::split(text, [](char32_t c) { return !unicode::isAlphanumeric(c); })) {
    std::string token = unicode::folded(word);
    if (!token.empty()) out.push_back(std::move(token));
  }
  return out;
}

std::optional<std::int64_t> numberWord(std::string_view token) {
  for (std::size_t i = 0; i < cardinals.size(); ++i) {
    if (token == cardinals[i] || token == ordinals[i]) return static_cast<std::int64_t>(i + 1);
  }
  return std::nullopt;
}

std::optional<std::int64_t> number(std::string_view token) {
  std::string_view digits = token;
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    if (digits.ends_with(suffix)) {
      digits.remove_suffix(suffix.size());
      break;
    }
  }
  if (!digits.empty()) {
    std::string_view body = digits;
    if (body.front() == '+') body.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    const bool whole = !body.empty() && error == std::errc() && end == body.data() + body.size();
    if (whole && value > 0) return value;
  }
  return numberWord(token);
}

// A number word at `at` followed directly by another. Speech writes 21…29 as
// "twenty" and a units word, which together name one number; any other pair
// of adjacent number words ("two three") is ambiguous and names nothing.
std::optional<std::optional<std::int64_t>> compound(const std::vector<std::string>& words, std::size_t at) {
  if (at + 1 >= words.size()) return std::nullopt;
  const auto first = numberWord(words[at]);
  const auto second = numberWord(words[at + 1]);
  if (!first || !second) return std::nullopt;
  if (words[at] == "twenty" && *second <= 9) return std::optional<std::int64_t>(20 + *second);
  return std::optional<std::int64_t>();
}

}  // namespace

std::optional<std::int64_t> ScreenInventoryAddressing::parseItemNumber(std::string_view text) {
  const std::vector<std::string> words = tokens(text);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) return number(words.front());
  const bool addressed = std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
  });
  if (!addressed) return std::nullopt;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto value = number(words[i]);
    if (!value) continue;
    if (auto pair = compound(words, i)) return *pair;
    return value;
  }
  return std::nullopt;
}

std::optional<ScreenInventoryItem> ScreenInventoryAddressing::resolve(std::string_view text,
                                                                    const ScreenInventorySnapshot& snapshot) {
  const auto number = parseItemNumber(text);
  if (!number) return std::nullopt;
  return snapshot.item(*number);
}

}  // namespace orvane
