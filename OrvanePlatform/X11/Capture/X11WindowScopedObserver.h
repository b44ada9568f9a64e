#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

class WindowEnumerating;

// Shows the agent one window instead of whole monitors: each observation is
// that window's outer frame alone, read from its composite pixmap, so windows
// above it do not matter. The window is redirected (automatic) for the
// observer's lifetime, so its pixmap is complete when a capture comes, and the
// redirect is undone when the observer goes. `displayBounds` is the frame read
// again at each capture, so clicks still land on the window after it moved.
// A denylisted application's window is never captured: it is refused before
// any X request. Calls may come from any thread; they share one connection
// under a lock.
class X11WindowScopedObserver final : public ScreenObserving {
public:
  // `captureScale` is clamped into 0.1...1. `displayName` empty: $DISPLAY.
  X11WindowScopedObserver(WindowInfo target, double captureScale, const std::vector<std::string>& sensitiveDenylist,
                          std::string displayName = {});
  ~X11WindowScopedObserver() override;

  // An observer for the window a short description names: the largest window
  // whose application name contains the query (lower-cased, ".app" removed,
  // blanks trimmed), else the largest whose title does; of equal areas the one
  // listed first. Denylisted applications' windows never match. Nothing when
  // no window matches.
  static std::unique_ptr<X11WindowScopedObserver> forQuery(const std::string& query, double captureScale,
                                                           const std::vector<std::string>& sensitiveDenylist,
                                                           WindowEnumerating& enumerator,
                                                           std::string displayName = {});
  // The window forQuery picks from `windows`, or nothing.
  static std::optional<WindowInfo> pickWindow(const std::string& query, const std::vector<WindowInfo>& windows,
                                              const std::set<std::string>& denylist);
  static std::string normalisedQuery(const std::string& query);

  // The window as enumerated when the observer was made.
  const WindowInfo& target() const { return target_; }
  double captureScale() const { return captureScale_; }
  // True once the observer has opened its X connection (never for a
  // denylisted target).
  bool hasConnected() const;

  std::optional<AgentObservation> observe(std::stop_token stop) override;

private:
  Display* connection();  // mutex_ held

  WindowInfo target_;
  double captureScale_;
  std::set<std::string> denylist_;
  std::string displayName_;
  mutable std::mutex mutex_;
  DisplayHandle display_;    // under mutex_
  unsigned long redirected_ = 0;  // the frame window redirected, under mutex_
};

}  // namespace orvane
