#pragma once

class QWidget;

namespace orvane {

// Whether a compositing manager runs on the application's X screen: one owns
// the _NET_WM_CM_S<screen> selection. Only then do translucent pixels blend
// with what lies below; without one, a translucent window shows its raw
// pixels, so a transparent area paints black. A Wayland compositor always
// composites. Main thread.
bool compositorRunning();

// Makes `overlay`, a parentless widget not yet shown, an on-screen overlay:
// frameless and above normal windows, never focused or activated, passing
// every click through to the windows below, with a translucent background.
void makeClickThroughOverlay(QWidget& overlay);

}  // namespace orvane
