#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Agent/ActionExecuting.h"
#include "OrvaneKit/Agent/FrontmostAppProviding.h"
#include "OrvaneKit/Agent/InputAuditLog.h"
#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"
#include "OrvaneKit/Agent/WindowOwnerProviding.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/Session/DesktopSession.h"
#include "OrvaneKit/Support/Executor.h"
#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"
#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"

namespace orvane {

// The desktop services of one backend (X11, sway, …): factories of the live
// implementations of the interfaces the shell and the features hold. The one
// place that chooses the backend fills it; consumers call the factories and
// never name an implementation. A factory left empty means the backend has no
// such service (the consumer turns its feature down). Factories may be called
// on any thread unless they say otherwise; each call makes a new object.
struct DesktopServices {
  using DenylistProvider = std::function<std::vector<std::string>()>;

  // The executor of the agent's actions and, when it keeps one, the way to
  // attach an input audit log (empty when it keeps none).
  struct ActionExecutorParts {
    std::shared_ptr<ActionExecuting> executor;
    std::function<void(std::shared_ptr<InputAuditLog>)> setAuditLog;
  };

  // The session these services belong to.
  DesktopSession session;

  // -- The window engine and the hot keys
  // A new global input source of the given families; each consumer owns its own.
  std::function<std::shared_ptr<EventTapping>(EventKinds kinds)> makeEventTap;
  // A new finder of the window under the pointer, for the engine's queue.
  std::function<std::shared_ptr<WindowControlling>()> makeWindowController;
  // The displays' usable frames and monitors now (empty when unknown).
  std::function<ScreenSnapshot()> currentScreens;
  // The modifiers the current keymap can give; nothing when unknown.
  std::function<std::optional<Modifier>()> keymapModifiers;
  // Whether the backend hears the chords and can move windows now (sway's IPC
  // socket answers); empty: the system's own check (the X server's XInput2 and
  // XTest). Any thread.
  std::function<bool()> inputAccessGranted;
  // Paints the engine's snap preview (a frame in global points, or nothing to
  // clear it) where the backend draws it itself, as sway's pointer overlay does;
  // empty: the shell's own preview window. Called on the engine's queue; never blocks.
  std::function<void(std::optional<Rect> frame)> showSnapPreview;

  // -- Window search and the agent's windows
  // A new lister of the desktop's application windows (bottom to top).
  std::function<std::shared_ptr<WindowEnumerating>()> makeWindowEnumerator;
  // A new capturer of single windows at a capture scale.
  std::function<std::shared_ptr<WindowCapturing>(double captureScale)> makeWindowCapturer;
  // A new raiser and focuser of windows.
  std::function<std::shared_ptr<WindowFocusing>()> makeWindowFocuser;
  // A new reader of the application that is frontmost now.
  std::function<std::shared_ptr<FrontmostAppProviding>()> makeFrontmost;
  // A new reader of the owner of the window under a point.
  std::function<std::shared_ptr<WindowOwnerProviding>()> makeWindowOwners;
  // A new namer of the window an action lands in.
  std::function<std::shared_ptr<TargetWindowNaming>()> makeTargetWindows;
  // A new lister of the running applications (the Settings denylist editor).
  std::function<std::shared_ptr<RunningApplicationListing>()> makeRunningApplications;

  // -- Input posting, typing, pasting and the clipboard
  // A new executor of the agent's pointer and key actions, held to the snap
  // settings and the current denylist.
  std::function<ActionExecutorParts(const SnapConfiguration& snap, DenylistProvider denylist)> makeActionExecutor;
  // A new poster of the paste keystroke into the focused window.
  std::function<std::shared_ptr<PasteKeystrokePosting>()> makePastePoster;
  // A new typist of text as key presses, for windows that take no paste.
  std::function<std::shared_ptr<KeystrokeTyping>()> makeKeystrokeTyper;
  // A new clipboard; `mainThread` runs what must happen on the UI thread.
  std::function<std::shared_ptr<Pasteboard>(Executor& mainThread)> makePasteboard;

  // -- Screen capture for the agent
  // A new observer of every display at a capture scale, without the denylisted windows.
  std::function<std::shared_ptr<ScreenObserving>(double captureScale, const std::vector<std::string>& denylist)>
      makeDisplayObserver;
  // One observation per display now, through an observer kept while scale and denylist stay.
  std::function<std::vector<AgentObservation>(double captureScale, const std::vector<std::string>& denylist,
                                              std::stop_token stop)>
      observeDisplays;
  // A new observer of one window.
  std::function<std::shared_ptr<ScreenObserving>(const WindowInfo& window, double captureScale,
                                                 const std::vector<std::string>& denylist)>
      makeWindowObserver;
  // The main monitor's frame in points; nothing when unknown.
  std::function<std::optional<Rect>()> mainMonitorBounds;

  // Whether the backend has what each feature needs, so the shell offers it.
  bool offersWindowChords() const { return makeEventTap && makeWindowController && currentScreens; }
  bool offersWindowSearch() const {
    return makeEventTap && makeWindowEnumerator && makeWindowCapturer && makeWindowFocuser;
  }
  bool offersDictation() const { return makeEventTap && makePasteboard && makePastePoster; }
  bool offersAgent() const {
    return makeActionExecutor && makeDisplayObserver && observeDisplays && makeWindowObserver &&
           makeWindowEnumerator && makeWindowFocuser && makeFrontmost && makeWindowOwners && makeTargetWindows;
  }
};

}  // namespace orvane
