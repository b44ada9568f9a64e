/*
 * Works out which modifier bits the current keyboard map can yield: each keycode gets the role of
 * its first-level keysym, and a temporary ModifierTracker reports the bits for all of them held
 * down.
 */
#include "OrvanePlatform/X11/KeymapModifiers.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <bitset>

#include "OrvanePlatform/X11/ModifierTracker.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

Modifier keymapModifiers(Display* display) {
  ModifierTracker::Roles roles;
  roles.fill(ModifierRole::none);
  if (XkbDescPtr desc = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
    for (int kc = desc->min_key_code; kc <= desc->max_key_code && kc < 256; ++kc) {
      if (XkbKeyNumGroups(desc, kc) == 0) continue;
      roles[kc] = modifierRole(XkbKeySymEntry(desc, kc, 0, 0));
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  // Every key held at once gives the union of what the keys can give.
  ModifierTracker tracker;
  // Roles go in before the reset, which skips keycodes whose role is none.
  tracker.setRoles(roles);
  tracker.reset(std::bitset<256>().set());
  return tracker.modifiers();
}

std::optional<Modifier> currentKeymapModifiers() {
  auto display = openDisplay();
  if (!display) return std::nullopt;
  return keymapModifiers(display->get());
}

}  // namespace orvane
