#pragma once

#include <cstdint>

#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// The held modifiers as KWin's key-state protocol (org_kde_kwin_keystate)
// tells them: from version 5 on, each modifier's `pressed` or `unlocked` as it
// changes, with the hold's real timing. The locks (Caps, Num, Scroll) take no
// part in a chord. The keys have no side: Alt is option, Meta (Super) is fn,
// AltGr is the right option, as the seat keymap's modifiers count them.
class KWinKeyStates {
 public:
  // The protocol's key and state values on the wire. The XML Debian 12
  // carries is version 4, which predates the modifier keys and `pressed`.
  enum class Key : std::uint32_t {
    capsLock = 0,
    numLock = 1,
    scrollLock = 2,
    alt = 3,
    control = 4,
    shift = 5,
    meta = 6,
    altGr = 7,
  };
  enum class State : std::uint32_t { unlocked = 0, latched = 1, locked = 2, pressed = 3 };
  // The first version that tells the modifier keys.
  static constexpr std::uint32_t modifiersVersion = 5;

  // Takes one stateChanged event; true when the held set changed.
  bool apply(std::uint32_t key, std::uint32_t state);
  Modifier held() const { return held_; }

 private:
  Modifier held_;
  bool altDown_ = false;
  bool altGrDown_ = false;
};

}  // namespace orvane
