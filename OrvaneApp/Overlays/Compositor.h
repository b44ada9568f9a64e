#pragma once

namespace orvane {

// Whether a compositing manager runs on the application's X screen: one owns
// the _NET_WM_CM_S<screen> selection. Only then do translucent pixels blend
// with what lies below; without one, a translucent window shows its raw
// pixels, so a transparent area paints black. False off X11. Main thread.
bool compositorRunning();

}  // namespace orvane
