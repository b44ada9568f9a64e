#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/State/AppViewState.h"

namespace orvane {

// Decides from lifecycle events whether the window engine runs, whether the
// Accessibility permission must be asked for or watched, and when the
// configuration is applied and saved. A plain value without input or output:
// `reduce` returns the effects its owner performs, in order. Only the
// Accessibility permission matters here; the others gate single features.
// Not thread-safe: the owner feeds it on the main thread.
class AppStateMachine {
public:
  // The lifecycle modes.
  //   uninitialized      created, no permission news yet
  //   needsPermission    Accessibility is missing and is being polled
  //   starting           Accessibility is there, the engine start was asked for
  //   active             the engine runs
  //   failedToStart      the engine could not start (no event tap); nothing is polled
  //   permissionRevoked  Accessibility went away while starting or running; the
  //                      engine was stopped and the permission is being polled
  enum class Mode { uninitialized, needsPermission, starting, active, failedToStart, permissionRevoked };

  // Events.
  struct Launched {  // once, at the end of the launch sequence
    bool granted = false;
    bool operator==(const Launched&) const = default;
  };
  struct PermissionChanged {  // after the performer read the permission for readPermission
    bool granted = false;
    bool operator==(const PermissionChanged&) const = default;
  };
  struct ConfigChanged {  // every change from the menu, settings, endpoints and the model manager
    Configuration configuration;
    bool operator==(const ConfigChanged&) const = default;
  };
  struct ConfigReconciled {  // the automatic model selection rewrote the configuration
    Configuration configuration;
    bool operator==(const ConfigReconciled&) const = default;
  };
  struct EngineStartResult {  // sent by the performer right after it tried startEngine
    bool started = false;
    bool operator==(const EngineStartResult&) const = default;
  };
  struct Tick {  // the permission poll timer fired
    bool granted = false;
    bool operator==(const Tick&) const = default;
  };
  struct MenuOpened {  // the menu is about to open, or start-at-login was flipped
    bool operator==(const MenuOpened&) const = default;
  };
  struct UserRequestedPermission {  // the user chose the menu item that grants Accessibility
    bool operator==(const UserRequestedPermission&) const = default;
  };
  using Event = std::variant<Launched, PermissionChanged, ConfigChanged, ConfigReconciled, EngineStartResult, Tick,
                             MenuOpened, UserRequestedPermission>;

  // Side effects, with the performer's duty.
  struct StartEngine {  // create and start the engine; send engineStartResult at once
    Configuration configuration;
    bool operator==(const StartEngine&) const = default;
  };
  struct ApplyConfig {  // hand the configuration to the running engine, if any
    Configuration configuration;
    bool operator==(const ApplyConfig&) const = default;
  };
  struct PersistConfig {  // save it; a failed save is logged, never an event
    Configuration configuration;
    bool operator==(const PersistConfig&) const = default;
  };
  struct StopEngine {  // stop and drop the engine, hide the snap preview and inventory
    bool operator==(const StopEngine&) const = default;
  };
  struct PromptForPermission {  // requestAccessibility(); the answer is not used
    bool operator==(const PromptForPermission&) const = default;
  };
  struct StartPolling {  // a 1.5 s repeating timer sending tick, unless one exists
    bool operator==(const StartPolling&) const = default;
  };
  struct StopPolling {  // drop the poll timer, if any
    bool operator==(const StopPolling&) const = default;
  };
  struct ReadPermission {  // read the permission now and send permissionChanged
    bool operator==(const ReadPermission&) const = default;
  };
  using SideEffect = std::variant<StartEngine, ApplyConfig, PersistConfig, StopEngine, PromptForPermission,
                                  StartPolling, StopPolling, ReadPermission>;

  explicit AppStateMachine(const Configuration& configuration);

  const Configuration& configuration() const { return configuration_; }
  Mode mode() const { return mode_; }

  // Updates the machine and returns the effects in the order they must be
  // performed. Every event is accepted in every mode.
  std::vector<SideEffect> reduce(const Event& event);

  AppViewState viewState() const;

private:
  std::vector<SideEffect> onPermission(bool granted, bool fromLaunch);
  std::vector<SideEffect> onConfigChanged(const Configuration& configuration);
  std::vector<SideEffect> onEngineStartResult(bool started);
  std::vector<SideEffect> onUserRequestedPermission();
  std::vector<SideEffect> beginStart(bool stopPollingFirst);
  std::vector<SideEffect> promptIfNeeded();

  std::string_view statusLine() const;
  StatusGlyph statusGlyph() const;
  AccessibilityRow accessibilityRow() const;

  bool hasPromptedThisLaunch_ = false;
  Configuration configuration_;
  Mode mode_ = Mode::uninitialized;
};

using SideEffect = AppStateMachine::SideEffect;

std::string_view toString(AppStateMachine::Mode mode);
// The case names, as the coordinator labels its timed sections.
std::string_view caseName(const AppStateMachine::Event& event);
std::string_view caseName(const SideEffect& effect);

}  // namespace orvane
