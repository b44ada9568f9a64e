#pragma once

#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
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
// this again after each one. Nothing before the window has a native handle,
// unless it is shown on a layer-shell surface.
void setInputPassesThrough(QWidget& window, bool passesThrough);

// Under sway, where a client can neither keep its own window above the
// others nor place it: the overlay `window` (a top-level widget not shown
// yet) is never mapped; it is drawn, wherever it is moved, on a layer-shell
// surface of ours above every window and bar, which takes no click unless
// setInputPassesThrough says so. Elsewhere nothing. Whether it is shown so.
bool showOnLayerSurface(QWidget& window);

// The part of `screen` that windows get, where an overlay is placed: under
// sway the workspace's rect (the bars left out), which Qt's Wayland platform
// does not know; elsewhere Qt's available geometry. Empty without a screen.
QRect availableGeometry(QScreen* screen);

// Where a menu of `size` opened from the tray icon goes when the tray host
// says nothing of where the icon is and the pointer cannot be read: under
// sway, next to the tray at the right end of swaybar. Elsewhere nothing (a
// click on the icon left the pointer there).
std::optional<QPoint> trayMenuOrigin(QSize size);

// Sizes `window` (a top-level not shown yet, or hidden) to `wanted` with
// `minimum` as its least size, each cut to what the work area of `screen`
// holds with room for the window manager's frame, and centres it there: a
// window wider than a narrow (rotated) screen would start off its edge.
void fitIntoWorkArea(QWidget& window, QSize wanted, QSize minimum, QScreen* screen);

// Asks the window manager to keep the mapped `window` above the others: a
// _NET_WM_STATE message to the root window under X11. Nothing off X11.
void keepAbove(QWindow* window);

// Under sway, where a client cannot place its own windows: every top-level
// window of the application that Qt was told where to go (QWidget::move) is
// moved there over IPC once it is shown, and one that takes no focus (an
// overlay) is kept from taking it when it maps. Installed once on the
// application; nothing outside a sway session.
void followPlacementUnderSway();

// The same under KWin: the place each window asked for goes to the bridge
// script, which moves the window there as KWin maps it. Nothing outside a
// Plasma session.
void followPlacementUnderKWin();

}  // namespace NativeWindows
}  // namespace orvane
