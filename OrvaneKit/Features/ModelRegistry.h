#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelDescriptor.h"
#include "OrvaneKit/Models/ModelInfo.h"
#include "OrvaneKit/Models/ModelModality.h"

namespace orvane {

// A probe judges one model. It never fails (a problem is a failed status)
// and runs on a thread of the registry's choosing; it should end soon after
// its stop token is requested.
using ModelProbe = std::function<ModelInfo(const ModelDescriptor&, std::stop_token)>;

// The catalogue, one probe per backend category, and the last probe result
// per model id. Every call may come from any thread; the state is guarded by
// one mutex that is never held while a probe runs, so other calls go on
// while a probe waits (a finished probe then stores its result under its id
// whatever changed meanwhile).
class ModelRegistry {
public:
  using Duration = std::chrono::steady_clock::duration;

  explicit ModelRegistry(Duration timeout) : timeout_(timeout) {}
  ModelRegistry(const ModelRegistry&) = delete;
  ModelRegistry& operator=(const ModelRegistry&) = delete;

  // Adds a descriptor, or replaces the one registered under its id while
  // keeping that id's first position. The cache is not touched.
  void registerDescriptor(ModelDescriptor descriptor);
  void registerDescriptors(const std::vector<ModelDescriptor>& descriptors);
  // Empties the catalogue and registers these in order; probes and cached
  // results stay.
  void replaceCatalog(const std::vector<ModelDescriptor>& descriptors);
  // Sets or replaces the probe serving one category.
  void setProbe(ModelProbe probe, BackendCategory category);

  // The registered descriptors in first-registration order.
  std::vector<ModelDescriptor> all() const;
  std::vector<ModelDescriptor> descriptors(ModelModality modality) const;
  std::optional<ModelInfo> cached(std::string_view id) const;

  // Probes one model and caches the result: none for an unknown id (nothing
  // cached); unknown status when no probe serves its category; failed
  // "probe timeout" when the probe does not answer within the timeout.
  // Blocks the calling thread.
  std::optional<ModelInfo> probe(std::string_view id, std::stop_token stop = {});

  // Probes every registered model, one after the other (never two at once),
  // each within its own timeout, in registration order; ids removed before
  // their turn are left out. Ends early when `stop` is requested.
  std::vector<ModelInfo> probeAll(std::stop_token stop = {});

  Duration timeout() const { return timeout_; }

  // Runs `operation` on its own thread and returns its value, or `fallback`
  // when `timeout` (on the monotonic clock) passes first or `outer` is
  // requested. The operation is then asked to stop, and the call returns
  // only once it has ended; a late value is dropped.
  template <typename T>
  static T withTimeout(Duration timeout, T fallback, const std::function<T(std::stop_token)>& operation,
                       std::stop_token outer = {});

private:
  Duration timeout_;
  mutable std::mutex mutex_;
  std::map<std::string, ModelDescriptor, std::less<>> descriptors_;
  std::vector<std::string> order_;
  std::map<BackendCategory, ModelProbe> probes_;
  std::map<std::string, ModelInfo, std::less<>> cache_;
};

template <typename T>
T ModelRegistry::withTimeout(Duration timeout, T fallback, const std::function<T(std::stop_token)>& operation,
                             std::stop_token outer) {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::optional<T> value;
  bool finished = false;
  std::jthread worker([&](std::stop_token stop) {
    std::optional<T> produced;
    try {
      produced = operation(stop);
    } catch (...) {
      // A probe must not throw; one that does counts as not answering.
    }
    {
      std::lock_guard lock(mutex);
      value = std::move(produced);
      finished = true;
    }
    arrived.notify_all();
  });
  std::optional<T> answer;
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, outer, timeout, [&] { return finished; });
    if (finished && value) answer = std::move(value);
  }
  worker.request_stop();
  worker.join();
  return answer ? std::move(*answer) : std::move(fallback);
}

}  // namespace orvane
