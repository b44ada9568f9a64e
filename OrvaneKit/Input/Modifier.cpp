/*
 * Turns written modifier names into bit sets and back. Free text is split into pieces, a run of
 * glyphs is taken apart and side words are joined to the name after them; each token is then
 * looked up in the alias tables and the results are united. Writing goes through the canonical
 * table and gives tokens that `parseToken` reads back, or a glyph text for display. The JSON form
 * here is the raw number, unlike the token lists that `Chord` and `HotKey` store.
 */
#include "OrvaneKit/Input/Modifier.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// Sets the order in which `tokens` writes the kinds. Each name here must also be in `kAliases`, or
// written tokens could not be read again.
constexpr std::array<ModifierToken, 5> kCanonicalOrder{{
    {Modifier::control, "control"},
    {Modifier::option, "option"},
    {Modifier::shift, "shift"},
    {Modifier::command, "command"},
    {Modifier::fn, "fn"},
}};

// Spellings must be lower case, because `parseToken` lowers ASCII letters before the lookup. A
// sided alias carries its kind bit as well: "lcmd" is command plus left command.
constexpr std::array<ModifierToken, 33> kAliases{{
    {Modifier::control, "control"},
    {Modifier::control, "ctrl"},
    {Modifier::control, "ctl"},
    {Modifier::control, "⌃"},
    {Modifier::option, "option"},
    {Modifier::option, "opt"},
    {Modifier::option, "alt"},
    {Modifier::option, "⌥"},
    {Modifier::shift, "shift"},
    {Modifier::shift, "⇧"},
    {Modifier::command, "command"},
    {Modifier::command, "cmd"},
    {Modifier::command, "⌘"},
    {Modifier::fn, "fn"},
    {Modifier::fn, "function"},
    {Modifier::fn, "globe"},
    {Modifier::fn, "🌐"},
    {Modifier::control | Modifier::leftControl, "lcontrol"},
    {Modifier::control | Modifier::leftControl, "lctrl"},
    {Modifier::control | Modifier::rightControl, "rcontrol"},
    {Modifier::control | Modifier::rightControl, "rctrl"},
    {Modifier::option | Modifier::leftOption, "loption"},
    {Modifier::option | Modifier::leftOption, "lopt"},
    {Modifier::option | Modifier::leftOption, "lalt"},
    {Modifier::option | Modifier::rightOption, "roption"},
    {Modifier::option | Modifier::rightOption, "ropt"},
    {Modifier::option | Modifier::rightOption, "ralt"},
    {Modifier::shift | Modifier::leftShift, "lshift"},
    {Modifier::shift | Modifier::rightShift, "rshift"},
    {Modifier::command | Modifier::leftCommand, "lcommand"},
    {Modifier::command | Modifier::leftCommand, "lcmd"},
    {Modifier::command | Modifier::rightCommand, "rcommand"},
    {Modifier::command | Modifier::rightCommand, "rcmd"},
}};

// The PC keyboard's names of the keys that have no Mac name among the aliases
// (Alt and Ctrl are there already): the Super (logo) key stands for fn, a
// Hyper key for command. Read only; tokens are always written in the Mac form.
constexpr std::array<ModifierToken, 2> kPCNames{{
    {Modifier::fn, "super"},
    {Modifier::command, "hyper"},
}};

// The glyphs that may be written run together as one piece ("⌃⌥").
constexpr std::array<std::string_view, 5> kGlyphs{"⌃", "⌥", "⇧", "⌘", "🌐"};

std::optional<Modifier> alias(std::string_view token) {
  for (const ModifierToken& entry : kAliases) {
    if (entry.token == token) return entry.modifier;
  }
  for (const ModifierToken& entry : kPCNames) {
    if (entry.token == token) return entry.modifier;
  }
  return std::nullopt;
}

// Splits a free-form chord text at "+", "-", "," and white space; empty pieces dropped.
std::vector<std::string> splitPieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  while (!text.empty()) {
    std::size_t n = leadingWhitespaceLength(text);
    if (n == 0 && (text[0] == '+' || text[0] == '-' || text[0] == ',')) n = 1;
    if (n > 0) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      current.clear();
      text.remove_prefix(n);
    } else {
      // Copying single bytes keeps glyphs whole at "+", "-" and ",": ASCII bytes never occur
      // inside a multi-byte UTF-8 character.
      current.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// The piece as a run of glyphs, one piece per glyph; nothing when any other
// character is in it.
std::optional<std::vector<std::string>> glyphRun(std::string_view piece) {
  std::vector<std::string> glyphs;
  while (!piece.empty()) {
    bool matched = false;
    for (std::string_view g : kGlyphs) {
      if (piece.starts_with(g)) {
        glyphs.emplace_back(g);
        piece.remove_prefix(g.size());
        matched = true;
        break;
      }
    }
    if (!matched) return std::nullopt;
  }
  return glyphs;
}

// Side bits of a kind as (left, right).
std::pair<Modifier, Modifier> sidesOf(Modifier kind) {
  // Both results are dereferenced unchecked, so `kind` must be a single kind that has sides.
  // Callers keep fn out.
  return {*Modifier::sideBit(kind, true), *Modifier::sideBit(kind, false)};
}

}  // namespace

std::string Modifier::UnknownTokenError::description() const {
  return "Unknown modifier \"" + token +
         "\". Valid modifiers: control, option, shift, command, fn "
         "(aliases: ctrl, opt/alt, cmd, globe, and the ⌃⌥⇧⌘ glyphs).";
}

std::span<const ModifierToken> Modifier::canonicalOrder() {
  return kCanonicalOrder;
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::parseToken(std::string_view token) {
  std::string normalized = asciiLowercased(trimWhitespace(token));
  // A blank token is the empty set, not an error, so it adds nothing when `fromTokens` unites the
  // results.
  if (normalized.empty()) return Modifier();

  // "left alt", or "left_alt" as PC key names are often written.
  std::optional<bool> left;
  std::string_view rest = normalized;
  if (rest.starts_with("left ") || rest.starts_with("left_")) {
    left = true;
    rest.remove_prefix(5);
  } else if (rest.starts_with("right ") || rest.starts_with("right_")) {
    left = false;
    rest.remove_prefix(6);
  }
  // The prefix took one separator; this drops further spaces, so "left  alt" still finds "alt".
  rest = trimWhitespace(rest);

  std::optional<Modifier> value = alias(rest);
  // The error quotes the token as the caller passed it, not the trimmed and lowered form.
  if (!value) return std::unexpected(UnknownTokenError{std::string(token)});
  // Asks whether a side word was found, not which one: "right" stores false and must still go on.
  if (!left) return *value;
  // A side prefix needs a plain kind: "right fn" and "left lcmd" name nothing.
  std::optional<Modifier> side = sideBit(*value, *left);
  if (!side) return std::unexpected(UnknownTokenError{std::string(token)});
  // For "left alt" the lookup gives option and this adds its left bit, the same value as "lalt".
  return *value | *side;
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::fromTokens(
    std::span<const std::string> tokens) {
  Modifier result;
  for (const std::string& token : tokens) {
    auto parsed = parseToken(token);
    if (!parsed) return std::unexpected(parsed.error());
    result |= *parsed;
  }
  return result;
}

std::expected<Modifier, Modifier::UnknownTokenError> Modifier::fromTokens(
    std::initializer_list<std::string_view> tokens) {
  Modifier result;
  for (std::string_view token : tokens) {
    auto parsed = parseToken(token);
    if (!parsed) return std::unexpected(parsed.error());
    result |= *parsed;
  }
  return result;
}

// For "ctrl+left alt" the split gives "ctrl", "left" and "alt", the join makes "ctrl" and "left
// alt", and the union holds control, option and the left option bit. Text of separators alone
// gives the empty set.
std::expected<Modifier, Modifier::UnknownTokenError> Modifier::parsing(std::string_view text) {
  std::vector<std::string> pieces = splitPieces(text);
  // A glyph run is taken apart only when it is the whole text. Beside other pieces, "⌃⌥" stays one
  // token.
  if (pieces.size() == 1) {
    if (auto glyphs = glyphRun(pieces.front())) pieces = std::move(*glyphs);
  }

  // "left cmd" arrives as two pieces; join a side word to the piece after it.
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string lower = asciiLowercased(pieces[i]);
    // A side word at the very end has nothing to join, so it stays alone and is refused as an
    // unknown token.
    if ((lower == "left" || lower == "right") && i + 1 < pieces.size()) {
      tokens.push_back(lower + " " + pieces[i + 1]);
      ++i;
    } else {
      tokens.push_back(pieces[i]);
    }
  }
  return fromTokens(tokens);
}

std::vector<std::string> Modifier::tokens() const {
  std::vector<std::string> out;
  for (const ModifierToken& entry : kCanonicalOrder) {
    // fn waits until after the loop because it has no sides to ask for. A side bit whose kind bit
    // is not set is not written.
    if (entry.modifier == fn || !contains(entry.modifier)) continue;
    auto [leftSide, rightSide] = sidesOf(entry.modifier);
    // One token per side bit, so that both keys of a pair read back as both.
    const bool left = contains(leftSide), right = contains(rightSide);
    if (left) out.push_back("left " + std::string(entry.token));
    if (right) out.push_back("right " + std::string(entry.token));
    // The plain name is written only without a side, since "left shift" already sets the kind bit
    // when read back.
    if (!left && !right) out.emplace_back(entry.token);
  }
  if (contains(fn)) out.emplace_back("fn");
  return out;
}

std::string Modifier::description() const {
  if (isDisjoint(recognized)) return "none";
  static constexpr std::array<std::pair<Modifier, std::string_view>, 4> glyphs{{
      {control, "⌃"},
      {option, "⌥"},
      {shift, "⇧"},
      {command, "⌘"},
  }};
  std::string out;
  for (const auto& [kind, glyph] : glyphs) {
    if (!contains(kind)) continue;
    auto [leftSide, rightSide] = sidesOf(kind);
    // With both side bits set only "L" is shown, whereas `tokens` writes both, so this text is not
    // a storage form.
    if (contains(leftSide)) {
      out += "L";
    } else if (contains(rightSide)) {
      out += "R";
    }
    out += glyph;
  }
  if (contains(fn)) out += "fn";
  return out;
}

nlohmann::json Modifier::toJSON() const {
  return rawValue;
}

std::expected<Modifier, DecodeError> Modifier::fromJSON(const nlohmann::json& json) {
  if (json.is_null())
    return std::unexpected(DecodeError::valueNotFound("modifier: expected an unsigned integer, found null"));
  if (!json.is_number_unsigned()) {
    // Parsed text such as -1 is held as a signed integer and lands here, while 1.5 or a string
    // falls through to the type mismatch.
    if (json.is_number_integer()) {
      return std::unexpected(DecodeError::dataCorrupted("modifier: a raw value cannot be negative"));
    }
    return std::unexpected(DecodeError::typeMismatch("modifier: expected an unsigned integer"));
  }
  return Modifier(json.get<std::uint64_t>());
}

}  // namespace orvane
