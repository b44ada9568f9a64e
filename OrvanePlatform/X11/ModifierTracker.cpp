/*
 * Turns key transitions into modifier bits through a set of held keycodes and a count of held keys
 * per role. Presses, releases and resets update both together and then rebuild the stored bits
 * from the counts. Roles have to be set before keys are reported, because a keycode without a role
 * is ignored.
 */
#include "OrvanePlatform/X11/ModifierTracker.h"

#include <X11/keysym.h>

namespace orvane {

ModifierRole modifierRole(KeySym keysym) {
  switch (keysym) {
    case XK_Control_L: return ModifierRole::leftControl;
    case XK_Control_R: return ModifierRole::rightControl;
    case XK_Shift_L: return ModifierRole::leftShift;
    case XK_Shift_R: return ModifierRole::rightShift;
    case XK_Alt_L:
    case XK_Meta_L: return ModifierRole::leftOption;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return ModifierRole::rightOption;
    case XK_Hyper_L: return ModifierRole::leftCommand;
    case XK_Hyper_R: return ModifierRole::rightCommand;
    case XK_Super_L:
    case XK_Super_R: return ModifierRole::fn;
    case XK_Caps_Lock:
    case XK_Shift_Lock: return ModifierRole::lock;
    default: return ModifierRole::none;
  }
}

ModifierTracker::ModifierTracker() { roles_.fill(ModifierRole::none); }

void ModifierTracker::setRoles(const Roles& roles) {
  roles_ = roles;
  // The copy is needed because reset takes its argument by reference and clears held_ before
  // reading it. Replaying the keys moves the counts to the new roles and drops keys that no longer
  // have one.
  const std::bitset<256> held = held_;
  reset(held);
}

void ModifierTracker::reset(const std::bitset<256>& keys) {
  held_.reset();
  heldPerRole_.fill(0);
  for (std::size_t kc = 0; kc < keys.size(); ++kc) {
    if (keys[kc] && roles_[kc] != ModifierRole::none) {
      held_[kc] = true;
      ++heldPerRole_[static_cast<std::size_t>(roles_[kc])];
    }
  }
  recompute();
}

bool ModifierTracker::press(std::uint8_t keycode) {
  ModifierRole r = roles_[keycode];
  if (r == ModifierRole::none || held_[keycode]) return false;
  held_[keycode] = true;
  // Several keycodes can share a role: with Alt_L and Meta_L both down, leftOption counts 2, and
  // releasing one leaves 1, so the option bits stay.
  ++heldPerRole_[static_cast<std::size_t>(r)];
  recompute();
  return true;
}

bool ModifierTracker::release(std::uint8_t keycode) {
  ModifierRole r = roles_[keycode];
  if (r == ModifierRole::none || !held_[keycode]) return false;
  held_[keycode] = false;
  --heldPerRole_[static_cast<std::size_t>(r)];
  recompute();
  return true;
}

void ModifierTracker::recompute() {
  auto held = [this](ModifierRole r) { return heldPerRole_[static_cast<std::size_t>(r)] > 0; };
  Modifier m;
  auto addPair = [&](ModifierRole left, ModifierRole right, Modifier kind, Modifier leftBit, Modifier rightBit) {
    // Both sides set the same kind bit, so releasing left Shift while right Shift is held clears
    // only leftShift.
    if (held(left)) m |= kind | leftBit;
    if (held(right)) m |= kind | rightBit;
  };
  addPair(ModifierRole::leftControl, ModifierRole::rightControl, Modifier::control, Modifier::leftControl,
          Modifier::rightControl);
  addPair(ModifierRole::leftShift, ModifierRole::rightShift, Modifier::shift, Modifier::leftShift,
          Modifier::rightShift);
  addPair(ModifierRole::leftOption, ModifierRole::rightOption, Modifier::option, Modifier::leftOption,
          Modifier::rightOption);
  addPair(ModifierRole::leftCommand, ModifierRole::rightCommand, Modifier::command, Modifier::leftCommand,
          Modifier::rightCommand);
  if (held(ModifierRole::fn)) m |= Modifier::fn;
  current_ = m;
}

}  // namespace orvane
