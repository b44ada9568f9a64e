#include "OrvanePlatform/X11/XTestPastePoster.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/X11/X11KeyCodes.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.inject");
  return *logger;
}

// The V key's position on a US layout.
constexpr KeyCode keyV{9};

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
  return hasXTest_;
}

bool XTestPastePoster::postPaste() {
  std::lock_guard lock(mutex_);
  if (!connect()) return false;

  const auto vCode = x11KeyCode(keyV);
  const ::KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  if (!vCode || control == 0) return false;

  char keys[32] = {};
  XQueryKeymap(display_, keys);
  auto isDown = [&](unsigned code) { return (keys[code / 8] >> (code % 8)) & 1; };

  // Release every modifier key that is down, except Control.
  bool ok = true;
  bool controlDown = false;
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const ::KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code == 0 || !isDown(code)) continue;
        if (modifier == ControlMapIndex) {
          controlDown = true;
          continue;
        }
        ok = XTestFakeKeyEvent(display_, code, False, CurrentTime) && ok;
      }
    }
    XFreeModifiermap(map);
  }

  if (!controlDown) ok = XTestFakeKeyEvent(display_, control, True, CurrentTime) && ok;
  ok = XTestFakeKeyEvent(display_, *vCode, True, CurrentTime) && ok;
  ok = XTestFakeKeyEvent(display_, *vCode, False, CurrentTime) && ok;
  if (!controlDown) ok = XTestFakeKeyEvent(display_, control, False, CurrentTime) && ok;
  XSync(display_, False);
  return ok;
}

}  // namespace orvane
