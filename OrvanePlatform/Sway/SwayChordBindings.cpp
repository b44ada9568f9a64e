#include "OrvanePlatform/Sway/SwayChordBindings.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace orvane {
namespace {

constexpr std::string_view tag = "nop orvane-chord ";

// A modifier kind as sway names it, and its two keys.
struct KindKeys {
  Modifier kind;
  std::string_view swayModifier;
  std::string_view leftKey;
  std::string_view rightKey;
};

// The order sway writes modifiers in, which the key lists follow.
constexpr std::array<KindKeys, 5> kindKeys{{
    {Modifier::shift, "Shift", "Shift_L", "Shift_R"},
    {Modifier::control, "Control", "Control_L", "Control_R"},
    {Modifier::option, "Mod1", "Alt_L", "Alt_R"},
    {Modifier::fn, "Mod4", "Super_L", "Super_R"},
    {Modifier::command, "Mod4", "Hyper_L", "Hyper_R"},
}};

// "Mod1+Mod4+" for the kinds of `held`, each sway name once.
std::string modifierPrefix(Modifier held) {
  std::string prefix;
  std::vector<std::string_view> written;
  for (const KindKeys& k : kindKeys) {
    if (!held.contains(k.kind)) continue;
    if (std::find(written.begin(), written.end(), k.swayModifier) != written.end()) continue;
    written.push_back(k.swayModifier);
    prefix += std::string(k.swayModifier) + "+";
  }
  return prefix;
}

struct KeyChoice {
  std::string_view key;
  std::optional<Modifier> side;
};

// The keys that can stand for `kind` in `chord`: the side it names, or both.
std::vector<KeyChoice> keysOf(const KindKeys& k, Modifier chord) {
  const auto left = Modifier::sideBit(k.kind, true);
  const auto right = Modifier::sideBit(k.kind, false);
  const bool wantsLeft = left && chord.contains(*left);
  const bool wantsRight = right && chord.contains(*right);
  std::vector<KeyChoice> keys;
  if (wantsLeft || !wantsRight) keys.push_back({k.leftKey, left});
  if (wantsRight || !wantsLeft) keys.push_back({k.rightKey, right});
  return keys;
}

void addOnce(std::vector<SwayChordBinding>& bindings, SwayChordBinding binding) {
  const bool known = std::any_of(bindings.begin(), bindings.end(), [&](const SwayChordBinding& b) {
    return b.edge == binding.edge && b.keys == binding.keys;
  });
  if (!known) bindings.push_back(std::move(binding));
}

}  // namespace

std::string SwayChordBinding::bindCommand() const {
  return std::string(edge == Edge::press ? "bindsym --no-repeat " : "bindsym --release ") + keys + " " + eventCommand();
}

std::string SwayChordBinding::unbindCommand() const {
  return std::string(edge == Edge::press ? "unbindsym --no-repeat " : "unbindsym --release ") + keys;
}

std::string SwayChordBinding::eventCommand() const {
  return std::string(tag) + (edge == Edge::press ? "down " : "up ") + std::to_string(held.rawValue);
}

std::vector<SwayChordBinding> swayChordBindings(const std::vector<Modifier>& chords) {
  std::vector<SwayChordBinding> bindings;
  for (const Modifier chord : chords) {
    const Modifier kinds = chord.kindsOnly();
    if (kinds.isEmpty()) continue;
    for (const KindKeys& last : kindKeys) {
      if (!kinds.contains(last.kind)) continue;
      const Modifier others = kinds.subtracting(last.kind);
      for (const KeyChoice& key : keysOf(last, chord)) {
        const Modifier side = key.side.value_or(Modifier());
        const Modifier required = chord.intersection(Modifier::sides);
        // Down: the other keys held, this one goes down last.
        addOnce(bindings, {SwayChordBinding::Edge::press, modifierPrefix(others) + std::string(key.key),
                           kinds.unionWith(required).unionWith(side)});
        // Up: sway picks a release binding when its keys go down and runs it
        // at the next key going up, whichever that is; so it has the press
        // binding's keys. The held set it reports takes the last key as the
        // one let go, with the sides the chord names for the other kinds (the
        // overlay's keyboard tells the exact set right after).
        Modifier remainingSides = required;
        for (const bool left : {true, false}) {
          if (const auto bit = Modifier::sideBit(last.kind, left)) remainingSides = remainingSides.subtracting(*bit);
        }
        addOnce(bindings, {SwayChordBinding::Edge::release, modifierPrefix(others) + std::string(key.key),
                           others.unionWith(remainingSides)});
      }
    }
  }
  return bindings;
}

std::optional<SwayChordEvent> parseSwayChordCommand(std::string_view command) {
  if (!command.starts_with(tag)) return std::nullopt;
  command.remove_prefix(tag.size());
  SwayChordEvent event;
  if (command.starts_with("down ")) {
    event.edge = SwayChordBinding::Edge::press;
    command.remove_prefix(5);
  } else if (command.starts_with("up ")) {
    event.edge = SwayChordBinding::Edge::release;
    command.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  std::uint64_t raw = 0;
  const auto [end, error] = std::from_chars(command.data(), command.data() + command.size(), raw);
  if (error != std::errc() || end != command.data() + command.size()) return std::nullopt;
  event.held = Modifier(raw).intersection(Modifier::recognized);
  return event;
}

}  // namespace orvane
