// The coordinator's model road: selection reconciles, the status tables,
// endpoints, downloads, deletions and the file-manager openers.
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <system_error>

#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvaneKit/Features/FeatureModelResolver.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelRegistry.h"
#include "OrvaneKit/Features/ModelSelection.h"
#include "OrvaneKit/Features/ModelSelectionPolicy.h"
#include "OrvaneKit/Features/RegistryAssembly.h"
#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// Scheme, host and port of a base URL: enough to tell which endpoint was
// refused, without the user info or query a URL may carry (keys live there).
std::string endpointOrigin(const std::string& baseURL) {
  QUrl url(QString::fromStdString(baseURL));
  QString host = url.host();
  // QUrl::host() gives an IPv6 literal without its brackets, and a colon can't occur in any other
  // host. Putting them back keeps the port readable: host ::1 with port 8080 becomes [::1]:8080.
  if (host.contains(':')) host = "[" + host + "]";
  QString origin = url.scheme() + "://" + host;
  // port() is -1 when the URL names none, and then no suffix is added.
  if (url.port() >= 0) origin += ":" + QString::number(url.port());
  return origin.toStdString();
}

}  // namespace

void AppCoordinator::reconcileModelSelection(const std::string& reason) {
  // The number names this run. If a second call comes while run 1 is still probing, the counter is
  // 2 by the time run 1 delivers, so its result is dropped.
  const std::int64_t generation = ++modelSelectionReconcileGeneration_;
  // Copies, so the task thread never reads coordinator state. The baseline is also what the
  // delivery compares against to notice a change made in the meantime.
  const Configuration baseline = machine_.configuration();
  const std::set<FeatureID> registered = featureHost_->registeredFeatures();
  if (modelSelectionReconcileTask_) {
    // Its probes may take their full time-out to notice; they finish aside.
    modelSelectionReconcileTask_->requestStop();
    // The handle moves aside instead of being replaced, so the new run need not wait for the old
    // one to wind down.
    retiredReconciles_.push_back(std::move(*modelSelectionReconcileTask_));
    modelSelectionReconcileTask_.reset();
  }
  std::weak_ptr<AppCoordinator*> weak = self_;
  modelSelectionReconcileTask_.emplace(
      mainThread_,
      [baseline, registered](std::stop_token stop) {
        auto registry = RegistryAssembly::make(baseline, registered);
        return registry->probeAll(stop);
      },
      [weak, generation, baseline, reason](std::vector<ModelInfo> infos) {
        auto self = weak.lock();
        if (!self) return;
        AppCoordinator& coordinator = **self;
        // Checked before anything is applied: a stop request alone doesn't prove that an older run
        // will deliver nothing.
        if (coordinator.modelSelectionReconcileGeneration_ != generation) return;
        // The user changed something while the probes ran: their choice stands.
        if (coordinator.machine_.configuration() != baseline) return;
        Configuration reconciled = ModelSelectionPolicy::reconcile(baseline, infos);
        // Nothing to switch: no event is sent, and any notice already showing stays.
        if (reconciled == baseline) return;
        Log::app().info("model selection reconciled: {}", reason);
        // Sent as ConfigReconciled, not as the ConfigChanged used for user choices, because
        // onConfigurationChosen is meant to follow only the latter.
        coordinator.send(AppStateMachine::ConfigReconciled{reconciled});
        if (auto notice = ModelSelectionPolicy::notice(baseline, reconciled, infos)) {
          coordinator.setModelNotice(*notice);
        }
      });
}

// Takes copies on the main thread, reads the disk on a task thread, and merges back on the main
// thread. The merge uses modelStatuses_ as it stands at delivery, so statuses reported while the
// disk was being read are taken into account.
void AppCoordinator::refreshModelStatuses() {
  const Configuration configuration = machine_.configuration();
  const std::set<FeatureID> registered = featureHost_->registeredFeatures();
  const std::filesystem::path directory = ModelStorage::directory();
  tasks_.start<std::map<FeatureID, ModelStatus>>(
      [configuration, registered, directory](std::stop_token stop) {
        return FeatureModelResolver::diskStatuses(configuration, registered, directory, stop);
      },
      [this](std::map<FeatureID, ModelStatus> disk) {
        // Live downloading and failed states survive the disk's view.
        auto merged = FeatureModelResolver::reconcile(modelStatuses_, disk);
        // An unchanged table skips the render, so repeated refreshes don't redraw the tray for
        // nothing.
        if (merged == modelStatuses_) return;
        modelStatuses_ = std::move(merged);
        render();
      });
}

// Covers the vision models as well as the speech engines: both sets are probed in one background
// task and replaced together.
void AppCoordinator::refreshSttDownloadedState() {
  const std::filesystem::path directory = ModelStorage::directory();
  struct OnDisk {
    std::set<SpeechBackend> speech;
    std::set<std::string> vision;
  };
  // The tray's vision rows: the catalogue's and the configured one.
  std::vector<std::string> visionModels;
  for (const auto& spec : VLMModelCatalog::models(ModelModality::vision)) visionModels.push_back(spec.repoID);
  // The configured model may also be in the catalogue. It is then probed twice, but the result is
  // a set, so it is still listed once.
  visionModels.push_back(machine_.configuration().windowSearch.vlmModel);
  tasks_.start<OnDisk>(
      [directory, visionModels](std::stop_token stop) {
        OnDisk found;
        found.speech =
            downloadedInProcess([&](SpeechBackend backend) { return isModelDownloaded(backend, directory); });
        for (const auto& repoID : visionModels) {
          const auto key = ModelStorage::repoKey(repoID);
          const auto bytes = VLMModelCatalog::approxBytes(repoID, ModelModality::vision, ModelSizeCatalog::defaultVLMBytes);
          // A repository name that yields no key counts as not downloaded. The set stores the
          // repository name, not the key, so lookups use the same name as the configuration.
          if (key && DiskProbe::isDownloaded(*key, bytes, directory, stop)) found.vision.insert(repoID);
        }
        return found;
      },
      [this](OnDisk found) {
        if (found.speech == sttDownloadedBackends_ && found.vision == vlmDownloadedModels_) return;
        sttDownloadedBackends_ = std::move(found.speech);
        vlmDownloadedModels_ = std::move(found.vision);
        render();
      });
}

// Keyed by model, not by download. With download 3 cancelled but still winding down and download 4
// of the same model waiting, the result has one entry, with no fraction yet.
std::map<std::string, std::optional<double>> AppCoordinator::runningDownloads() const {
  std::map<std::string, std::optional<double>> running;
  for (const auto& [download, entry] : downloads_) {
    if (!entry.cancelled) running[entry.modelID] = entry.fraction;
  }
  return running;
}

// For changes to the model files while the configuration stays the same, so no event is sent. The
// feature host is applied at once; the two refreshes finish later in the background and render
// only if something differs.
void AppCoordinator::resyncRuntimesAfterModelChange() {
  featureHost_->apply(machine_.configuration());
  refreshSttDownloadedState();
  refreshModelStatuses();
}

// Edits a copy and sends it as an event, so the change takes the same road as any other setting.
void AppCoordinator::selectModel(const std::string& id) {
  Configuration copy = machine_.configuration();
  ModelSelection::apply(id, copy);
  send(AppStateMachine::ConfigChanged{copy.validated()});
}

void AppCoordinator::setBackendCategory(ModelModality modality, BackendCategory category) {
  Configuration copy = machine_.configuration();
  ModelSelection::applyCategory(category, modality, copy);
  send(AppStateMachine::ConfigChanged{copy.validated()});
}

bool AppCoordinator::setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
  // An empty base URL skips the scheme check and is stored like any other value.
  if (!endpoint.baseURL.empty()) {
    if (auto url = EndpointURL::parse(endpoint.baseURL); url && !APIEndpointConfig::schemeAllowsKey(*url)) {
      Log::app().error("rejected insecure API endpoint (cleartext http to a non-loopback host): {}",
                       endpointOrigin(endpoint.baseURL));
      return false;
    }
  }
  Configuration copy = machine_.configuration();
  switch (modality) {
    case ModelModality::speechToText: copy.speechToText.api = endpoint; break;
    case ModelModality::vision: copy.windowSearch.api = endpoint; break;
    case ModelModality::planner: copy.agent.vlmPlanner.api = endpoint; break;
    // Grounding has no endpoint to store here: the copy goes out without an edit and the call
    // returns true.
    case ModelModality::grounding: break;
  }
  send(AppStateMachine::ConfigChanged{copy.validated()});
  return true;
}

void AppCoordinator::deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion) {
  std::optional<std::string> key;
  for (const auto& descriptor : ModelCatalog::descriptors(machine_.configuration())) {
    if (descriptor.id != id) continue;
    key = descriptor.diskKey;
    break;
  }
  // Without a disk key there is nothing to remove. The completion then runs before this call
  // returns, with a default result; otherwise it runs later, from the delivery.
  if (!key || key->empty()) {
    if (completion) completion({});
    return;
  }
  const std::filesystem::path directory = ModelStorage::directory();
  tasks_.start<ModelDeletion::Result>(
      [key = *key, directory](std::stop_token stop) { return ModelDeletion::remove(key, directory, stop); },
      [this, completion = std::move(completion)](ModelDeletion::Result result) {
        // Runs whatever the result says, and before the completion, so the caller hears back once
        // the feature host has been applied again.
        resyncRuntimesAfterModelChange();
        if (completion) completion(result);
      });
}

AppCoordinator::DownloadID AppCoordinator::downloadModel(const std::string& id,
                                                         std::function<void(std::optional<double>)> onProgress,
                                                         DownloadCompletion completion) {
  auto plan =
      ModelDownloadCatalog::prepare(id, machine_.configuration(), services_.transportFactory, services_.transcriberFactory);
  if (!plan) {
    if (completion) completion(false, "nothing is known to download it from");
    // Real downloads count from 1, so 0 names none, and passing it to cancelDownload() does
    // nothing. The completion has already run by now.
    return 0;
  }
  const DownloadID download = nextDownload_++;
  // The tray shows the progress too.
  std::weak_ptr<AppCoordinator*> weak = self_;
  auto progress = [weak, download, onProgress = std::move(onProgress)](std::optional<double> fraction) {
    // The caller gets every report, including those without a fraction; the checks below only
    // limit what reaches the tray.
    if (onProgress) onProgress(fraction);
    auto self = weak.lock();
    if (!self) return;
    auto found = (*self)->downloads_.find(download);
    // A report without a fraction keeps the last known one. The reports 0.4, none, 0.4, 0.5 render
    // twice: at the first 0.4 and at 0.5.
    if (found == (*self)->downloads_.end() || !fraction || found->second.fraction == fraction) return;
    found->second.fraction = fraction;
    (*self)->render();
  };
  // The entry must be in the map before startDownload(), which finds it by its number.
  downloads_.emplace(download, Download{id, std::move(*plan), std::move(progress), std::move(completion), nullptr,
                                        false, std::nullopt});
  startDownload(download);
  render();
  return download;
}

// May be called again for the same download: an entry that is gone or already has a session is
// left alone. It is called for a new download and again when an earlier one of the same model has
// finished.
void AppCoordinator::startDownload(DownloadID download) {
  auto found = downloads_.find(download);
  if (found == downloads_.end() || found->second.session) return;
  // Two preparations of one model would write the same files: a cancelled
  // one still winding down goes first.
  for (const auto& [other, entry] : downloads_) {
    // Only an entry with a session blocks, so two waiting downloads can't hold each other up. The
    // waiting one stays in the map without a session.
    if (other != download && entry.modelID == found->second.modelID && entry.session) return;
  }
  Download& entry = found->second;
  // Cancelled while it waited, so no session will ever report for it. The completion is moved out
  // first, because erasing the entry destroys it, and it runs last, when the map is already up to
  // date.
  if (entry.cancelled) {
    auto completion = std::move(entry.completion);
    downloads_.erase(found);
    if (completion) completion(false, "");
    return;
  }
  std::weak_ptr<AppCoordinator*> weak = self_;
  entry.session = std::make_unique<ModelDownloadSession>(
      mainThread_,
      ModelDownloadSession::Parameters{.expectedDeltaBytes = entry.plan.expectedBytes,
                                       .dirGrowthObservable = entry.plan.dirGrowthObservable,
                                       .stallTimeout = services_.downloadStallTimeout},
      entry.plan.prepare, entry.onProgress, [weak, download](bool ok, const std::string& failure) {
        auto self = weak.lock();
        if (!self) return;
        AppCoordinator& coordinator = **self;
        // Looked up again by number, as the entry may have gone or the map changed since the
        // session began.
        auto found = coordinator.downloads_.find(download);
        if (found == coordinator.downloads_.end()) return;
        const std::string modelID = found->second.modelID;
        auto completion = std::move(found->second.completion);
        // Erasing also drops the session, which would otherwise still block the waiting downloads
        // below. The model's name and the completion were taken out beforehand for this reason.
        coordinator.downloads_.erase(found);
        // Only a success calls for the runtimes and status tables to look at the disk again.
        if (ok) coordinator.resyncRuntimesAfterModelChange();
        if (completion) completion(ok, failure);
        coordinator.render();
        // A download of the same model that waited for this one may start now.
        std::vector<DownloadID> waiting;
        // Numbers are collected first, because startDownload() can erase entries and would upset a
        // loop over the map itself.
        for (const auto& [other, entry] : coordinator.downloads_) {
          if (entry.modelID == modelID && !entry.session) waiting.push_back(other);
        }
        // With 5 cancelled and 6 and 7 waiting, 5 is reported and erased, 6 gets a session, and 7
        // finds 6 running and waits on.
        for (auto other : waiting) coordinator.startDownload(other);
      });
}

void AppCoordinator::cancelDownload(DownloadID download) {
  auto found = downloads_.find(download);
  if (found == downloads_.end()) return;
  // Only marks the entry; it leaves the map when its session reports back. One still waiting has
  // no session, and startDownload() reads the mark when its turn comes.
  found->second.cancelled = true;
  if (found->second.session) found->second.session->cancel();
  render();
}

void AppCoordinator::openInFileManager(const std::string& method, const std::filesystem::path& path,
                                       const std::filesystem::path& fallbackFolder) {
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
  QDBusInterface fileManager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
  if (fileManager.isValid()) {
    QDBusReply<void> reply = fileManager.call(QString::fromStdString(method), QStringList{uri}, QString());
    // A call that fails falls through to the default opener, just as a missing service does.
    if (reply.isValid()) return;
  }
  // No file manager service on the bus: the desktop's default opener.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fallbackFolder.string())));
}

void AppCoordinator::revealModelsDirectory() {
  const auto directory = ModelStorage::directory();
  std::error_code ignored;
  // Creates the folder so there is something to open before the first download. A failure is
  // ignored and the opener is tried anyway.
  std::filesystem::create_directories(directory, ignored);
  openInFileManager("ShowFolders", directory, directory);
}

void AppCoordinator::openConfigFile() {
  const auto file = services_.configurationFile.empty() ? FileConfigurationStore::defaultFileURL()
                                                        : services_.configurationFile;
  std::error_code error;
  // The overload with an error code doesn't throw; if the check itself fails it returns false, and
  // the save below is tried.
  if (!std::filesystem::exists(file, error)) {
    // Something to show: the stored (or default) configuration, written once.
    (void)services_.store->save(services_.store->load());
  }
  // The file manager is asked to show the file itself; the fallback opens the folder that holds
  // it.
  openInFileManager("ShowItems", file, file.parent_path());
}

// Takes live reports from a feature; a later refreshModelStatuses() merges the disk's view into
// this same table.
void AppCoordinator::modelStatusChanged(FeatureID feature, const ModelStatus& status) {
  modelStatuses_.insert_or_assign(feature, status);
  render();
}

// Kept per speech engine in a table of its own, which the disk refreshes above don't touch.
void AppCoordinator::sttEngineStatusChanged(SpeechBackend backend, const ModelStatus& status) {
  sttEngineStatuses_.insert_or_assign(backend, status);
  render();
}

}  // namespace orvane
