#include "OrvaneApp/ModelManager/ModelDownloadSession.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "OrvaneKit/Features/DownloadFailureNote.h"
#include "OrvaneKit/Features/DownloadProgress.h"
#include "OrvaneKit/Features/ModelStorage.h"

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

// Sleeps for `interval` unless the run is stopped first; false when stopped.
bool pause(std::chrono::milliseconds interval, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, stop, interval, [] { return false; });
  return !stop.stop_requested();
}

void monitor(ModelDownloadSession::State& state, std::stop_token stop) {
  lowerPriority();
  // Wall-clock time, as the stall limit is about what the user waits.
  const auto start = std::chrono::system_clock::now();
  std::int64_t lastSize = state.baseline;
  bool growthSeen = false;
  while (pause(ModelDownloadSession::reportInterval, stop)) {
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
    const bool result = prepare && prepare(state->preparationStop.get_token());
    std::string failure;
    if (!result && state->stalled) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state->parameters.stallTimeout).count();
      failure = "no data for " + std::to_string(seconds) + " s";
    } else if (!result && !state->preparationStop.stop_requested()) {
      failure = DownloadFailureNote::take();
    }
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
