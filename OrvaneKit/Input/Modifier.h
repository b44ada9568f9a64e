#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

struct ModifierToken;

// A set of modifier keys laid on the event-flag bits: five kind bits (either key
// of a pair) and eight side bits (which physical key is down). A side bit is only
// ever used together with its kind bit. Other bits may ride along in a raw value;
// rendering ignores them and the event-flag factories strip them.
struct Modifier {
  std::uint64_t rawValue = 0;

  // The tokenizer's rejection: `token` is the text exactly as the caller gave it.
  struct UnknownTokenError {
    std::string token;
    std::string description() const;
    bool operator==(const UnknownTokenError&) const = default;
  };

  constexpr Modifier() = default;
  constexpr explicit Modifier(std::uint64_t raw) : rawValue(raw) {}
  constexpr Modifier(std::initializer_list<Modifier> members) {
    for (Modifier m : members) rawValue |= m.rawValue;
  }

  static const Modifier control;
  static const Modifier option;
  static const Modifier shift;
  static const Modifier command;
  static const Modifier fn;
  static const Modifier leftControl;
  static const Modifier leftShift;
  static const Modifier rightShift;
  static const Modifier leftCommand;
  static const Modifier rightCommand;
  static const Modifier leftOption;
  static const Modifier rightOption;
  static const Modifier rightControl;
  static const Modifier kinds;
  static const Modifier sides;
  static const Modifier recognized;

  // (modifier, token) in the order modifiers are written and shown.
  static std::span<const ModifierToken> canonicalOrder();

  // Set algebra on the raw value.
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Modifier m) const { return (rawValue & m.rawValue) == m.rawValue; }
  constexpr bool isSubset(Modifier of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isSuperset(Modifier of) const { return of.isSubset(*this); }
  constexpr bool isDisjoint(Modifier with) const { return (rawValue & with.rawValue) == 0; }
  constexpr Modifier unionWith(Modifier m) const { return Modifier(rawValue | m.rawValue); }
  constexpr Modifier intersection(Modifier m) const { return Modifier(rawValue & m.rawValue); }
  constexpr Modifier symmetricDifference(Modifier m) const { return Modifier(rawValue ^ m.rawValue); }
  constexpr Modifier subtracting(Modifier m) const { return Modifier(rawValue & ~m.rawValue); }
  // True when `m` was not wholly present before.
  constexpr bool insert(Modifier m) {
    bool inserted = !contains(m);
    rawValue |= m.rawValue;
    return inserted;
  }
  // The part of `m` that was present, if any.
  constexpr std::optional<Modifier> remove(Modifier m) {
    Modifier present = intersection(m);
    rawValue &= ~m.rawValue;
    return present.isEmpty() ? std::nullopt : std::optional<Modifier>(present);
  }
  // Inserts `m`; answers the part of it that was already present, if any.
  constexpr std::optional<Modifier> update(Modifier m) {
    Modifier present = intersection(m);
    rawValue |= m.rawValue;
    return present.isEmpty() ? std::nullopt : std::optional<Modifier>(present);
  }

  friend constexpr Modifier operator|(Modifier a, Modifier b) { return a.unionWith(b); }
  friend constexpr Modifier operator&(Modifier a, Modifier b) { return a.intersection(b); }
  friend constexpr Modifier operator^(Modifier a, Modifier b) { return a.symmetricDifference(b); }
  friend constexpr Modifier operator-(Modifier a, Modifier b) { return a.subtracting(b); }
  constexpr Modifier& operator|=(Modifier m) {
    rawValue |= m.rawValue;
    return *this;
  }
  constexpr Modifier& operator&=(Modifier m) {
    rawValue &= m.rawValue;
    return *this;
  }
  constexpr bool operator==(const Modifier&) const = default;

  // Token grammar.
  static std::expected<Modifier, UnknownTokenError> parseToken(std::string_view token);
  // Union over the tokens; blank tokens are skipped, the first error wins.
  static std::expected<Modifier, UnknownTokenError> fromTokens(std::span<const std::string> tokens);
  static std::expected<Modifier, UnknownTokenError> fromTokens(
      std::initializer_list<std::string_view> tokens);
  // One free-form text such as "cmd+shift", "Left-Cmd" or "⌃⌥".
  static std::expected<Modifier, UnknownTokenError> parsing(std::string_view text);

  // Canonical tokens: "left command", "shift", "fn", …
  std::vector<std::string> tokens() const;
  // Glyph rendering such as "⌃⌥" or "L⌘fn"; "none" when no recognised bit is set.
  std::string description() const;

  constexpr Modifier kindsOnly() const;
  // Called on the held set: the same kinds as `required`, and every side bit it names.
  constexpr bool satisfies(Modifier required) const;
  // The left or right side member of exactly one of control, option, shift or command.
  static constexpr std::optional<Modifier> sideBit(Modifier kind, bool left);

  // Event flags are the stored bit values; the input layer builds them.
  static constexpr Modifier fromEventFlags(std::uint64_t flags);
  static constexpr Modifier fromEventFlags(std::uint64_t flags, bool isFnPressed);
  constexpr std::uint64_t eventFlags() const { return rawValue; }

  // JSON form: the bare raw number.
  nlohmann::json toJSON() const;
  static std::expected<Modifier, DecodeError> fromJSON(const nlohmann::json& json);
};

struct ModifierToken {
  Modifier modifier;
  std::string_view token;
};

inline constexpr Modifier Modifier::control{0x40000};
inline constexpr Modifier Modifier::option{0x80000};
inline constexpr Modifier Modifier::shift{0x20000};
inline constexpr Modifier Modifier::command{0x100000};
inline constexpr Modifier Modifier::fn{0x800000};
inline constexpr Modifier Modifier::leftControl{0x1};
inline constexpr Modifier Modifier::leftShift{0x2};
inline constexpr Modifier Modifier::rightShift{0x4};
inline constexpr Modifier Modifier::leftCommand{0x8};
inline constexpr Modifier Modifier::rightCommand{0x10};
inline constexpr Modifier Modifier::leftOption{0x20};
inline constexpr Modifier Modifier::rightOption{0x40};
inline constexpr Modifier Modifier::rightControl{0x2000};
inline constexpr Modifier Modifier::kinds{0x9E0000};
inline constexpr Modifier Modifier::sides{0x207F};
inline constexpr Modifier Modifier::recognized{0x9E207F};

constexpr Modifier Modifier::kindsOnly() const {
  return intersection(kinds);
}

constexpr bool Modifier::satisfies(Modifier required) const {
  return symmetricDifference(required).isDisjoint(kinds) && contains(required.intersection(sides));
}

constexpr std::optional<Modifier> Modifier::sideBit(Modifier kind, bool left) {
  if (kind == control) return left ? leftControl : rightControl;
  if (kind == option) return left ? leftOption : rightOption;
  if (kind == shift) return left ? leftShift : rightShift;
  if (kind == command) return left ? leftCommand : rightCommand;
  return std::nullopt;
}

constexpr Modifier Modifier::fromEventFlags(std::uint64_t flags) {
  return Modifier(flags).intersection(recognized);
}

constexpr Modifier Modifier::fromEventFlags(std::uint64_t flags, bool isFnPressed) {
  Modifier m = fromEventFlags(flags);
  return isFnPressed ? m : m.subtracting(fn);
}

}  // namespace orvane

template <>
struct std::hash<orvane::Modifier> {
  std::size_t operator()(orvane::Modifier m) const noexcept { return std::hash<std::uint64_t>{}(m.rawValue); }
};
