#include "OrvaneApp/ModelManager/ModelDownloadCatalog.h"

#include "OrvaneKit/Features/DownloadFailureNote.h"
#include "OrvaneKit/Features/GroundingModelDownloader.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"

namespace orvane {
namespace {

// Bytes each on-device speech engine's download adds.
std::optional<std::int64_t> speechModelBytes(SpeechBackend backend) {
  if (auto set = ModelSizeCatalog::speechModelSet(backend)) return set->bytes;
  return std::nullopt;
}

// A local transport for `repoID`, made when the preparation runs, prepared.
ModelDownloadPlan transportPlan(const std::string& repoID, ModelModality modality,
                                const InferenceTransportFactory& transportFactory) {
  return ModelDownloadPlan{
      .prepare =
          [repoID, transportFactory](std::stop_token stop) {
            auto transport = transportFactory ? transportFactory(repoID) : nullptr;
            if (!transport) return false;
            return transport->prepare(stop);
          },
      .expectedBytes = VLMModelCatalog::approxBytes(repoID, modality, ModelDownloadCatalog::fallbackModelBytes),
      .dirGrowthObservable = true,
  };
}

}  // namespace

std::optional<ModelDownloadPlan> ModelDownloadCatalog::prepare(const std::string& modelID,
                                                               const Configuration& config,
                                                               const InferenceTransportFactory& transportFactory,
                                                               const TranscriberFactory& transcriberFactory) {
  // 1. An on-device speech engine, when there is a factory to make it.
  if (auto backend = speechBackendFromModelID(modelID); backend && sttDiskKey(*backend) && transcriberFactory) {
    if (auto bytes = speechModelBytes(*backend)) {
      std::shared_ptr<Transcribing> engine = transcriberFactory(*backend, APIEndpointConfig{});
      return ModelDownloadPlan{
          .prepare =
              [engine](std::stop_token stop) {
                if (!engine) return false;
                if (engine->prepare(stop)) return true;
                // A set that is on disk but will not load (damaged, cut short)
                // is told only by the engine; a fetch that failed has already
                // left its own reason.
                if (!stop.stop_requested() && DownloadFailureNote::peek().empty()) {
                  if (auto why = engine->prepareFailure()) DownloadFailureNote::set(*why);
                }
                return false;
              },
          .expectedBytes = *bytes,
          .dirGrowthObservable = true,
      };
    }
  }
  // 2. A planner by repository (possibly empty).
  if (auto repoID = ModelCatalog::plannerRepoID(modelID)) {
    return transportPlan(*repoID, ModelModality::planner, transportFactory);
  }
  // 3. A grounding model the runtime supports. Its downloader fetches whole
  //    files outside the hub cache's growth, so progress is not measured.
  if (auto groundingID = GroundingModelCatalog::idFromModelID(modelID)) {
    if (auto spec = GroundingModelCatalog::spec(*groundingID); spec && spec->runtimeSupported) {
      return ModelDownloadPlan{
          .prepare =
              [id = *groundingID](std::stop_token stop) {
                return GroundingModelDownloader::prepare(id, ModelStorage::directory(), stop);
              },
          .expectedBytes = spec->approxBytes,
          .dirGrowthObservable = false,
      };
    }
  }
  // 4. and 5. The selected on-device vision or planner model, read now.
  if (modelID == "vlm.mlx") return transportPlan(config.windowSearch.vlmModel, ModelModality::vision, transportFactory);
  if (modelID == "planner.mlx") {
    return transportPlan(config.agent.vlmPlanner.modelID, ModelModality::planner, transportFactory);
  }
  return std::nullopt;
}

}  // namespace orvane
