#include "OrvanePlatform/X11/XTestPastePoster.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/X11/KeysymKeycodes.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.inject");
  return *logger;
}

}  // namespace

XTestPastePoster::~XTestPastePoster() {
  if (display_) XCloseDisplay(display_);
}

bool XTestPastePoster::connect() {
  if (display_) return hasXTest_;
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    log().error("paste keystroke: no X display");
    return false;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  hasXTest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
  if (!hasXTest_) log().error("paste keystroke: the X server has no XTest extension");
  followKeymapChanges(display_);
  return hasXTest_;
}

bool XTestPastePoster::postPaste(PasteChord chord) {
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  refreshKeymap(display_);

  const ::KeyCode vCode = keycodeForKeysym(display_, XK_v);
  const ::KeyCode control = keycodeForKeysym(display_, XK_Control_L);
  const ::KeyCode shift = keycodeForKeysym(display_, XK_Shift_L);
  const bool wantsShift = chord == PasteChord::controlShiftV;
  if (vCode == 0 || control == 0 || (wantsShift && shift == 0)) {
    log().error("paste keystroke: the keyboard layout has no {} key", vCode == 0 ? "V" : "Control or Shift");
    return false;
  }

  char keys[32] = {};
  XQueryKeymap(display_, keys);
  auto isDown = [&](unsigned code) { return (keys[code / 8] >> (code % 8)) & 1; };

  // Release every modifier key that is down, except the chord's own.
  bool ok = true;
  bool controlDown = false;
  bool shiftDown = false;
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const ::KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code == 0 || !isDown(code)) continue;
        if (modifier == ControlMapIndex) {
          controlDown = true;
          continue;
        }
        if (modifier == ShiftMapIndex && wantsShift) {
          shiftDown = true;
          continue;
        }
        ok = XTestFakeKeyEvent(display_, code, False, CurrentTime) && ok;
      }
    }
    XFreeModifiermap(map);
  }

  const bool pressShift = wantsShift && !shiftDown;
  if (!controlDown) ok = XTestFakeKeyEvent(display_, control, True, CurrentTime) && ok;
  if (pressShift) ok = XTestFakeKeyEvent(display_, shift, True, CurrentTime) && ok;
  ok = XTestFakeKeyEvent(display_, vCode, True, CurrentTime) && ok;
  ok = XTestFakeKeyEvent(display_, vCode, False, CurrentTime) && ok;
  if (pressShift) ok = XTestFakeKeyEvent(display_, shift, False, CurrentTime) && ok;
  if (!controlDown) ok = XTestFakeKeyEvent(display_, control, False, CurrentTime) && ok;
  XSync(display_, False);
  return ok;
}

}  // namespace orvane
