#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "OrvaneKit/Input/Modifier.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// The part a key plays in the modifier set, decided by the keysym of its first
// level. Control, Shift, Alt/Meta (option), Hyper (command) carry a side; Super
// is fn, which has none. AltGr (ISO_Level3_Shift) sits where right option sits
// on a Mac keyboard and counts as right option. Lock keys change no bit but, as
// on a Mac, still report a modifier change.
enum class ModifierRole : std::uint8_t {
  none,
  leftControl,
  rightControl,
  leftShift,
  rightShift,
  leftOption,
  rightOption,
  leftCommand,
  rightCommand,
  fn,
  lock,
};

ModifierRole modifierRole(KeySym keysym);

// Which modifier keys are down, tracked from key presses and releases, and the
// stored modifier bits (kind + side) they make. Knows each keycode's role.
class ModifierTracker {
 public:
  using Roles = std::array<ModifierRole, 256>;

  ModifierTracker();

  void setRoles(const Roles& roles);
  ModifierRole role(std::uint8_t keycode) const { return roles_[keycode]; }

  // Forgets every held key, then holds the modifier keys set in `keys` (a
  // keyboard state indexed by keycode, as XQueryKeymap gives it).
  void reset(const std::bitset<256>& keys);

  // Record a modifier key going down or up; false when the key is no modifier
  // key or the transition changes nothing (a press of a key already held).
  bool press(std::uint8_t keycode);
  bool release(std::uint8_t keycode);

  Modifier modifiers() const { return current_; }

 private:
  void recompute();

  Roles roles_{};
  std::bitset<256> held_;
  std::array<std::uint16_t, 11> heldPerRole_{};
  Modifier current_;
};

}  // namespace orvane
