#pragma once

class QWidget;
class QWindow;

namespace orvane {

// What Orvane's own Qt windows ask of the window system, on whichever platform
// Qt runs (xcb under X11, wayland in a Wayland session). Main thread.
namespace NativeWindows {

// Whether translucent pixels blend with what lies below: under X11 a
// compositing manager owns _NET_WM_CM_S<screen> (without one a transparent
// area paints black); a Wayland compositor always composites.
bool compositorRunning();

// What a status overlay (the dictation indicator, the window-search trace)
// tells an EWMH window manager: above the others, on every desktop (when
// `allDesktops`), out of taskbar and pager, typed as a notification (when
// `notification`). Set before the window is mapped. Nothing off X11.
void markAsStatusWindow(QWidget& window, bool allDesktops, bool notification);

// Whether clicks on `window` go to the windows below it. A toolkit that sets
// its own bounding shape may reset the input shape under X11, so callers set
// this again after each one. Nothing before the window has a native handle.
void setInputPassesThrough(QWidget& window, bool passesThrough);

// Asks the window manager to keep the mapped `window` above the others: a
// _NET_WM_STATE message to the root window under X11. Nothing off X11.
void keepAbove(QWindow* window);

// Under sway, where a client cannot place its own windows: every top-level
// window of the application that Qt was told where to go (QWidget::move) is
// moved there over IPC once it is shown, and one that takes no focus (an
// overlay) is kept from taking it when it maps. Installed once on the
// application; nothing outside a sway session.
void followPlacementUnderSway();

}  // namespace NativeWindows
}  // namespace orvane
