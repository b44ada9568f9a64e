#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane::test {

// Calls `condition` until it holds or `timeout` passes. Between calls it waits
// for events on `display` (at most 20 ms at a time, so state that changes
// without an event for this connection is seen too) and reads them into the
// connection's queue, where the condition may look for them (XCheck…Event).
bool waitUntil(Display* display, std::chrono::milliseconds timeout, const std::function<bool()>& condition);

// The tray icons of orvane on `display`: viewable windows of the class
// "orvane", at most 64 pixels wide, that a tray took in (not top-level).
int embeddedTrayIcons(Display* display);

// A small top-level window made by a test, destroyed with the object. It
// selects structure, button-press and exposure events on the test's connection.
class TestWindow {
 public:
  struct Options {
    // Where the client window goes, in root coordinates. The window manager is
    // asked to honour it (program-specified position and size).
    Rect geometry{100, 100, 300, 200};
    unsigned long background = 0xE0E0E0;
    std::string title = "orvane test window";
    // Pins the size through minimum = maximum size hints.
    bool fixedSize = false;
    bool overrideRedirect = false;
    // The class part of WM_CLASS (the instance part is "orvane-test").
    std::string wmClass = "OrvaneTest";
    // _NET_WM_PID, when set.
    std::optional<long> netWmPid = std::nullopt;
    // Creates the window under this id, one the connection made and whose
    // window is destroyed: what a new client handed a closed client's
    // resource ids does (a new xterm after a closed one). Else a fresh id.
    std::optional<Window> reusedId = std::nullopt;
    // WM_NORMAL_HINTS win_gravity, when set (StaticGravity: placed by the
    // client's own corner).
    std::optional<int> gravity = std::nullopt;
    // Drawn as a GTK window with client-side decorations draws itself: no
    // frame from the manager (_MOTIF_WM_HINTS) and an invisible shadow of
    // these widths inside the window, left, right, top, bottom
    // (_GTK_FRAME_EXTENTS).
    std::optional<std::array<long, 4>> clientShadow = std::nullopt;
  };

  // Creates and maps the window on `display` and waits until it is viewable
  // and, under a window manager, managed (WM_STATE and _NET_FRAME_EXTENTS set).
  static std::expected<std::unique_ptr<TestWindow>, std::string> create(
      Display* display, const Options& options, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow();

  Window id() const { return window_; }
  Display* display() const { return display_; }

  // The client window's inside rectangle in root coordinates.
  Rect clientRect() const;
  // The outer frame: the client rectangle grown by _NET_FRAME_EXTENTS; under a
  // manager that publishes none, its frame window around the client.
  Rect outerFrame() const;
  // _NET_FRAME_EXTENTS as left, right, top, bottom (zeros when absent).
  std::array<long, 4> frameExtents() const;
  // The part a person sees of a window that draws its own frame: the outer
  // frame less the shadow of Options::clientShadow.
  Rect visibleFrame() const;

 private:
  TestWindow(Display* display, Window window) : display_(display), window_(window) {}

  Display* display_;
  Window window_;
};

// Synthetic input through XTest. Every call waits until the server has taken
// the event in (XSync), so what follows sees its effect on the server.
namespace xtest {
void key(Display* display, KeySym keysym, bool down);
void keycode(Display* display, unsigned keycode, bool down);
void moveTo(Display* display, int x, int y);
void button(Display* display, unsigned button, bool down);
void click(Display* display, unsigned button);
}  // namespace xtest

}  // namespace orvane::test
