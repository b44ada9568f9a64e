/*
 * Turns each lifecycle event into a mode change and an ordered list of effects, without performing
 * any of them. reduce picks a handler by the event's type; the handlers share mode_,
 * configuration_ and hasPromptedThisLaunch_, and the owner feeds the outcome of an effect back in
 * as a new event. A plain launch runs from Launched with granted true to mode starting and
 * StartEngine, then from EngineStartResult with started true to mode active. The view getters
 * derive the status texts and the icon from mode_ alone.
 */
#include "OrvaneKit/State/AppStateMachine.h"

namespace orvane {
namespace {

// Neither switch carries a choice; every configuration the machine holds has both on.
Configuration withSwitchesOn(Configuration configuration) {
  configuration.userWantsEnabled = true;
  configuration.aiEnabled = true;
  return configuration;
}

// Merges several lambdas into one callable, from which std::visit picks the overload for the type
// held. There is no catch-all lambda, so an event or effect type without a handler stops the build
// instead of being ignored at run time.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

AppStateMachine::AppStateMachine(const Configuration& configuration)
    : configuration_(withSwitchesOn(configuration)) {}

std::vector<SideEffect> AppStateMachine::reduce(const Event& event) {
  return std::visit(
      Overloaded{
          [&](const Launched& e) { return onPermission(e.granted, /*fromLaunch=*/true); },
          [&](const PermissionChanged& e) { return onPermission(e.granted, /*fromLaunch=*/false); },
          [&](const Tick& e) { return onPermission(e.granted, /*fromLaunch=*/false); },
          [&](const ConfigChanged& e) { return onConfigChanged(e.configuration); },
          [&](const ConfigReconciled& e) { return onConfigChanged(e.configuration); },
          [&](const EngineStartResult& e) { return onEngineStartResult(e.started); },
          [&](const MenuOpened&) { return std::vector<SideEffect>{ReadPermission{}}; },
          [&](const UserRequestedPermission&) { return onUserRequestedPermission(); },
      },
      event);
}

// fromLaunch matters only for a missing permission in mode uninitialized; in every other case a
// launch, a poll tick and a fresh reading are treated alike.
std::vector<SideEffect> AppStateMachine::onPermission(bool granted, bool fromLaunch) {
  if (granted) {
    switch (mode_) {
      // No polling was asked for in these two modes, so there is none to stop. From failedToStart
      // this is the retry: MenuOpened leads to ReadPermission, and a granted answer starts the
      // engine again.
      case Mode::uninitialized:
      case Mode::failedToStart: return beginStart(/*stopPollingFirst=*/false);
      case Mode::needsPermission:
      case Mode::permissionRevoked: return beginStart(/*stopPollingFirst=*/true);
      // Repeated grants are dropped here, or each one would ask for another engine start.
      case Mode::starting:
      case Mode::active: return {};
    }
    return {};
  }

  switch (mode_) {
    case Mode::uninitialized: {
      mode_ = Mode::needsPermission;
      // Only the launch itself may show the prompt on its own, and only once.
      std::vector<SideEffect> effects = fromLaunch ? promptIfNeeded() : std::vector<SideEffect>{};
      effects.push_back(StartPolling{});
      return effects;
    }
    case Mode::starting:
    case Mode::active:
      mode_ = Mode::permissionRevoked;
      return {StopEngine{}, StartPolling{}};
    // The start failed, so there is no StopEngine here; only the watch for the permission begins.
    case Mode::failedToStart:
      mode_ = Mode::needsPermission;
      return {StartPolling{}};
    // Polling already runs in both modes, so a further denied tick changes nothing.
    case Mode::needsPermission:
    case Mode::permissionRevoked: return {};
  }
  return {};
}

std::vector<SideEffect> AppStateMachine::onConfigChanged(const Configuration& configuration) {
  // Stored as given: the sender validated it. The engine keeps running even
  // with both gestures off; it just receives the configuration.
  configuration_ = withSwitchesOn(configuration);
  // Only an active engine is handed the change. Otherwise it is just saved, and the next
  // beginStart takes it from configuration_.
  if (mode_ == Mode::active) return {ApplyConfig{configuration_}, PersistConfig{configuration_}};
  return {PersistConfig{configuration_}};
}

std::vector<SideEffect> AppStateMachine::onEngineStartResult(bool started) {
  // A result counts only while a start is pending. If the permission goes away first, the mode is
  // permissionRevoked and a late started true must not turn it to active.
  if (mode_ == Mode::starting) mode_ = started ? Mode::active : Mode::failedToStart;
  return {};
}

// Does nothing once the permission has been seen as granted. permissionRevoked is kept as it is,
// so the status line still says that access was withdrawn.
std::vector<SideEffect> AppStateMachine::onUserRequestedPermission() {
  switch (mode_) {
    case Mode::starting:
    case Mode::active:
    case Mode::failedToStart: return {};
    case Mode::uninitialized:
    case Mode::needsPermission: mode_ = Mode::needsPermission; break;
    case Mode::permissionRevoked: break;
  }
  // The user asked: prompt whatever happened at launch.
  hasPromptedThisLaunch_ = true;
  // In needsPermission and permissionRevoked polling is already on; the repeated StartPolling
  // relies on the performer keeping an existing timer.
  return {PromptForPermission{}, StartPolling{}};
}

// The mode becomes starting before the effects are returned, because the performer reports the
// start result at once and onEngineStartResult ignores it in any other mode.
std::vector<SideEffect> AppStateMachine::beginStart(bool stopPollingFirst) {
  mode_ = Mode::starting;
  std::vector<SideEffect> effects;
  if (stopPollingFirst) effects.push_back(StopPolling{});
  effects.push_back(StartEngine{configuration_});
  return effects;
}

// Gives the prompt on the first call and an empty list afterwards. The flag is never reset, so it
// holds for the life of the machine.
std::vector<SideEffect> AppStateMachine::promptIfNeeded() {
  if (hasPromptedThisLaunch_) return {};
  hasPromptedThisLaunch_ = true;
  return {PromptForPermission{}};
}

AppViewState AppStateMachine::viewState() const {
  // menuBarActive is stricter than the glyph: in mode starting it is false while the glyph already
  // reads active.
  return AppViewState{std::string(statusLine()), statusGlyph(), mode_ == Mode::active, accessibilityRow(),
                      configuration_};
}

std::string_view AppStateMachine::statusLine() const {
  switch (mode_) {
    case Mode::uninitialized: return "\u2026";
    case Mode::needsPermission: return "\u26A0 Needs input access";
    case Mode::starting: return "\u25CF Starting\u2026";
    case Mode::active: return "\u25CF Active";
    case Mode::failedToStart: return "\u26A0 Couldn\u2019t start (tap unavailable)";
    case Mode::permissionRevoked: return "\u26A0 Permission revoked \u2014 re-grant to resume";
  }
  return "\u2026";
}

StatusGlyph AppStateMachine::statusGlyph() const {
  switch (mode_) {
    case Mode::uninitialized: return StatusGlyph::disabled;
    case Mode::starting:
    case Mode::active: return StatusGlyph::active;
    case Mode::needsPermission:
    case Mode::failedToStart:
    case Mode::permissionRevoked: return StatusGlyph::warning;
  }
  return StatusGlyph::disabled;
}

AccessibilityRow AppStateMachine::accessibilityRow() const {
  switch (mode_) {
    case Mode::starting:
    case Mode::active:
    // A failed start still counts as granted, since the engine is only ever started after a grant.
    case Mode::failedToStart: return AccessibilityRow::granted;
    case Mode::uninitialized:
    case Mode::needsPermission:
    case Mode::permissionRevoked: return AccessibilityRow::needsGrant;
  }
  return AccessibilityRow::needsGrant;
}

std::string_view toString(AppStateMachine::Mode mode) {
  using Mode = AppStateMachine::Mode;
  switch (mode) {
    case Mode::uninitialized: return "uninitialized";
    case Mode::needsPermission: return "needsPermission";
    case Mode::starting: return "starting";
    case Mode::active: return "active";
    case Mode::failedToStart: return "failedToStart";
    case Mode::permissionRevoked: return "permissionRevoked";
  }
  return "uninitialized";
}

std::string_view caseName(const AppStateMachine::Event& event) {
  using M = AppStateMachine;
  // Each lambda returns std::string_view because std::visit needs one common result type.
  return std::visit(Overloaded{
                        [](const M::Launched&) { return std::string_view("launched"); },
                        [](const M::PermissionChanged&) { return std::string_view("permissionChanged"); },
                        [](const M::ConfigChanged&) { return std::string_view("configChanged"); },
                        [](const M::ConfigReconciled&) { return std::string_view("configReconciled"); },
                        [](const M::EngineStartResult&) { return std::string_view("engineStartResult"); },
                        [](const M::Tick&) { return std::string_view("tick"); },
                        [](const M::MenuOpened&) { return std::string_view("menuOpened"); },
                        [](const M::UserRequestedPermission&) { return std::string_view("userRequestedPermission"); },
                    },
                    event);
}

std::string_view caseName(const SideEffect& effect) {
  using M = AppStateMachine;
  return std::visit(Overloaded{
                        [](const M::StartEngine&) { return std::string_view("startEngine"); },
                        [](const M::ApplyConfig&) { return std::string_view("applyConfig"); },
                        [](const M::PersistConfig&) { return std::string_view("persistConfig"); },
                        [](const M::StopEngine&) { return std::string_view("stopEngine"); },
                        [](const M::PromptForPermission&) { return std::string_view("promptForPermission"); },
                        [](const M::StartPolling&) { return std::string_view("startPolling"); },
                        [](const M::StopPolling&) { return std::string_view("stopPolling"); },
                        [](const M::ReadPermission&) { return std::string_view("readPermission"); },
                    },
                    effect);
}

}  // namespace orvane
