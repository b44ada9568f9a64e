#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OrvaneKit/Agent/FrontmostAppProviding.h"
#include "OrvaneKit/Agent/WindowOwnerProviding.h"
#include "OrvanePlatform/X11/X11WindowStates.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The managed client of a top-level window: the window itself when it carries
// WM_STATE, else the first descendant that does, breadth first (a window
// manager's frame holds its client below it); None when there is none. Each
// level of the tree is read in one batch. The caller owns the connection.
Window clientOfTopLevel(Display* display, Window topLevel);

// The application id of a window (its WM_CLASS class, lower-cased), or nothing.
std::optional<std::string> appIDOfWindow(Display* display, Window window);

// The WM_CLASS class of a window as written ("KeePassXC"), or nothing.
std::optional<std::string> wmClassOfWindow(Display* display, Window window);

// The client of the topmost viewable top-level window whose outer frame
// holds `at`, by the rules of windowOwnerAt; nothing over the bare root.
std::optional<Window> clientWindowAt(Display* display, Point at);

// The window with the keyboard: the client named by _NET_ACTIVE_WINDOW, else
// the client of the top-level window holding the input focus (without a
// window manager, a viewable top-level window itself); nothing when the focus
// is on the root, nowhere, or on a window that is no application's.
std::optional<Window> activeClientWindow(Display* display);

// The application id of the topmost viewable top-level client whose outer
// frame holds `at` (root children in stacking order, frames resolved to their
// clients through WM_STATE), or nothing over the bare root. Without a window
// manager a top-level window with WM_CLASS counts as its own client;
// override-redirect windows without a client (menus, tooltips) are passed
// over. The caller owns the connection.
std::optional<std::string> windowOwnerAt(Display* display, Point at);

// Finds the client under a desktop point by the rules of windowOwnerAt, with
// its WM_CLASS class, for a caller that asks again and again (the agent's
// input checks, before every click). Every level of the walk down a frame
// goes out as one batch, and what the last lookups read (the top-level
// windows, the walk down those that held the point) goes out with the first
// one, so over an unchanged desktop a lookup costs one round trip. Each
// answer comes from this lookup's own replies: what it remembers only
// chooses what to ask early, so a window moved, restacked, renamed, replaced
// or given a reused id is read as it is now. The caller owns the connection;
// one thread at a time.
//
// Watching, the lookups keep what they read and have the server report any
// change to it: a window mapped, unmapped, moved, restacked, made, destroyed
// or reparented where they looked, or a WM_STATE or WM_CLASS they read
// rewritten. The reports are taken in before each lookup; while none came,
// the lookup answers from what was read, without a round trip, and after one
// it reads everything again. A change the server made just before the answer
// is reported at the same moment the replies would have told it. The
// connection's events are then the lookups': for a connection of their own.
class ClientAtPoint {
 public:
  explicit ClientAtPoint(bool watching = false) : watching_(watching) {}

  struct Found {
    Window client = 0;
    std::optional<std::string> wmClass;  // as written ("KeePassXC"); nothing without WM_CLASS
  };
  // Nothing over the bare root.
  std::optional<Found> find(Display* display, Point at);

  // A top-level window as a lookup read it, and what its walk down to the
  // client read: whose WM_STATE, whose children, whose WM_CLASS.
  struct Walk {
    WindowState state;
    std::vector<Window> wmStates;
    std::vector<Window> children;
    Window client = 0;
  };

 private:
  // Takes in the reports that came; true when one tells of a change.
  bool changesReported(Display* display);

  std::vector<Window> topLevels_;  // top first
  std::unordered_map<Window, Walk> walks_;

  bool watching_;
  Display* watched_ = nullptr;
  Atom wmState_ = 0;
  EventSelections selections_;
  std::unique_ptr<WindowQueries> known_;  // what the lookups read since the last change
};

// clientOfTopLevel through a caller's queries: what they were asked already
// is read from its reply. `read`, when given, collects what the walk read, for
// the caller to ask early next time.
Window clientOfTopLevel(WindowQueries& queries, Window topLevel, ClientAtPoint::Walk* read);

// The frontmost application on an EWMH desktop: the client named by
// _NET_ACTIVE_WINDOW, else the top-level window holding the input focus. Its
// own connection, used under a lock, so any thread may ask.
class EwmhFrontmost final : public FrontmostAppProviding {
public:
  explicit EwmhFrontmost(std::string displayName = {});
  std::optional<std::string> frontmostBundleID() override;

private:
  std::string displayName_;
  std::mutex mutex_;
  DisplayHandle display_;  // under mutex_
};

// The owner of the window under a desktop point (see windowOwnerAt). Its own
// connection, used under a lock.
class EwmhWindowOwner final : public WindowOwnerProviding {
public:
  explicit EwmhWindowOwner(std::string displayName = {});
  std::optional<std::string> windowOwner(Point at) override;

private:
  std::string displayName_;
  std::mutex mutex_;
  DisplayHandle display_;  // under mutex_
  ClientAtPoint finder_;   // under mutex_
};

}  // namespace orvane
