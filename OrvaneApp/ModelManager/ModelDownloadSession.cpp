#include "OrvaneApp/ModelManager/ModelDownloadSession.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "OrvaneKit/Features/DownloadFailureNote.h"
#include "OrvaneKit/Features/DownloadProgress.h"
#include "OrvaneKit/Features/ModelFileDownload.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/Clock.h"

namespace orvane {

struct ModelDownloadSession::State {
  Executor* mainThread = nullptr;
  Parameters parameters;
  Progress onProgress;
  std::int64_t baseline = 0;
  std::stop_source preparationStop;
  std::stop_source monitorStop;
  std::atomic<bool> finished{false};
  std::atomic<bool> stalled{false};
};

namespace {

// Downloads are background work: the interface and the window engine come first.
void lowerPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

// Hands one report to the main thread and waits until it has been handled, or
// until the run is stopped.
void report(ModelDownloadSession::State& state, std::optional<double> fraction, std::stop_token stop) {
  struct Handled {
    std::mutex mutex;
    std::condition_variable_any done;
    bool handled = false;
  };
  auto handled = std::make_shared<Handled>();
  state.mainThread->post([handled, onProgress = state.onProgress, fraction] {
    if (onProgress) onProgress(fraction);
    {
      std::lock_guard lock(handled->mutex);
      handled->handled = true;
    }
    handled->done.notify_all();
  });
  std::unique_lock lock(handled->mutex);
  handled->done.wait(lock, stop, [&] { return handled->handled; });
}

namespace fs = std::filesystem;

// Everything below `root`, without following links.
std::set<fs::path> contents(const fs::path& root) {
  std::set<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) found.insert(it->path());
  return found;
}

// What a failed preparation leaves in the models folder goes: the folders it
// made and left empty, and, when the disk filled up, the files it wrote too
// (a half-fetched model set only takes the room another download needs).
// What was there before stays, and so do the temporary files of downloads
// still running elsewhere.
void removeLeftovers(const fs::path& root, const std::set<fs::path>& before, bool filesToo) {
  std::vector<fs::path> folders;
  for (const fs::path& path : contents(root)) {
    if (before.contains(path)) continue;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) continue;
    if (fs::is_directory(status)) {
      folders.push_back(path);
    } else if (filesToo && !path.filename().string().ends_with(ModelFileDownload::temporarySuffix)) {
      fs::remove(path, error);
    }
  }
  // Deepest first; a folder that still holds something is kept.
  std::ranges::sort(folders, [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) fs::remove(folder, error);
  }
}

void monitor(ModelDownloadSession::State& state, std::stop_token stop) {
  lowerPriority();
  // Wall-clock time, as the stall limit is about what the user waits.
  const auto start = std::chrono::system_clock::now();
  std::int64_t lastSize = state.baseline;
  bool growthSeen = false;
  while (Clock::system().sleepFor(ModelDownloadSession::reportInterval, stop)) {
    if (!state.parameters.dirGrowthObservable) {
      report(state, std::nullopt, stop);
      continue;
    }
    const std::int64_t size = ModelStorage::directorySizeBytes();
    if (size > lastSize) {
      lastSize = size;
      growthSeen = true;
    }
    // From the size just read, so a shrunk directory reads as 0.
    report(state, DownloadProgress::fraction(state.baseline, size, state.parameters.expectedDeltaBytes), stop);
    // Only a run that never wrote anything stalls: after its download a model
    // may load for minutes without writing, and the downloaders keep their
    // own limits for a transfer that stops.
    if (!growthSeen && std::chrono::system_clock::now() - start > state.parameters.stallTimeout) {
      state.stalled = true;
      state.preparationStop.request_stop();
      return;
    }
  }
}

}  // namespace

ModelDownloadSession::ModelDownloadSession(Executor& mainThread, Parameters parameters, Prepare prepare,
                                           Progress onProgress, Completion completion)
    : state_(std::make_shared<State>()) {
  state_->mainThread = &mainThread;
  state_->parameters = parameters;
  state_->onProgress = std::move(onProgress);
  if (state_->onProgress) state_->onProgress(std::nullopt);
  state_->baseline = ModelStorage::directorySizeBytes();

  preparation_ = std::jthread([state = state_, prepare = std::move(prepare),
                               completion = std::move(completion)](std::stop_token) {
    std::jthread watcher([state](std::stop_token) { monitor(*state, state->monitorStop.get_token()); });
    lowerPriority();
    DownloadFailureNote::clear();
    const fs::path root = ModelStorage::directory();
    const std::set<fs::path> before = contents(root);
    const bool result = prepare && prepare(state->preparationStop.get_token());
    std::string failure;
    if (!result && state->stalled) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state->parameters.stallTimeout).count();
      failure = "no data for " + std::to_string(seconds) + " s";
    } else if (!result && !state->preparationStop.stop_requested()) {
      failure = DownloadFailureNote::take();
    }
    if (!result) removeLeftovers(root, before, DownloadFailureNote::isDiskFull(failure));
    state->monitorStop.request_stop();
    watcher.join();
    state->finished = true;
    state->mainThread->post([completion, result, failure = std::move(failure)] {
      if (completion) completion(result, failure);
    });
  });
}

ModelDownloadSession::~ModelDownloadSession() {
  cancel();
  if (preparation_.joinable()) preparation_.join();
}

void ModelDownloadSession::cancel() {
  state_->preparationStop.request_stop();
  state_->monitorStop.request_stop();
}

bool ModelDownloadSession::isFinished() const { return state_->finished; }

}  // namespace orvane
