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
  for (std::size_t i = 0; i < cardinals.size(); ++i) {
    if (token == cardinals[i] || token == ordinals[i]) return static_cast<std::int64_t>(i + 1);
  }
  return std::nullopt;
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
  for (const std::string& word : words) {
    if (auto value = number(word)) return value;
  }
  return std::nullopt;
}

}  // namespace orvane
