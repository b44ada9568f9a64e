#pragma once

// What the jobs of the AT-SPI worker use: owned references, error sinks, small
// tree readers and the session (bus, X connections, the active window). Only
// for this folder's sources, and only on the worker.

#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// Owns one GObject reference.
template <class T>
struct AtspiRef {
  T* p = nullptr;
  AtspiRef() = default;
  explicit AtspiRef(T* object) : p(object) {}
  AtspiRef(AtspiRef&& other) noexcept : p(other.p) { other.p = nullptr; }
  AtspiRef& operator=(AtspiRef&& other) noexcept {
    if (this != &other) {
      reset();
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }
  AtspiRef(const AtspiRef&) = delete;
  AtspiRef& operator=(const AtspiRef&) = delete;
  ~AtspiRef() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  explicit operator bool() const { return p != nullptr; }
  // A new reference to the same object.
  static AtspiRef retained(T* object) { return AtspiRef(static_cast<T*>(g_object_ref(object))); }
};

using Accessible = AtspiRef<AtspiAccessible>;

// Collects the error of one AT-SPI call and frees it.
struct AtspiErrorSink {
  GError* error = nullptr;
  AtspiErrorSink() = default;
  AtspiErrorSink(const AtspiErrorSink&) = delete;
  AtspiErrorSink& operator=(const AtspiErrorSink&) = delete;
  ~AtspiErrorSink() { clear(); }
  void clear() {
    if (error) g_error_free(error);
    error = nullptr;
  }
  bool failed() const { return error != nullptr; }
  GError** operator&() {
    clear();
    return &error;
  }
};

// A g_free'd string taken over; nothing for null.
std::optional<std::string> takeAtspiString(gchar* text);
std::optional<AtspiRole> roleOf(AtspiAccessible* element);
bool hasState(AtspiAccessible* element, AtspiStateType state);
// The children that could be read, in order.
std::vector<Accessible> childrenOf(AtspiAccessible* element);
// The first focused element at or below `element` (itself at `depth`) that
// `accept` takes, depth first, looking no deeper than `maxDepth` and visiting
// at most `budget` elements in all (spent as it goes, across calls).
Accessible findFocused(AtspiAccessible* element, int depth, int maxDepth, int& budget,
                       bool (*accept)(AtspiAccessible*) = nullptr);

class AtspiSession {
public:
  AtspiSession() = default;
  AtspiSession(const AtspiSession&) = delete;
  AtspiSession& operator=(const AtspiSession&) = delete;

  // True once the accessibility bus is reached (tried once per process).
  bool busAvailable();

  // Our connection to `displayName` (empty: $DISPLAY), opened on first use and
  // again after it broke; null when the display cannot be opened.
  Display* display(const std::string& displayName);

  // The window the user works in: the client named by _NET_ACTIVE_WINDOW,
  // else the managed client holding the input focus.
  struct ActiveWindow {
    Window client = 0;
    std::optional<long> pid;          // _NET_WM_PID
    std::optional<std::string> appID;  // the WM_CLASS class, lower-cased
  };
  std::optional<ActiveWindow> activeWindow(const std::string& displayName);

  // The applications on the bus whose process id is `pid`, their cached trees
  // dropped (no event loop keeps the cache current here).
  std::vector<Accessible> applications(long pid);

private:
  bool initialised_ = false;
  bool available_ = false;
  std::map<std::string, DisplayHandle> displays_;
};

}  // namespace orvane
