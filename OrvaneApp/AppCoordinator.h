#pragma once

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/ConfigurationNotice.h"
#include "OrvaneApp/ModelManager/ModelDownloadCatalog.h"
#include "OrvaneApp/ModelManager/ModelDownloadSession.h"
#include "OrvaneApp/ScreenInventoryPresenting.h"
#include "OrvaneKit/Accessibility/PermissionChecking.h"
#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Agent/AgentStep.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Config/ConfigurationStoring.h"
#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvaneKit/Features/ModelDeletion.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelInfo.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/State/AppStateMachine.h"
#include "OrvaneKit/Support/BackgroundTask.h"
#include "OrvaneKit/Support/BackgroundTaskGroup.h"
#include "OrvaneKit/Support/Executor.h"
#include "OrvaneKit/WindowSearch/WindowSearchInput.h"

class QObject;
class QTimer;

namespace orvane {

class AgentControlling;
class MenuBarController;
class SnapOverlay;
class WindowSearchControlling;

// What the coordinator is built from; the shell supplies the live ones.
struct AppCoordinatorServices {
  using EngineFactory = std::function<std::unique_ptr<WindowManagerEngine>(const Configuration&)>;

  std::shared_ptr<PermissionChecking> permissions;
  std::shared_ptr<ConfigurationStoring> store;
  // Builds a window engine for a configuration. Main thread.
  EngineFactory makeEngine;
  // Speech, search and agent, in the provider's order.
  std::vector<FeatureDescriptor> featureDescriptors;
  InferenceTransportFactory transportFactory;
  // Empty when this build has no speech engines.
  TranscriberFactory transcriberFactory;
  // The tray menu; not owned, and may go away first.
  MenuBarController* menu = nullptr;
  // The main thread's executor; it outlives the coordinator.
  Executor* mainThread = nullptr;
  std::shared_ptr<AlertPresenting> alerts;
  // Optional until the screen-inventory panel and overlay exist.
  std::shared_ptr<ScreenInventoryPanelPresenting> screenInventoryPanel;
  std::shared_ptr<ScreenInventoryOverlayPresenting> screenInventoryOverlay;
  // The display frames now; the desktop backend's when empty.
  std::function<ScreenSnapshot()> currentScreens;
  // Where the snap preview goes when the desktop backend paints it itself;
  // empty: the backend's (or, when it has none, the coordinator's Qt overlay).
  std::function<void(std::optional<Rect>)> showSnapPreview;
  // The settings file, named when a save fails.
  std::filesystem::path configurationFile;
  // A model download whose folder has not grown for this long is stopped.
  std::chrono::milliseconds downloadStallTimeout = ModelDownloadSession::defaultStallTimeout;
};

// The one object through which the application changes the running system:
// every lifecycle event goes through send(), is reduced by the state machine
// to ordered side effects, which are performed; then the feature host follows
// the event and the tray menu is rendered again. It also routes window
// searches, agent goals and screen-inventory requests to the running features.
//
// Main thread only. Work it schedules runs after the current call, through the
// main-thread executor; background work runs on task threads that shutdown()
// stops and joins. Nothing is torn down by destruction alone: call shutdown().
class AppCoordinator {
public:
  using Event = AppStateMachine::Event;

  AppCoordinator(const Configuration& configuration, AppCoordinatorServices services);
  ~AppCoordinator();
  AppCoordinator(const AppCoordinator&) = delete;
  AppCoordinator& operator=(const AppCoordinator&) = delete;

  // --- The event road ---
  void send(const Event& event);
  Configuration currentConfiguration() const { return machine_.configuration(); }
  // A validated copy of the current configuration changed by `change`; sends nothing.
  Configuration config(const std::function<void(Configuration&)>& change) const;
  std::set<FeatureID> registeredFeatures() const { return featureHost_->registeredFeatures(); }
  void refreshPermissions();
  bool startsAtLogin();
  void setStartsAtLogin(bool enabled);
  void refreshLoginItemStatus();
  // Renders the tray menu again; then, when the configuration differs from the
  // one last announced, announces it through onConfigDidChange.
  void render();
  // Called after a render when the configuration differs from the one last announced.
  std::function<void()> onConfigDidChange;
  // Called after a configChanged event (a choice in the tray, the Settings
  // window, the Models pane, or the file edited on disk) that changed the
  // configuration, with the configuration before it. The model manager starts
  // the download of a chosen model that is not on disk from here.
  std::function<void(const Configuration& previous)> onConfigurationChosen;
  void shutdown();

  // --- The settings file ---
  // The configuration read from the file after it changed on disk: applied
  // like any change, but not saved back, so the file stays as the user left
  // it until a setting is changed in the application.
  void applyConfigurationFromDisk(const Configuration& configuration);
  // What a read of the file found: the tray shows a row while a problem
  // stands, and a notice names it once per new finding. A save that succeeds
  // clears the row, as the file then holds the running settings.
  void configurationFileRead(const ConfigurationReadReport& report, ConfigurationReadMoment moment);
  const ConfigurationNotice& configurationNotice() const { return configurationNotice_; }

  // A handle that empties when the coordinator is destroyed, for those that
  // must not keep it alive or outlive it unknowingly (the Settings window).
  std::weak_ptr<AppCoordinator*> weakHandle() const { return self_; }

  // --- Permissions ---
  void grantPermission(Permission permission);
  std::map<Permission, bool> permissionGrants() const;
  std::map<FeatureID, std::set<Permission>> missingPermissionsByFeatureMap();

  // --- Window search and the agent ---
  std::optional<std::string> windowSearchUnavailableReason() const;
  std::set<Permission> windowSearchMissingPermissions() const;
  // Runs one search off the main thread; `completion` gets, on the main
  // thread, whether a window was acted on.
  void runWindowSearch(const std::string& query, WindowSearchInput input, std::function<void(bool)> completion);
  void warmWindowSearch();
  void cancelWindowSearch();
  // Runs one goal at a time; `completion` gets the results on the main thread,
  // `onStep` (when given) the goal loop's progress events before them, in order.
  void runAgentGoal(const std::string& goal, std::function<void(std::vector<ActionResult>)> completion,
                    std::function<void(const AgentStep&)> onStep = {});
  void abortAgent();

  // --- The screen inventory ---
  void showScreenInventory();
  void runScreenInventoryCommand(const ScreenInventoryCommand& command, std::function<void(ActionResult)> completion);
  void runScreenInventoryCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                                 std::function<void(ActionResult)> completion);

  // --- Models ---
  using DownloadID = std::uint64_t;
  // Probes every known model in the background and applies the automatic
  // choice, unless a newer reconcile started or the configuration changed meanwhile.
  void reconcileModelSelection(const std::string& reason);
  void refreshModelStatuses();
  void refreshSttDownloadedState();
  void resyncRuntimesAfterModelChange();
  void selectModel(const std::string& id);
  void setBackendCategory(ModelModality modality, BackendCategory category);
  // False when the endpoint was refused (cleartext http to a host that is not
  // this machine); the configuration is then unchanged.
  bool setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
  void deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion);
  // Prepares a model with progress (a fraction, or none while it cannot be
  // measured) on the main thread; `completion` gets true on success, else
  // false and why (empty when nothing more is known; a cancelled run says
  // nothing). A
  // download of a model whose cancelled download is still winding down starts
  // when that one has returned.
  using DownloadCompletion = std::function<void(bool ok, const std::string& failure)>;
  DownloadID downloadModel(const std::string& id, std::function<void(std::optional<double>)> onProgress,
                           DownloadCompletion completion);
  void cancelDownload(DownloadID download);
  void revealModelsDirectory();
  void openConfigFile();
  // Why the automatic model choice changed a model, for the tray; shown for
  // the next opening of the menu. Empty clears it.
  void setModelNotice(std::string text);
  const std::string& modelNotice() const { return modelNotice_; }
  void modelStatusChanged(FeatureID feature, const ModelStatus& status);
  void sttEngineStatusChanged(SpeechBackend backend, const ModelStatus& status);

  // --- For the shell and tests ---
  bool isEngineRunning() const { return engine_ != nullptr; }
  bool isPolling() const { return pollTimer_ != nullptr; }
  bool isAgentGoalRunning() const { return agentGoal_.has_value(); }
  // Background tasks started and not yet delivered.
  std::size_t pendingBackgroundTasks() const { return tasks_.activeCount(); }
  // The newest reconcile has delivered its probes (applied or dropped them).
  bool isReconcileSettled() const {
    return !modelSelectionReconcileTask_ || modelSelectionReconcileTask_->isDelivered();
  }
  const FeatureHost& featureHost() const { return *featureHost_; }
  SnapOverlay& snapOverlay() { return *overlay_; }
  const std::map<FeatureID, ModelStatus>& modelStatuses() const { return modelStatuses_; }
  const std::map<SpeechBackend, ModelStatus>& sttEngineStatuses() const { return sttEngineStatuses_; }
  const std::set<SpeechBackend>& sttDownloadedBackends() const { return sttDownloadedBackends_; }

  // The text of the inventory alerts and statuses, shared with the panel.
  static constexpr std::string_view inventoryNeedsAgent =
      "Screen inventory needs the Agent feature enabled with screen capture permission.";
  static constexpr std::string_view inventoryEmpty =
      "No screen inventory was produced. Check that the LocateAnything model is downloaded and try again.";

private:
  void perform(const SideEffect& effect);
  void performStartEngine(const Configuration& configuration);
  void performPersist(const Configuration& configuration);
  void performStopEngine();
  void presentKeyStorageProblems();
  void startPolling();
  void stopPolling();
  void syncFeatureHost(const Event& event);
  void scheduleFeatureHostApply();
  void observeScreens();
  void screensChanged();

  // Permissions.
  void requestMissingAIPermissionsIfNeeded();
  void requestPermission(Permission permission);
  std::map<FeatureID, std::set<Permission>> missingPermissionsByFeature() const;
  void openPrivacySettings(Permission permission);

  // Routing.
  std::shared_ptr<WindowSearchControlling> windowSearchRuntime() const;
  std::shared_ptr<AgentControlling> agentRuntime() const;

  // Screen inventory.
  void cancelScreenInventoryWork();
  void presentScreenInventoryFailure(const std::string& text);
  bool confirmScreenInventoryCommand(const ScreenInventoryCommand& command);
  void runScreenInventoryPanelCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot);
  void runPanelCommandNow(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot);

  // Models.
  void startDownload(DownloadID download);
  std::map<std::string, std::optional<double>> runningDownloads() const;
  void openInFileManager(const std::string& method, const std::filesystem::path& path,
                         const std::filesystem::path& fallbackFolder);

  // Runs `job` on the main thread after the current call, unless the
  // coordinator is gone by then.
  void schedule(std::function<void()> job);

  AppStateMachine machine_;
  AppCoordinatorServices services_;
  Executor& mainThread_;
  QPointer<MenuBarController> menu_;
  std::unique_ptr<WindowManagerEngine> engine_;
  std::unique_ptr<QTimer> pollTimer_;
  std::unique_ptr<SnapOverlay> overlay_;
  std::shared_ptr<ScreenInventoryOverlayPresenting> screenInventoryOverlay_;
  std::shared_ptr<ScreenInventoryPanelPresenting> screenInventoryPanel_;
  std::optional<BackgroundTask<std::optional<ScreenInventorySnapshot>>> screenInventoryTask_;
  std::int64_t screenInventoryGeneration_ = 0;
  std::unique_ptr<QObject> screenObserver_;
  std::unique_ptr<FeatureHost> featureHost_;
  bool requestedMicThisLaunch_ = false;
  bool requestedScreenRecordingThisLaunch_ = false;
  std::map<FeatureID, ModelStatus> modelStatuses_;
  std::map<SpeechBackend, ModelStatus> sttEngineStatuses_;
  std::set<SpeechBackend> sttDownloadedBackends_;
  std::set<std::string> vlmDownloadedModels_;
  bool startsAtLoginCached_ = false;
  bool loadedLoginStatus_ = false;

  // The goal in progress: its generation names it, so an aborted goal that
  // finishes later cannot clear the handle of a newer one.
  struct AgentGoal {
    std::uint64_t generation = 0;
    std::shared_ptr<std::stop_source> stop;
  };
  std::optional<AgentGoal> agentGoal_;
  std::uint64_t agentGoalGeneration_ = 0;
  // Every goal thread still running, aborted ones included; joined by shutdown().
  std::map<std::uint64_t, BackgroundTask<std::vector<ActionResult>>> goalTasks_;

  std::optional<BackgroundTask<std::vector<ModelInfo>>> modelSelectionReconcileTask_;
  std::int64_t modelSelectionReconcileGeneration_ = 0;
  // Reconciles asked to stop whose probes are still winding down.
  std::vector<BackgroundTask<std::vector<ModelInfo>>> retiredReconciles_;
  struct Download {
    std::string modelID;
    ModelDownloadPlan plan;
    std::function<void(std::optional<double>)> onProgress;
    DownloadCompletion completion;
    std::unique_ptr<ModelDownloadSession> session;  // none while it waits for an earlier one
    bool cancelled = false;
    std::optional<double> fraction;  // the last progress, for the tray
  };
  std::map<DownloadID, Download> downloads_;
  DownloadID nextDownload_ = 1;

  std::string modelNotice_;
  bool modelNoticeShown_ = false;
  std::optional<Configuration> lastNotifiedConfig_;
  bool reportedSaveFailure_ = false;
  bool savesFailing_ = false;
  // The settings file's own state: a folder in its place, and what the tray
  // and the last notice said about it.
  bool fileUnsavable_ = false;
  bool holdingPersist_ = false;
  ConfigurationNotice configurationNotice_;
  std::string lastConfigurationAlert_;
  std::string lastKeyStorageNotice_;
  BackgroundTaskGroup tasks_;
  // Scheduled jobs and callbacks hold this weakly and do nothing once it is gone.
  std::shared_ptr<AppCoordinator*> self_;
};

}  // namespace orvane
