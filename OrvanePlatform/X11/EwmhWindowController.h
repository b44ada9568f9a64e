#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/X11Types.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// A connection of the window services' own, shared by a controller and the
// windows it hands out. Every request on it is made under `lock`, and so is
// every call below.
struct X11Connection {
  DisplayHandle display;
  EwmhAtoms atoms;
  std::mutex lock;

  static std::expected<std::shared_ptr<X11Connection>, X11Error> open(const std::string& displayName = {});

  X11Connection() = default;
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection();

  // Selects the window's structure events, or its parent's substructure
  // events where a manager's frame holds it, so its destruction or unmapping
  // is seen without asking, and sends the selection at once. Returns the request
  // serial of the selection: what the server reported of the window before
  // it (a window of the same id that is gone now) never counts for the
  // caller. Counted, so two grabs of one window share the watch.
  unsigned long watch(Window window);
  void unwatch(Window window);
  // Reads what has arrived without waiting (events, and errors, which the
  // error observer notes) and notes the watched windows that were destroyed
  // or unmapped. The socket itself is read at most once per
  // `kArrivalReadInterval`: a read that finds it empty costs two system
  // calls, as much as the write of a drag's step, and news of a window's
  // end is rare. In between, only what Xlib has read already is looked at.
  void readArrivedEvents();
  static constexpr std::chrono::milliseconds kArrivalReadInterval{20};
  // True once a destroy or unmap of the watched window, or an error for a
  // request naming it, has been read that the server sent at or after the
  // request serial `since` (what watch() returned).
  bool hasVanishedSince(Window window, unsigned long since) const;

 private:
  void noteError(Window window, unsigned long serial);

  // Per watched window: the serial of its latest selection, and the latest
  // serial at which it was reported gone or failed a request (0 while none
  // was). An entry lives while a grab holds it, so nothing read for a grab is
  // lost while the grab lasts.
  struct Watch {
    int grabs = 0;
    unsigned long selectedAt = 0;
    unsigned long vanishedAt = 0;
    Window heardOn = 0;  // the window whose events were selected
  };
  std::unordered_map<Window, Watch> watched_;
  std::chrono::steady_clock::time_point lastSocketRead_{};
};

// One top-level application window, addressed by its client window (the one
// that carries WM_STATE). Frames are outer frames: the client plus the window
// manager's decorations (_NET_FRAME_EXTENTS) and its border, in root (top-left
// global) coordinates; a manager that publishes no extents has them measured
// from its frame window. Writes go to the window manager as
// _NET_MOVERESIZE_WINDOW when it supports that (and does not grow windows on
// it, as fluxbox does), else as plain configure requests
// (XMoveWindow/XResizeWindow), which a manager redirects and a bare server
// carries out. Each call takes the connection's lock and waits for the
// server's answer, so the result says whether the window still exists.
class EwmhWindow {
 public:
  EwmhWindow(std::shared_ptr<X11Connection> connection, Window client);

  Window client() const { return client_; }

  // Nothing when the window is gone.
  std::optional<Rect> frame() const;
  // Puts the outer frame's top-left corner at `point`.
  bool setPosition(Point point);
  // Gives the outer frame `size` (decorations included).
  bool setSize(Size size);
  // Position, size, position again; true when the size write and the second
  // position write succeeded.
  bool setFrame(Rect frame);

 private:
  std::shared_ptr<X11Connection> connection_;
  Window client_;
};

// Finds the application window under a point: the top-level window there
// (stacking order, input shapes respected), then its client window through the
// window manager's frame; without a window manager, the top-level window
// itself. Override-redirect windows that hold no client (menus, tooltips,
// overlays), desktop windows and docks/panels are never grabbed; the
// override-redirect frames of i3, fluxbox and icewm are grabbed by their
// client. A maximised window is restored when it is grabbed and put under the
// pointer; a window i3 tiles is left alone.
class EwmhWindowController final : public WindowControlling {
 public:
  // Opens a connection to `displayName` (empty: $DISPLAY). When that fails
  // the controller finds no window, quietly, like one without permission.
  explicit EwmhWindowController(const std::string& displayName = {});

  bool isConnected() const { return connection_ != nullptr; }

  // Any thread.
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override;

  // The client window under `point`, without grabbing it. Any thread.
  std::optional<Window> clientWindowAt(Point point);

 private:
  std::shared_ptr<X11Connection> connection_;
};

}  // namespace orvane
