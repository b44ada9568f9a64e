#include "OrvaneKit/Input/KeyNames.h"

#include <array>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

constexpr std::array<KeyNameEntry, 12> kNamedKeys{{
    {"return", 36},
    {"enter", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"backspace", 51},
    {"escape", 53},
    {"esc", 53},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
}};

constexpr std::array<KeyNameEntry, 36> kLetterDigitKeys{{
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},  {"c", 8},
    {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31},
    {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46}, {"1", 18},
    {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"0", 29},
}};

}  // namespace

std::span<const KeyNameEntry> KeyNames::namedKeys() { return kNamedKeys; }

std::span<const KeyNameEntry> KeyNames::letterDigitKeys() { return kLetterDigitKeys; }

std::optional<KeyCode> KeyNames::keyCode(std::string_view name) {
  for (const KeyNameEntry& entry : namedKeys()) {
    if (entry.name == name) return KeyCode(entry.code);
  }
  // A name of one user-perceived character is looked up by its first scalar,
  // so "e" followed by a combining accent is the E key. The table holds ASCII
  // letters and digits only: a first scalar of several bytes never matches.
  if (name.empty() || unicode::graphemeCount(name) != 1) return std::nullopt;
  const std::string_view first = name.substr(0, 1);
  if (static_cast<unsigned char>(first.front()) >= 0x80) return std::nullopt;
  for (const KeyNameEntry& entry : kLetterDigitKeys) {
    if (entry.name == first) return KeyCode(entry.code);
  }
  return std::nullopt;
}

std::optional<std::string_view> KeyNames::name(KeyCode key) {
  for (const KeyNameEntry& entry : namedKeys()) {
    if (entry.code == key.rawValue) return entry.name;
  }
  for (const KeyNameEntry& entry : kLetterDigitKeys) {
    if (entry.code == key.rawValue) return entry.name;
  }
  return std::nullopt;
}

}  // namespace orvane
