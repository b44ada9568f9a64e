#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// What the window list reads of one managed client, as plain values: the
// decisions made from it (which windows are listed, their frames and titles)
// are pure functions over this record and need no display.
struct X11ClientProperties {
  std::uint32_t window = 0;
  std::optional<std::int32_t> netWmPid;    // _NET_WM_PID
  std::optional<std::int32_t> clientPid;   // the X-Resource extension's pid of the owning client
  // _NET_WM_WINDOW_TYPE as atom names in the client's order of preference; an
  // atom this reader does not know is an empty name.
  std::optional<std::vector<std::string>> windowTypes;
  std::optional<std::uint32_t> opacity;    // _NET_WM_WINDOW_OPACITY
  std::optional<Rect> clientRect;          // the client window's inside, in root pixels
  std::optional<std::array<long, 4>> frameExtents;  // _NET_FRAME_EXTENTS: left, right, top, bottom
  std::optional<std::string> wmClassName;  // the class part of WM_CLASS
  std::optional<std::string> netWmName;    // _NET_WM_NAME (UTF-8)
  std::optional<std::string> wmName;       // WM_NAME
  bool viewable = false;                   // map state IsViewable
  std::vector<std::string> states;         // _NET_WM_STATE atom names
  std::optional<std::uint32_t> desktop;    // _NET_WM_DESKTOP; 0xFFFFFFFF is every desktop
  std::optional<std::uint32_t> currentDesktop;  // the root's _NET_CURRENT_DESKTOP
  std::optional<std::uint32_t> wmState;    // WM_STATE's state: 0 withdrawn, 1 normal, 3 iconic

  bool operator==(const X11ClientProperties&) const = default;
};

// The application id of a client: its WM_CLASS class, lower-cased. One rule for
// the window list, the frontmost application and the window owner.
std::string appIDFromWMClass(std::string_view className);

// The client rectangle grown by the frame extents: the outer frame.
std::optional<Rect> outerFrame(const X11ClientProperties& client);

// The title: _NET_WM_NAME, else WM_NAME; an empty name counts as none.
std::optional<std::string> clientTitle(const X11ClientProperties& client);

// The pid: _NET_WM_PID, else the X-Resource client pid, else 0.
std::int32_t clientPid(const X11ClientProperties& client);

// True when the client lives on another desktop than the current one.
bool isOnOtherDesktop(const X11ClientProperties& client);

// True when the client is iconified: WM_STATE iconic or _NET_WM_STATE_HIDDEN.
bool isIconified(const X11ClientProperties& client);

// Reads the managed clients of the running window manager, every property of
// every client requested at once (one pipelined batch, then the replies), plus
// one X-Resource query for the pids of all of them. `list` is the root
// property that lists them (_NET_CLIENT_LIST_STACKING or _NET_CLIENT_LIST).
// Nothing when that list cannot be read (no EWMH window manager); a client that
// vanished while being read is left out. The caller owns the connection.
std::optional<std::vector<X11ClientProperties>> readManagedClients(Display* display, const char* list);

}  // namespace orvane
