// The coordinator's permissions, window-search and agent routing, and the
// screen inventory.
#include <QTimer>

#include <algorithm>

#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneKit/Features/AgentControlling.h"
#include "OrvaneKit/Features/WindowSearchControlling.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::vector<std::string> names(const std::set<Permission>& permissions) {
  std::vector<std::string> result;
  for (auto permission : permissions) result.emplace_back(toString(permission));
  return result;
}

std::string previewDescription(const ScreenInventoryCommand& command) { return command.previewDescription(); }

// What each permission stands for on an X11 desktop: there is no settings pane
// to open, so the alert says what has to be running.
Alert privacyGuidance(Permission permission) {
  switch (permission) {
    case Permission::accessibility:
      return {Alert::Style::informational, "Accessibility is not available",
              "Orvane watches the keyboard and pointer and moves windows through the X11 display. It needs an X11 "
              "session whose server offers XInput2 2.2 or later and the XTest extension.",
              {"OK"}};
    case Permission::microphone:
      return {Alert::Style::informational, "The microphone is not available",
              "Orvane records through the sound server. Start PulseAudio or PipeWire-Pulse and make sure it has an "
              "input, such as a microphone.",
              {"OK"}};
    case Permission::screenRecording:
      return {Alert::Style::informational, "Screen capture is not available",
              "Orvane reads the screen through the X11 display. It needs an X11 session whose root window can be "
              "read; a Wayland session does not allow it.",
              {"OK"}};
  }
  return {};
}

}  // namespace

// --- Permissions ---

void AppCoordinator::requestMissingAIPermissionsIfNeeded() {
  const Configuration& configuration = machine_.configuration();
  if (configuration.speechToText.enabled) {
    auto missing = featureHost_->missingPermissions(FeatureID::speechToText);
    Log::permissions().info("auto-request STT: missing=[{}] alreadyRequestedMic={}", joined(names(missing), ","),
                            requestedMicThisLaunch_);
    if (missing.contains(Permission::microphone) && !requestedMicThisLaunch_) {
      requestedMicThisLaunch_ = true;
      requestPermission(Permission::microphone);
    }
  }
  // One flag serves window search and the agent: screen recording is asked once.
  for (FeatureID feature : {FeatureID::windowSearch, FeatureID::agent}) {
    bool enabled = feature == FeatureID::windowSearch ? configuration.windowSearch.enabled : configuration.agent.enabled;
    if (!enabled) continue;
    if (featureHost_->missingPermissions(feature).contains(Permission::screenRecording) &&
        !requestedScreenRecordingThisLaunch_) {
      requestedScreenRecordingThisLaunch_ = true;
      requestPermission(Permission::screenRecording);
    }
  }
}

void AppCoordinator::requestPermission(Permission permission) {
  tasks_.start<bool>([permissions = services_.permissions,
                      permission](std::stop_token stop) { return permissions->request(permission, stop); },
                     [this](bool) { featureHost_->permissionsChanged(services_.permissions->current()); });
}

void AppCoordinator::grantPermission(Permission permission) {
  tasks_.start<bool>([permissions = services_.permissions,
                      permission](std::stop_token stop) { return permissions->request(permission, stop); },
                     [this, permission](bool granted) {
                       featureHost_->permissionsChanged(services_.permissions->current());
                       render();
                       if (!granted) openPrivacySettings(permission);
                     });
}

void AppCoordinator::openPrivacySettings(Permission permission) { services_.alerts->present(privacyGuidance(permission)); }

std::map<Permission, bool> AppCoordinator::permissionGrants() const {
  auto status = services_.permissions->current();
  std::map<Permission, bool> grants;
  for (auto permission : allCases<Permission>()) grants[permission] = status.isGranted(permission);
  return grants;
}

std::map<FeatureID, std::set<Permission>> AppCoordinator::missingPermissionsByFeature() const {
  std::map<FeatureID, std::set<Permission>> missing;
  for (auto feature : {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}) {
    missing[feature] = featureHost_->missingPermissions(feature);
  }
  return missing;
}

std::map<FeatureID, std::set<Permission>> AppCoordinator::missingPermissionsByFeatureMap() {
  featureHost_->permissionsChanged(services_.permissions->current());
  return missingPermissionsByFeature();
}

// --- Window search and the agent ---

std::shared_ptr<WindowSearchControlling> AppCoordinator::windowSearchRuntime() const {
  return std::dynamic_pointer_cast<WindowSearchControlling>(featureHost_->runtime(FeatureID::windowSearch));
}

std::shared_ptr<AgentControlling> AppCoordinator::agentRuntime() const {
  return std::dynamic_pointer_cast<AgentControlling>(featureHost_->runtime(FeatureID::agent));
}

std::optional<std::string> AppCoordinator::windowSearchUnavailableReason() const {
  if (!featureHost_->registeredFeatures().contains(FeatureID::windowSearch)) {
    return "Window search is not included in this build.";
  }
  if (!machine_.configuration().windowSearch.enabled) return "Window search is disabled in Settings.";
  auto missing = names(featureHost_->missingPermissions(FeatureID::windowSearch));
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    return "Window search is waiting for permission: " + joined(missing, ", ") + ".";
  }
  if (windowSearchRuntime()) return std::nullopt;
  return "Window search is enabled but the runtime is not running yet.";
}

std::set<Permission> AppCoordinator::windowSearchMissingPermissions() const {
  if (!featureHost_->registeredFeatures().contains(FeatureID::windowSearch) ||
      !machine_.configuration().windowSearch.enabled) {
    return {};
  }
  return featureHost_->missingPermissions(FeatureID::windowSearch);
}

void AppCoordinator::runWindowSearch(const std::string& query, WindowSearchInput input,
                                     std::function<void(bool)> completion) {
  const std::string trimmed(trimWhitespaceAndNewlines(query));
  if (trimmed.empty()) {
    Log::voiceCommands().info("window search ignored: empty query");
    if (completion) completion(false);
    return;
  }
  auto runtime = windowSearchRuntime();
  if (!runtime) {
    auto reason = windowSearchUnavailableReason().value_or("Window search runtime is unavailable.");
    Log::voiceCommands().error("window search unavailable: {}", reason);
    if (completion) completion(false);
    return;
  }
  tasks_.start<bool>(
      [runtime, trimmed, input](std::stop_token stop) { return runtime->searchAndAct(trimmed, input, stop); },
      [trimmed, completion = std::move(completion)](bool acted) {
        Log::voiceCommands().info("window search completed: acted={} query=\"{}\"", acted, Log::redacted(trimmed));
        if (completion) completion(acted);
      });
}

void AppCoordinator::warmWindowSearch() {
  if (auto runtime = windowSearchRuntime()) runtime->warm();
}

void AppCoordinator::cancelWindowSearch() {
  if (auto runtime = windowSearchRuntime()) runtime->cancelInFlight();
}

void AppCoordinator::runAgentGoal(const std::string& goal,
                                  std::function<void(std::vector<ActionResult>)> completion,
                                  std::function<void(const AgentStep&)> onStep) {
  auto runtime = agentRuntime();
  if (!runtime) {
    if (completion) completion({ActionResult::blocked("agent feature not enabled / not permitted")});
    return;
  }
  if (agentGoal_) {
    if (completion) completion({ActionResult::blocked("an agent goal is already running")});
    return;
  }
  const std::uint64_t generation = ++agentGoalGeneration_;
  auto stop = std::make_shared<std::stop_source>();
  agentGoal_ = AgentGoal{generation, stop};
  std::weak_ptr<AppCoordinator*> weak = self_;
  goalTasks_.emplace(
      generation,
      BackgroundTask<std::vector<ActionResult>>(
          mainThread_,
          [runtime, goal, stop, onStep = std::move(onStep), weak, &mainThread = mainThread_](std::stop_token own) {
            // Destroying the task without shutdown() still ends the goal.
            std::stop_callback link(own, [stop] { stop->request_stop(); });
            if (!onStep) return runtime->runGoal(goal, stop->get_token());
            // Each event goes to the main thread by value, in order, and is
            // dropped once the coordinator is gone.
            return runtime->runGoalReporting(
                goal,
                [onStep, weak, &mainThread](const AgentStep& step) {
                  mainThread.post([onStep, weak, step] {
                    if (weak.lock()) onStep(step);
                  });
                },
                stop->get_token());
          },
          [weak, generation, completion = std::move(completion)](std::vector<ActionResult> results) {
            if (auto self = weak.lock()) {
              AppCoordinator& coordinator = **self;
              // Only the goal the handle names may clear it: an aborted goal
              // finishing late leaves a newer goal's handle in place.
              if (coordinator.agentGoal_ && coordinator.agentGoal_->generation == generation) {
                coordinator.agentGoal_.reset();
              }
              // The task is done; dropping it only joins a thread that has ended.
              coordinator.goalTasks_.erase(generation);
            }
            if (completion) completion(std::move(results));
          }));
}

void AppCoordinator::abortAgent() {
  if (auto runtime = agentRuntime()) runtime->abort();
  if (agentGoal_) {
    agentGoal_->stop->request_stop();
    agentGoal_.reset();
  }
}

// --- The screen inventory ---

void AppCoordinator::cancelScreenInventoryWork() {
  ++screenInventoryGeneration_;
  if (screenInventoryTask_) {
    screenInventoryTask_->stop();
    screenInventoryTask_.reset();
  }
  if (screenInventoryOverlay_) screenInventoryOverlay_->hide();
}

void AppCoordinator::presentScreenInventoryFailure(const std::string& text) {
  services_.alerts->present(Alert{Alert::Style::informational, "Screen inventory unavailable", text, {"OK"}});
}

void AppCoordinator::showScreenInventory() {
  auto runtime = agentRuntime();
  if (!runtime) {
    presentScreenInventoryFailure(std::string(inventoryNeedsAgent));
    return;
  }
  cancelScreenInventoryWork();
  const std::int64_t generation = ++screenInventoryGeneration_;
  if (screenInventoryPanel_) screenInventoryPanel_->showLoading("Building screen inventory...");

  std::weak_ptr<AppCoordinator*> weak = self_;
  Executor* mainThread = &mainThread_;
  AgentControlling::ProgressCallback onProgress = [weak, mainThread, generation](const ScreenInventoryProgress& step) {
    mainThread->post([weak, generation, step] {
      auto self = weak.lock();
      if (!self) return;
      AppCoordinator& coordinator = **self;
      // Steps of a superseded or cancelled build are dropped.
      if (coordinator.screenInventoryGeneration_ != generation) return;
      if (coordinator.screenInventoryPanel_) coordinator.screenInventoryPanel_->showProgress(step);
    });
  };
  screenInventoryTask_.emplace(
      mainThread_,
      [runtime, onProgress](std::stop_token stop) {
        return runtime->screenInventory(LocateAnythingInventoryProfile::ui(), onProgress, stop);
      },
      [weak, generation](std::optional<ScreenInventorySnapshot> snapshot) {
        auto self = weak.lock();
        if (!self) return;
        AppCoordinator& coordinator = **self;
        // A cancelled task delivers nothing; a superseded one is dropped here.
        if (coordinator.screenInventoryGeneration_ != generation) return;
        auto task = std::move(coordinator.screenInventoryTask_);
        coordinator.screenInventoryTask_.reset();
        if (snapshot && !snapshot->items.empty()) {
          if (coordinator.screenInventoryPanel_) coordinator.screenInventoryPanel_->show(*snapshot);
          if (coordinator.screenInventoryOverlay_) coordinator.screenInventoryOverlay_->show(*snapshot, 8);
          return;
        }
        if (coordinator.screenInventoryPanel_) {
          coordinator.screenInventoryPanel_->setStatus(std::string(inventoryEmpty), false);
        }
        coordinator.presentScreenInventoryFailure(std::string(inventoryEmpty));
      });
}

void AppCoordinator::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               std::function<void(ActionResult)> completion) {
  runScreenInventoryCommand(command, ScreenInventoryCommandExecution::configuredPolicy, std::move(completion));
}

void AppCoordinator::runScreenInventoryCommand(const ScreenInventoryCommand& command,
                                               ScreenInventoryCommandExecution execution,
                                               std::function<void(ActionResult)> completion) {
  auto runtime = agentRuntime();
  if (!runtime) {
    if (completion) completion(ActionResult::blocked(std::string(inventoryNeedsAgent)));
    return;
  }
  tasks_.start<ActionResult>(
      [runtime, command, execution](std::stop_token stop) {
        return runtime->performScreenInventoryCommand(command, execution, stop);
      },
      [completion = std::move(completion)](ActionResult result) {
        if (completion) completion(std::move(result));
      });
}

bool AppCoordinator::confirmScreenInventoryCommand(const ScreenInventoryCommand& command) {
  std::string text = command.action == ScreenInventoryActionKind::move
                         ? "Move the pointer to item " + std::to_string(command.itemNumber) + "."
                         : "Run " + previewDescription(command) +
                               ". The inventory panel will hide briefly so the action lands on the screen item, then "
                               "return with the result.";
  return services_.alerts->present(Alert{Alert::Style::warning, "Run item action?", text, {"Run", "Cancel"}}) == 0;
}

void AppCoordinator::runScreenInventoryPanelCommand(const ScreenInventoryCommand& command,
                                                    const ScreenInventorySnapshot& snapshot) {
  const std::string preview = previewDescription(command);
  auto setStatus = [this](const std::string& status, bool loading) {
    if (screenInventoryPanel_) screenInventoryPanel_->setStatus(status, loading);
  };
  if (!confirmScreenInventoryCommand(command)) {
    setStatus("Cancelled " + preview + ".", false);
    return;
  }
  if (command.action == ScreenInventoryActionKind::move) {
    setStatus("Running " + preview + "...", true);
    runPanelCommandNow(command, snapshot);
    return;
  }
  setStatus("Running " + preview + ". Hiding the panel briefly so the action lands on the screen item.", true);
  // A click must reach the item, not the panel over it: the panel goes away
  // for the action and the final status brings it back.
  std::weak_ptr<AppCoordinator*> weak = self_;
  QTimer::singleShot(180, [weak, command, snapshot] {
    auto self = weak.lock();
    if (!self) return;
    AppCoordinator& coordinator = **self;
    if (coordinator.screenInventoryPanel_) coordinator.screenInventoryPanel_->hide();
    coordinator.runPanelCommandNow(command, snapshot);
  });
}

void AppCoordinator::runPanelCommandNow(const ScreenInventoryCommand& command,
                                        const ScreenInventorySnapshot& snapshot) {
  const std::string preview = previewDescription(command);
  auto finish = [this, preview](const ActionResult& result) {
    if (result.success) {
      if (screenInventoryPanel_) screenInventoryPanel_->setStatus("Ran " + preview + ".", false);
      Log::agent().info("screen inventory panel command ran: {}", result.note);
    } else {
      if (screenInventoryPanel_) screenInventoryPanel_->setStatus(result.note, false);
      Log::agent().info("screen inventory panel command blocked: {}", result.note);
    }
  };
  auto runtime = agentRuntime();
  if (!runtime) {
    finish(ActionResult::blocked(std::string(inventoryNeedsAgent)));
    return;
  }
  tasks_.start<ActionResult>(
      [runtime, command, snapshot](std::stop_token stop) {
        return runtime->performScreenInventoryCommand(command, snapshot,
                                                      ScreenInventoryCommandExecution::userConfirmedLive, stop);
      },
      std::move(finish));
}

}  // namespace orvane
