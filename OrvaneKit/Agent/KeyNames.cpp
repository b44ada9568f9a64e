#include "OrvaneKit/Agent/KeyNames.h"

#include <array>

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
  // A one-character name is looked up by its single byte; a multi-byte
  // character never matches a letter or digit.
  if (name.size() == 1) {
    for (const KeyNameEntry& entry : kLetterDigitKeys) {
      if (entry.name == name) return KeyCode(entry.code);
    }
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
