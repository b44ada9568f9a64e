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
#include "OrvanePlatform/AgentInput/XTestActionExecutor.h"
#include "OrvanePlatform/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/Capture/X11MainDisplay.h"
#include "OrvanePlatform/Capture/X11WindowScopedObserver.h"
#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/EwmhTargetWindows.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"

namespace orvane {

namespace {

// Device pixels per point of the primary screen; read on the main thread only,
// where Qt keeps its screens.
double primaryBackingScale() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return 1;
  const auto* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1;
}

}  // namespace

AgentPlannerFactory::LiveServices LiveAgentServices::plannerServices() {
  AgentPlannerFactory::LiveServices services;
  services.makeObserver = [](double captureScale, const std::vector<std::string>& denylist) {
    return std::make_shared<X11DisplayObserver>(captureScale, denylist);
  };
  services.makePlaceholderObserver = [] {
    const double backingScale = primaryBackingScale();
    return std::make_shared<MainDisplayObserver>([backingScale]() -> std::optional<MainDisplayDescription> {
      const auto bounds = mainMonitorBounds();
      if (!bounds) return std::nullopt;
      return MainDisplayDescription{*bounds, backingScale};
    });
  };
  return services;
}

AgentRuntime::Services LiveAgentServices::runtimeServices(const SnapConfiguration& snap,
                                                          const InferenceTransportFactory& transportFactory) {
  AgentRuntime::Services services;
  services.makeSetup = [transportFactory](const VLMPlannerConfiguration& config, double captureScale,
                                          const std::vector<std::string>& denylist) {
    return AgentPlannerFactory::make(config, captureScale, denylist, {}, transportFactory, plannerServices());
  };
  services.makeExecutor = [snap](AgentRuntime::DenylistProvider denylist) {
    auto executor = XTestActionExecutor::live(snap, std::move(denylist));
    return AgentRuntime::ExecutorParts{
        executor, [executor](std::shared_ptr<InputAuditLog> log) { executor->setAuditLog(std::move(log)); }};
  };
  services.frontmost = std::make_shared<EwmhFrontmost>();
  services.confirmer = std::make_shared<QtAlertConfirmer>();
  services.makeVerifier = [](AgentRuntime::DenylistProvider denylist) {
    return std::make_shared<AtspiActionVerifier>(std::move(denylist));
  };
  services.makeSettler = [](std::int64_t timeoutMs) { return std::make_shared<AtspiStateSettler>(timeoutMs); };
  services.owners = std::make_shared<EwmhWindowOwner>();
  services.windows = std::make_shared<EwmhTargetWindows>();
  services.makeTimer = &makeQtSweepTimer;
  // One observer kept while the scale and denylist stay, so its connection
  // and shared-memory segment serve every observation.
  struct KeptObserver {
    std::mutex lock;
    std::shared_ptr<X11DisplayObserver> observer;
  };
  services.observeDisplays = [kept = std::make_shared<KeptObserver>()](
                                 double captureScale, const std::vector<std::string>& denylist, std::stop_token stop) {
    std::shared_ptr<X11DisplayObserver> observer;
    {
      std::lock_guard hold(kept->lock);
      const std::set<std::string> wanted(denylist.begin(), denylist.end());
      if (!kept->observer || kept->observer->captureScale() != X11DisplayObserver::clampedScale(captureScale) ||
          kept->observer->denylist() != wanted) {
        kept->observer = std::make_shared<X11DisplayObserver>(captureScale, denylist);
      }
      observer = kept->observer;
    }
    return observer->observeDisplays(std::move(stop));
  };
  auto enumerator = std::make_shared<EwmhWindowEnumerator>();
  // The window list is bottom to top; the inventory wants the front window first.
  services.listWindows = [enumerator](std::stop_token stop) {
    auto windows = enumerator->windows(std::move(stop));
    std::reverse(windows.begin(), windows.end());
    return windows;
  };
  services.makeInventoryRunner = [](const std::string& modelID)
      -> std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> {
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
                                                             const InferenceTransportFactory& transportFactory) {
  return std::make_shared<AgentRuntime>(config, captureScale, runtimeServices(snap, transportFactory));
}

std::shared_ptr<LiveWindowActor> LiveAgentServices::makeWindowActor(
    const AgentConfiguration& agentConfig, const SnapConfiguration& snap, double captureScale,
    std::shared_ptr<ConfirmationProviding> confirmer, const std::vector<std::string>& sensitiveBundleDenylist,
    const AgentPlannerFactory::SubStepSink& onSubStep, const InferenceTransportFactory& transportFactory) {
  auto setup = AgentPlannerFactory::make(agentConfig.vlmPlanner, captureScale, sensitiveBundleDenylist, onSubStep,
                                         transportFactory, plannerServices());
  LiveWindowActor::Services services;
  services.raiser = std::make_shared<EwmhWindowFocuser>();
  services.makeExecutor = [snap, sensitiveBundleDenylist] {
    std::shared_ptr<ActionExecuting> executor =
        XTestActionExecutor::live(snap, [sensitiveBundleDenylist] { return sensitiveBundleDenylist; });
    return executor;
  };
  services.makeObserver = [](const WindowInfo& window, double scale, const std::vector<std::string>& denylist) {
    return std::make_shared<X11WindowScopedObserver>(window, scale, denylist);
  };
  services.frontmost = std::make_shared<EwmhFrontmost>();
  services.owners = std::make_shared<EwmhWindowOwner>();
  services.windows = std::make_shared<EwmhTargetWindows>();
  return std::make_shared<LiveWindowActor>(agentConfig, captureScale, std::move(confirmer), sensitiveBundleDenylist,
                                           std::move(setup), std::move(services));
}

}  // namespace orvane
