#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

// How one model is brought onto the disk: a preparation that asks the
// component which will use the model to make it ready (the speech engine, the
// local inference transport, the grounding-model downloader), the bytes the
// download should add to the models directory, and whether that directory
// grows as the download goes (so its growth measures progress).
struct ModelDownloadPlan {
  // Blocks until the model is ready (true) or cannot be made ready; gives up
  // soon after `stop` is triggered. Any thread; holds only values.
  std::function<bool(std::stop_token)> prepare;
  std::int64_t expectedBytes = 0;
  bool dirGrowthObservable = false;
};

struct ModelDownloadCatalog {
  ModelDownloadCatalog() = delete;

  // Size assumed for an on-device model the catalogues do not know.
  static constexpr std::int64_t fallbackModelBytes = 3'500'000'000;

  // The plan for `modelID`, or nothing when it names nothing downloadable. The
  // configuration is read now (the window-search and planner model of "vlm.mlx"
  // and "planner.mlx"); a speech engine is made now, a transport only when the
  // preparation runs. Main thread.
  static std::optional<ModelDownloadPlan> prepare(const std::string& modelID, const Configuration& config,
                                                  const InferenceTransportFactory& transportFactory,
                                                  const TranscriberFactory& transcriberFactory);
};

}  // namespace orvane
