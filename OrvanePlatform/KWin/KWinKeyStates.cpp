/*
 * Folds KWin's key-state events into one held modifier set and tells the caller whether that set
 * changed, tracking Alt and AltGr apart because both count as option.
 */
#include "OrvanePlatform/KWin/KWinKeyStates.h"

namespace orvane {
namespace {

Modifier modifierOf(KWinKeyStates::Key key) {
  switch (key) {
    case KWinKeyStates::Key::alt: return Modifier::option;
    case KWinKeyStates::Key::control: return Modifier::control;
    case KWinKeyStates::Key::shift: return Modifier::shift;
    case KWinKeyStates::Key::meta: return Modifier::fn;
    case KWinKeyStates::Key::altGr: return Modifier::option | Modifier::rightOption;
    case KWinKeyStates::Key::capsLock:
    case KWinKeyStates::Key::numLock:
    case KWinKeyStates::Key::scrollLock: break;
  }
  return Modifier();
}

}  // namespace

// Key numbers past altGr (7) and the lock keys change nothing. A state other than `pressed`,
// latched and locked included, counts as released.
bool KWinKeyStates::apply(std::uint32_t key, std::uint32_t state) {
  if (key > static_cast<std::uint32_t>(Key::altGr)) return false;
  const Modifier modifier = modifierOf(static_cast<Key>(key));
  if (modifier.isEmpty()) return false;
  const bool pressed = state == static_cast<std::uint32_t>(State::pressed);
  Modifier next = held_;
  if (pressed) {
    next = next.unionWith(modifier);
  } else {
    next = next.subtracting(modifier);
    // Alt and AltGr share the option kind: the one still down keeps it.
    if (key == static_cast<std::uint32_t>(Key::alt) && altGrDown_) next = next.unionWith(Modifier::option | Modifier::rightOption);
    if (key == static_cast<std::uint32_t>(Key::altGr) && altDown_) next = next.unionWith(Modifier::option);
  }
  // Recorded before the early return: with Alt and AltGr both down, releasing Alt leaves the set
  // as it was, yet the later AltGr release must know that Alt is up.
  if (key == static_cast<std::uint32_t>(Key::alt)) altDown_ = pressed;
  if (key == static_cast<std::uint32_t>(Key::altGr)) altGrDown_ = pressed;
  if (next == held_) return false;
  held_ = next;
  return true;
}

}  // namespace orvane
