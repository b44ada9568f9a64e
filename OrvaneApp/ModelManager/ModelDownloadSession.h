#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// Runs one model preparation in the background and reports its progress,
// measured as growth of the models directory against the bytes the download
// should add, about once a second. A preparation whose directory has not grown
// at all within the stall limit is asked to stop.
//
// A preparation that fails leaves no empty folder behind in the models
// directory, and one that ran out of disk space none of the files it wrote.
//
// The preparation and the monitor each have a thread of their own at a lower
// scheduling priority. The main thread only starts a run, receives its reports
// and its completion, and may cancel it; it never waits for the monitor, which
// waits for each of its reports to be handled on the main thread instead.
class ModelDownloadSession {
public:
  static constexpr std::chrono::seconds defaultStallTimeout{180};
  static constexpr std::chrono::seconds reportInterval{1};

  // A fraction 0…1, or none while progress cannot be measured. Main thread.
  using Progress = std::function<void(std::optional<double>)>;
  // The preparation's result, on the main thread, after both threads ended:
  // true, or false and why ("no data for 180 s", the downloader's reason, or
  // empty when cancelled or nothing more is known).
  using Completion = std::function<void(bool ok, const std::string& failure)>;
  using Prepare = std::function<bool(std::stop_token)>;

  struct Parameters {
    std::int64_t expectedDeltaBytes = 0;  // below 1: no size expected, reports are none
    bool dirGrowthObservable = true;      // false: every report is none and nothing stalls
    std::chrono::milliseconds stallTimeout = defaultStallTimeout;
  };

  // Reports none at once, reads the baseline size and starts both threads.
  // Main thread; `mainThread` must outlive the run.
  ModelDownloadSession(Executor& mainThread, Parameters parameters, Prepare prepare, Progress onProgress,
                       Completion completion);
  // Cancels and waits until the preparation has returned.
  ~ModelDownloadSession();
  ModelDownloadSession(const ModelDownloadSession&) = delete;
  ModelDownloadSession& operator=(const ModelDownloadSession&) = delete;

  // Asks the preparation and the monitor to stop; never blocks. The completion
  // still comes, once the preparation has returned.
  void cancel();

  // The run has ended: the preparation returned and the monitor stopped.
  bool isFinished() const;

  struct State;

private:
  std::shared_ptr<State> state_;
  std::jthread preparation_;
};

}  // namespace orvane
