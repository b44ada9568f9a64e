#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Agent/ActionExecuting.h"
#include "OrvaneKit/Agent/InputAuditLog.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvanePlatform/Input/FrontmostWindowOperating.h"
#include "OrvanePlatform/Input/InputPosting.h"
#include "OrvanePlatform/Input/InputTargetNaming.h"

namespace orvane {

// The live action executor: every agent action becomes real input through
// the posting seam (XTest), a window raise through the window manager, or a
// frontmost-window operation, and answers with its result and note.
//
// X input events carry no modifier flags, so a chord presses its modifier
// keys, then the key, and releases them in reverse. Typed text goes key
// symbol by key symbol: one the keyboard map has is typed with its level's
// modifiers, any other is bound to a spare key for the action and the map
// restored afterwards. Each action keeps what it pressed and borrowed and
// gives all of it back on every way out (done, failed, stopped), so nothing
// stays held down after it.
//
// Before pointer input the executor names the owner of the window under each
// target point, before keyboard input the owner of the active window, and
// posts nothing into an application on the sensitive-app denylist. The
// executor's waits (wait, holdKey) end as soon as the action's stop token is
// triggered.
//
// Actions run one at a time, in the order callers get the executor's lock.
class XTestActionExecutor final : public ActionExecuting {
 public:
  // A held key auto-repeats into the focused application: holds are capped.
  static constexpr std::chrono::milliseconds maxHoldKey{5000};
  // How long typing waits for the focused client to read a borrowed key
  // before the key is bound again or given back.
  static constexpr std::chrono::milliseconds clientCatchUp{250};
  // How long a drag waits, after its press, for the window manager to have
  // handled it (a grab holds pointer events back and merges their motion).
  static constexpr std::chrono::milliseconds settleLimit{250};

  // The current sensitive-app denylist (application ids), read before each
  // input so changes apply at once.
  using DenylistProvider = std::function<std::vector<std::string>()>;

  struct Parts {
    std::shared_ptr<InputPosting> poster;
    std::shared_ptr<InputTargetNaming> targets;  // none: nothing is refused
    std::shared_ptr<FrontmostWindowOperating> windowOps;
    std::shared_ptr<WindowFocusing> raiser;
    DenylistProvider denylist;
    // The chord of a standard shortcut; chordString when empty.
    std::function<std::string(StandardHotkey)> chordOf;
    // The longest hold (tests shorten it).
    std::chrono::milliseconds holdLimit = maxHoldKey;
  };

  explicit XTestActionExecutor(Parts parts);
  ~XTestActionExecutor() override;

  // The executor on the X display `displayName` (empty: $DISPLAY): XTest on
  // a connection of its own, EWMH window operations built from `snap`, the
  // EWMH raiser and window owners. Connections open on first use.
  static std::shared_ptr<XTestActionExecutor> live(const SnapConfiguration& snap, DenylistProvider denylist,
                                                   std::string displayName = {});

  // Any thread but the main one; blocks for the action.
  ActionResult execute(const AgentAction& action, std::stop_token stop) override;

  // Attaches (or, with nothing, detaches) the log whose stamps the posted
  // events take. Any thread; applies from the next event.
  void setAuditLog(std::shared_ptr<InputAuditLog> log);

 private:
  class Session;
  ActionResult perform(const AgentAction& action, std::stop_token stop);
  std::shared_ptr<InputAuditLog> auditLog() const;
  static std::optional<ActionResult> refusal(const std::set<std::string>& denylist,
                                             const std::optional<InputTarget>& target);
  std::set<std::string> currentDenylist() const;
  std::optional<ActionResult> refusePointerAt(std::initializer_list<Point> points) const;
  std::optional<ActionResult> refuseKeyboard() const;

  ActionResult click(Point at, MouseButton button, int count, std::string_view what, std::stop_token stop);
  ActionResult drag(Point from, Point to, MouseButton button, std::stop_token stop);
  ActionResult scroll(Point at, ScrollDirection direction, std::int64_t amount, std::stop_token stop);
  ActionResult typeText(const std::string& text, bool pressEnter, std::stop_token stop);
  ActionResult chord(Modifier modifiers, KeyCode key, std::string note, std::stop_token stop);
  ActionResult holdKey(KeyCode key, std::int64_t ms, std::stop_token stop);
  ActionResult wait(std::int64_t ms, std::stop_token stop);

  Parts parts_;
  std::mutex actionLock_;  // one action at a time
  mutable std::mutex auditLock_;
  std::shared_ptr<InputAuditLog> audit_;  // under auditLock_
};

}  // namespace orvane
