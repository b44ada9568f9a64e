/*
 * Wires the live agent from the desktop's service factories and the Qt and AT-SPI parts.
 * runtimeServices fills the table an AgentRuntime is built with; its makeSetup goes through
 * plannerServices, as makeWindowActor does, so both get their planner setup from the same desktop
 * wiring. Entries that are factories capture copies and do their work when called, while the
 * frontmost, owner, target-window and enumerator services are made at once. makeRuntime and
 * makeWindowActor ask desktopSupports first and give null when it says no.
 */
#include "OrvaneAgentFeature/LiveAgentServices.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "OrvaneAgent/LiveAgentSeams.h"
#include "OrvaneAgentFeature/QtSweepTimer.h"
#include "OrvaneApp/Agent/QtAlertConfirmer.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"
#include "OrvanePlatform/ATSPI/AtspiActionVerifier.h"
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"

namespace orvane {

namespace {

// Device pixels per point of the primary screen; read on the main thread only,
// where Qt keeps its screens.
double primaryBackingScale() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Off the application's thread, or without a QGuiApplication, the answer is 1 and Qt's screens
  // are not touched. A plain QCoreApplication fails the cast above and ends here too.
  if (!app || QThread::currentThread() != app->thread()) return 1;
  const auto* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1;
}

}  // namespace

AgentPlannerFactory::LiveServices LiveAgentServices::plannerServices(const DesktopServices& desktop) {
  AgentPlannerFactory::LiveServices services;
  // Wrapping an empty factory would give a makeObserver that looks set but throws
  // std::bad_function_call when used, so it is left unset instead.
  if (desktop.makeDisplayObserver) {
    services.makeObserver = [make = desktop.makeDisplayObserver](double captureScale,
                                                                 const std::vector<std::string>& denylist) {
      return make(captureScale, denylist);
    };
  }
  services.makePlaceholderObserver = [bounds = desktop.mainMonitorBounds] {
    // Read once, when the placeholder observer is made, which keeps Qt's screens out of the inner
    // function. The bounds are asked for on each call of that function, so a moved or resized
    // monitor shows up there, while a new scale needs a new observer.
    const double backingScale = primaryBackingScale();
    return std::make_shared<MainDisplayObserver>([backingScale, bounds]() -> std::optional<MainDisplayDescription> {
      const auto frame = bounds ? bounds() : std::nullopt;
      if (!frame) return std::nullopt;
      return MainDisplayDescription{*frame, backingScale};
    });
  };
  return services;
}

bool LiveAgentServices::desktopSupports(const DesktopServices& desktop) {
  return desktop.offersAgent();
}

AgentRuntime::Services LiveAgentServices::runtimeServices(const SnapConfiguration& snap,
                                                          const InferenceTransportFactory& transportFactory,
                                                          const DesktopServices& desktop) {
  AgentRuntime::Services services;
  // The desktop and the transport factory are captured by value, because the setup may be made
  // long after these reference parameters are gone.
  services.makeSetup = [transportFactory, desktop](const VLMPlannerConfiguration& config, double captureScale,
                                                   const std::vector<std::string>& denylist) {
    // The empty argument is the sub-step sink: a runtime's setup reports no sub-steps through it,
    // whereas makeWindowActor passes one on.
    return AgentPlannerFactory::make(config, captureScale, denylist, {}, transportFactory, plannerServices(desktop));
  };
  // Guarded like the other optional desktop factories here: a missing one leaves its entry unset,
  // and the rest of the table is still filled.
  if (desktop.makeActionExecutor) {
    services.makeExecutor = [snap, make = desktop.makeActionExecutor](AgentRuntime::DenylistProvider denylist) {
      auto parts = make(snap, std::move(denylist));
      return AgentRuntime::ExecutorParts{std::move(parts.executor), std::move(parts.setAuditLog)};
    };
  }
  if (desktop.makeFrontmost) services.frontmost = desktop.makeFrontmost();
  services.confirmer = std::make_shared<QtAlertConfirmer>();
  services.makeVerifier = [](AgentRuntime::DenylistProvider denylist) {
    return std::make_shared<AtspiActionVerifier>(std::move(denylist));
  };
  services.makeSettler = [](std::int64_t timeoutMs) { return std::make_shared<AtspiStateSettler>(timeoutMs); };
  if (desktop.makeWindowOwners) services.owners = desktop.makeWindowOwners();
  if (desktop.makeTargetWindows) services.windows = desktop.makeTargetWindows();
  services.makeTimer = &makeQtSweepTimer;
  services.observeDisplays = desktop.observeDisplays;
  if (desktop.makeWindowEnumerator) {
    // Made once and shared by every later listing, not made anew for each scan.
    auto enumerator = desktop.makeWindowEnumerator();
    // The window list is bottom to top; the inventory wants the front window first.
    services.listWindows = [enumerator](std::stop_token stop) {
      auto windows = enumerator->windows(std::move(stop));
      std::reverse(windows.begin(), windows.end());
      return windows;
    };
  }
  services.makeInventoryRunner = [](const std::string& modelID)
      -> std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> {
    // Loading can fail, and the error is passed on unchanged so the caller can tell why. On
    // success the concrete runner is handed out as a shared pointer to its interface.
    auto runner = LocateAnythingNativeRunner::make(modelID, LocateAnythingDecodeMode::hybrid,
                                                   ModelStorage::directory());
    if (!runner) return std::unexpected(runner.error());
    return std::shared_ptr<LocateAnythingRunning>(*runner);
  };
  services.ownProcessID = static_cast<std::int32_t>(::getpid());
  return services;
}

std::shared_ptr<AgentRuntime> LiveAgentServices::makeRuntime(const AgentConfiguration& config,
                                                             const SnapConfiguration& snap, double captureScale,
                                                             const InferenceTransportFactory& transportFactory,
                                                             const DesktopServices& desktop) {
  if (!desktopSupports(desktop)) return nullptr;
  return std::make_shared<AgentRuntime>(config, captureScale, runtimeServices(snap, transportFactory, desktop));
}

std::shared_ptr<LiveWindowActor> LiveAgentServices::makeWindowActor(
    const AgentConfiguration& agentConfig, const SnapConfiguration& snap, double captureScale,
    std::shared_ptr<ConfirmationProviding> confirmer, const std::vector<std::string>& sensitiveBundleDenylist,
    const AgentPlannerFactory::SubStepSink& onSubStep, const InferenceTransportFactory& transportFactory,
    const DesktopServices& desktop) {
  // The code below calls the desktop's factories without testing them one by one, as
  // runtimeServices does, so it rests on this check; calling an empty std::function throws.
  if (!desktopSupports(desktop)) return nullptr;
  auto setup = AgentPlannerFactory::make(agentConfig.vlmPlanner, captureScale, sensitiveBundleDenylist, onSubStep,
                                         transportFactory, plannerServices(desktop));
  LiveWindowActor::Services services;
  services.raiser = desktop.makeWindowFocuser();
  services.makeExecutor = [snap, sensitiveBundleDenylist, make = desktop.makeActionExecutor] {
    // The executor expects a provider, so the fixed list is wrapped in one that returns the same
    // copy each time; later denylist edits do not reach this actor. Only the executor is taken
    // from the parts, and the audit-log setter is dropped.
    return make(snap, [sensitiveBundleDenylist] { return sensitiveBundleDenylist; }).executor;
  };
  // Handed over as a factory, so window observers are made when the actor asks, unlike the three
  // services below, which exist before the actor does.
  services.makeObserver = desktop.makeWindowObserver;
  services.frontmost = desktop.makeFrontmost();
  services.owners = desktop.makeWindowOwners();
  services.windows = desktop.makeTargetWindows();
  return std::make_shared<LiveWindowActor>(agentConfig, captureScale, std::move(confirmer), sensitiveBundleDenylist,
                                           std::move(setup), std::move(services));
}

}  // namespace orvane
