/*
 * Asks the native window layer whether translucent pixels will blend, and applies one set of
 * window flags and attributes to an overlay widget.
 */
#include "OrvaneApp/Overlays/Compositor.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "OrvaneApp/Backend/NativeWindows.h"

namespace orvane {

bool compositorRunning() { return NativeWindows::compositorRunning(); }

void makeClickThroughOverlay(QWidget& overlay) {
  // setWindowFlags replaces the whole flag set and hides a widget already visible, so this belongs
  // before the first show.
  overlay.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                         Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                         Qt::NoDropShadowWindowHint);
  overlay.setAttribute(Qt::WA_TranslucentBackground);
  overlay.setAttribute(Qt::WA_ShowWithoutActivating);
  overlay.setAttribute(Qt::WA_X11DoNotAcceptFocus);
  overlay.setFocusPolicy(Qt::NoFocus);
}

}  // namespace orvane
