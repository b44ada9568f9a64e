/*
 * Turns desktop actions into risk levels and readable text, and converts the small enumerations
 * they use to and from names. One table holds the names, chord and risk of each standard shortcut,
 * and the free functions read it through row(). The texts come in two main forms:
 * previewDescription() is short, cuts typed text and gives chords by key code, while
 * confirmationDescription() shows typed text whole and keys by name, and falls back to the preview
 * for other actions. displayDescription() chooses between the two by action type.
 */
#include "OrvaneKit/Actions/AgentAction.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "OrvaneKit/Actions/KeyChordParser.h"
#include "OrvaneKit/Actions/UserPerceivedCharacters.h"
#include "OrvaneKit/Input/KeyNames.h"
#include "OrvaneKit/Input/PCKeyNames.h"

namespace orvane {
namespace {

// Merges several lambdas into one callable so std::visit picks the one for the active case. There
// is no catch-all lambda in the visits below, so a new action case without its own lambda fails to
// compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// These arrays drive both the name lookups and allCases(). An enumerator left out here still
// converts to text but cannot be read back from it.
constexpr std::array kButtons{MouseButton::left, MouseButton::right, MouseButton::middle};
constexpr std::array kDirections{ScrollDirection::up, ScrollDirection::down, ScrollDirection::left,
                                 ScrollDirection::right};
constexpr std::array kHotkeys{StandardHotkey::newTab, StandardHotkey::newWindow, StandardHotkey::closeWindow,
                              StandardHotkey::save,   StandardHotkey::copy,      StandardHotkey::paste,
                              StandardHotkey::cut,    StandardHotkey::selectAll, StandardHotkey::undo,
                              StandardHotkey::redo,   StandardHotkey::find};

struct HotkeyRow {
  std::string_view rawName;
  std::string_view toolName;
  std::string_view chord;
  ActionRisk risk;
};

// Indexed by the enumeration's value.
constexpr std::array<HotkeyRow, 11> kHotkeyRows{{
    {"newTab", "new_tab", "ctrl+t", ActionRisk::low},
    {"newWindow", "new_window", "ctrl+n", ActionRisk::low},
    {"closeWindow", "close_window", "ctrl+w", ActionRisk::high},
    {"save", "save", "ctrl+s", ActionRisk::high},
    {"copy", "copy", "ctrl+c", ActionRisk::low},
    {"paste", "paste", "ctrl+v", ActionRisk::high},
    {"cut", "cut", "ctrl+x", ActionRisk::high},
    {"selectAll", "select_all", "ctrl+a", ActionRisk::low},
    {"undo", "undo", "ctrl+z", ActionRisk::high},
    {"redo", "redo", "ctrl+shift+z", ActionRisk::high},
    {"find", "find", "ctrl+f", ActionRisk::low},
}};

// The index is not checked, so the rows must stay in the enumeration's order, and a new shortcut
// needs a row here as well as an entry in kHotkeys.
const HotkeyRow& row(StandardHotkey hotkey) { return kHotkeyRows[static_cast<std::size_t>(hotkey)]; }

// A coordinate truncated toward zero. A preview must never fail: NaN is written
// as 0, and values beyond the 64-bit range as that range's limit.
std::string coordinateText(double value) {
  if (std::isnan(value)) return "0";
  // 2^63 is exact as a double, while the largest 64-bit integer, 2^63 - 1, is not, so the upper
  // test uses >=. The lower limit, -2^63, fits the integer type and may be cast, hence the strict
  // < below. Casting a value outside the range would be undefined behaviour.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value >= limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (value < -limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
}

std::string pointText(Point p) { return "(" + coordinateText(p.x) + ", " + coordinateText(p.y) + ")"; }

// Collects the list into one set first, so a repeated modifier appears once and the glyph order is
// fixed: shift, control, shift gives "⌃⇧".
std::string modifierGlyphs(const std::vector<Modifier>& modifiers) {
  Modifier all;
  for (Modifier m : modifiers) all.insert(m);
  std::string glyphs;
  if (all.contains(Modifier::control)) glyphs += "⌃";
  if (all.contains(Modifier::option)) glyphs += "⌥";
  if (all.contains(Modifier::shift)) glyphs += "⇧";
  if (all.contains(Modifier::command)) glyphs += "⌘";
  return glyphs;
}

std::string keyText(KeyCode key) {
  if (auto name = KeyNames::name(key)) return std::string(*name);
  return "key#" + std::to_string(key.rawValue);
}

// A key as printed on a PC keyboard: "Return", "Delete", "Q", "7"; a key
// without a name by its code.
std::string keyCap(KeyCode key) {
  std::string text = keyText(key);
  // The "key#" fallback keeps its lower-case form. The cast to unsigned char matters because
  // std::toupper is undefined for negative values other than EOF.
  if (!text.starts_with("key#") && !text.empty()) {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// A chord as the user approves it: the keys the executor presses, in PC key
// names ("Ctrl + Shift + S"). A command modifier is pressed as Ctrl, the
// shortcut key of Linux applications.
std::string pcChord(const std::vector<Modifier>& modifiers, KeyCode key) {
  Modifier all;
  for (Modifier m : modifiers) all.insert(m);
  Modifier pressed;
  // Control and command together collapse into a single Ctrl, so command + shift + S and control +
  // command + shift + S read the same.
  if (all.contains(Modifier::control) || all.contains(Modifier::command)) pressed.insert(Modifier::control);
  if (all.contains(Modifier::option)) pressed.insert(Modifier::option);
  if (all.contains(Modifier::shift)) pressed.insert(Modifier::shift);
  if (pressed.isEmpty()) return keyCap(key);
  return pcKeys(pressed) + " + " + keyCap(key);
}

// Characters that would hide or reorder what a prompt shows.
bool isEscapedInPrompt(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The whole text for a confirmation prompt: line feeds as ⏎, other control
// characters and the bidirectional overrides as \u{…}. Bytes that are not
// UTF-8 are kept as they are.
std::string promptText(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Decodes one UTF-8 character by hand. The lead byte gives the length and the top bits, and
    // each following byte adds six more: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9,
    // "é".
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      c = lead & 0x07;
    }
    // A stray continuation byte or a lead of 0xF8 and above keeps length 1 and fails here, as it
    // is not below 0x80. The size test also rejects a sequence cut off by the end of the text,
    // before the loop could read past it.
    bool valid = length == 1 ? lead < 0x80 : i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Only one byte is copied, so decoding restarts at the very next one. In C3 followed by a line
    // feed, C3 is kept and the line feed still becomes ⏎.
    if (!valid) {
      out += text[i];
      ++i;
      continue;
    }
    // Must come before the escape test, which also matches a line feed because it is below 0x20.
    if (c == U'\n') {
      out += "⏎";
    } else if (isEscapedInPrompt(c)) {
      out += fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string_view toString(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "left";
    case MouseButton::right: return "right";
    case MouseButton::middle: return "middle";
  }
  // Reached only by a value that is no enumerator. The switch has no default, which lets compilers
  // warn when a new button has no name.
  return "left";
}

// The match is exact and case-sensitive: "left" is found, "Left" gives nothing.
template <>
std::optional<MouseButton> fromString<MouseButton>(std::string_view text) {
  for (MouseButton b : kButtons) {
    if (toString(b) == text) return b;
  }
  return std::nullopt;
}

template <>
std::span<const MouseButton> allCases<MouseButton>() {
  return kButtons;
}

std::string_view toString(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up: return "up";
    case ScrollDirection::down: return "down";
    case ScrollDirection::left: return "left";
    case ScrollDirection::right: return "right";
  }
  return "down";
}

template <>
std::optional<ScrollDirection> fromString<ScrollDirection>(std::string_view text) {
  for (ScrollDirection d : kDirections) {
    if (toString(d) == text) return d;
  }
  return std::nullopt;
}

template <>
std::span<const ScrollDirection> allCases<ScrollDirection>() {
  return kDirections;
}

std::string_view toString(StandardHotkey hotkey) { return row(hotkey).rawName; }

template <>
std::optional<StandardHotkey> fromString<StandardHotkey>(std::string_view text) {
  // Compares raw names only, so "newTab" matches and "new_tab" does not.
  // standardHotkeyFromToolName() searches the other column.
  for (StandardHotkey h : kHotkeys) {
    if (row(h).rawName == text) return h;
  }
  return std::nullopt;
}

template <>
std::span<const StandardHotkey> allCases<StandardHotkey>() {
  return kHotkeys;
}

std::string_view toolName(StandardHotkey hotkey) { return row(hotkey).toolName; }
std::string_view chordString(StandardHotkey hotkey) { return row(hotkey).chord; }
ActionRisk risk(StandardHotkey hotkey) { return row(hotkey).risk; }

std::optional<StandardHotkey> standardHotkeyFromToolName(std::string_view name) {
  for (StandardHotkey h : kHotkeys) {
    if (row(h).toolName == name) return h;
  }
  return std::nullopt;
}

// The risk depends on the action type alone, except for a shortcut, whose risk comes from its
// table row: copy is low, paste is high. The call there is qualified because this member hides the
// free function of the same name.
ActionRisk AgentAction::risk() const {
  return std::visit(
      Overloaded{
          [](const RaiseWindow&) { return ActionRisk::low; },
          [](const MaximizeWindow&) { return ActionRisk::low; },
          [](const MinimizeWindow&) { return ActionRisk::low; },
          [](const SnapWindow&) { return ActionRisk::low; },
          [](const MoveMouse&) { return ActionRisk::low; },
          [](const Click&) { return ActionRisk::elevated; },
          [](const DoubleClick&) { return ActionRisk::elevated; },
          [](const TripleClick&) { return ActionRisk::elevated; },
          [](const Drag&) { return ActionRisk::high; },
          [](const Scroll&) { return ActionRisk::low; },
          [](const TypeText&) { return ActionRisk::high; },
          [](const KeyChord&) { return ActionRisk::high; },
          [](const Hotkey& h) { return orvane::risk(h.hotkey); },
          [](const HoldKey&) { return ActionRisk::elevated; },
          [](const Wait&) { return ActionRisk::none; },
          [](const Done&) { return ActionRisk::none; },
      },
      value);
}

// This and benefitsFromSettle() list the exceptions, so a newly added action counts as having an
// effect and needing a settle until it is named here.
bool AgentAction::hasOSEffect() const { return !is<Wait>() && !is<Done>(); }

bool AgentAction::benefitsFromSettle() const {
  return !is<MoveMouse>() && !is<HoldKey>() && !is<Wait>() && !is<Done>();
}

// Typed text is limited to 24 user-perceived characters, with "…" added when cut. A held key shows
// only its duration here; confirmationDescription() adds the key's name.
std::string AgentAction::previewDescription() const {
  return std::visit(
      Overloaded{
          [](const RaiseWindow& r) {
            std::string text = "raise window " + r.window.appName;
            if (r.window.title) text += " — " + *r.window.title;
            return text;
          },
          [](const MaximizeWindow&) { return std::string("maximize frontmost window"); },
          [](const MinimizeWindow&) { return std::string("minimize frontmost window"); },
          [](const SnapWindow& s) { return "snap frontmost window → " + std::string(previewLabel(s.zone)); },
          [](const MoveMouse& m) { return "move mouse → " + pointText(m.to); },
          [](const Click& c) { return std::string(toString(c.button)) + " click @ " + pointText(c.at); },
          [](const DoubleClick& c) { return std::string(toString(c.button)) + " double-click @ " + pointText(c.at); },
          [](const TripleClick& c) { return std::string(toString(c.button)) + " triple-click @ " + pointText(c.at); },
          [](const Drag& d) {
            return std::string(toString(d.button)) + " drag " + pointText(d.from) + " → " + pointText(d.to);
          },
          [](const Scroll& s) {
            return "scroll " + std::string(toString(s.direction)) + " ×" + std::to_string(s.amount) + " @ " +
                   pointText(s.at);
          },
          [](const TypeText& t) {
            return "type \"" + redactedPreview(t.text, 24) + "\"" + (t.pressEnter ? " then ⏎" : "");
          },
          [](const KeyChord& k) { return "key " + chordLabel(k.modifiers, k.key); },
          [](const Hotkey& h) {
            return "hotkey " + std::string(toolName(h.hotkey)) + " (" + std::string(chordString(h.hotkey)) + ")";
          },
          [](const HoldKey& h) { return "hold key " + std::to_string(h.ms) + "ms"; },
          [](const Wait& w) { return "wait " + std::to_string(w.ms) + "ms"; },
          [](const Done& d) { return "done — " + d.reason; },
      },
      value);
}

std::string AgentAction::confirmationDescription() const {
  if (const auto* t = std::get_if<TypeText>(&value)) {
    return "type \"" + promptText(t->text) + "\"" + (t->pressEnter ? " then ⏎" : "");
  }
  if (const auto* k = std::get_if<KeyChord>(&value)) return "key " + pcChord(k->modifiers, k->key);
  if (const auto* h = std::get_if<HoldKey>(&value)) {
    return "hold key " + keyCap(h->key) + " " + std::to_string(h->ms) + "ms";
  }
  if (const auto* h = std::get_if<Hotkey>(&value)) {
    // The chord is parsed from the table's own text and then printed through pcChord(), so the
    // prompt follows the table. If parsing fails, control drops to the preview, which shows the
    // chord as the table spells it.
    const auto chord = KeyChordParser::parse(chordString(h->hotkey));
    if (chord) return "hotkey " + std::string(toolName(h->hotkey)) + " (" + pcChord(chord->modifiers, chord->key) + ")";
  }
  return previewDescription();
}

std::string AgentAction::displayDescription() const {
  // Typed text is deliberately not in this list: it stays in its shortened preview form, while key
  // actions gain readable names.
  if (is<KeyChord>() || is<HoldKey>() || is<Hotkey>()) return confirmationDescription();
  return previewDescription();
}

// Prints the code even for a key that has a name, unlike pcChord(). Shift and command with code 1
// give "⇧⌘key#1".
std::string AgentAction::chordLabel(const std::vector<Modifier>& modifiers, KeyCode key) {
  return modifierGlyphs(modifiers) + "key#" + std::to_string(key.rawValue);
}

std::string AgentAction::redactedPreview(std::string_view text, std::size_t max) {
  // Line feeds are replaced before cutting, so each ⏎ counts towards the limit: "ab", a line feed
  // and "cd" with a limit of 3 give "ab⏎…". The ellipsis comes on top of the limit.
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      flat += "⏎";
    } else {
      flat += c;
    }
  }
  const std::string_view kept = graphemePrefix(flat, max);
  // Equal sizes mean nothing was cut, so no ellipsis is added.
  if (kept.size() == flat.size()) return flat;
  return std::string(kept) + "…";
}

}  // namespace orvane
