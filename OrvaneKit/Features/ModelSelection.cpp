/*
 * Turns a model id, or a category paired with a modality, into writes on the speech, window-search
 * and planner settings of the caller's configuration. Ids are matched one rule at a time, and an
 * API id gets its local or remote form from the endpoint already stored in that configuration, so
 * the endpoint must be set before the id is applied. Categories go through one switch per modality
 * instead and never look at the endpoint. Both calls edit in place and return nothing, so an
 * ignored request shows only as unchanged fields.
 */
#include "OrvaneKit/Features/ModelSelection.h"

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelIDs.h"

namespace orvane {
namespace {

// The endpoint's host decides between the two API categories.
bool endpointIsLocal(const APIEndpointConfig& api) {
  return ModelCatalog::inferAPICategory(api) == BackendCategory::localAPI;
}

}  // namespace

void ModelSelection::apply(std::string_view id, Configuration& config) {
  auto& speech = config.speechToText;
  auto& search = config.windowSearch;
  auto& planner = config.agent.vlmPlanner;

  // The first rule that fits decides; no other field is touched.
  if (id == model_ids::speechAPI) {
    // Tested before the prefix rule, so this exact id is resolved through the endpoint and its
    // remainder is never parsed as an engine name.
    speech.backend = endpointIsLocal(speech.api) ? SpeechBackend::localAPI : SpeechBackend::remoteAPI;
    return;
  }
  if (id.starts_with(model_ids::speechPrefix)) {
    // The text after the prefix must parse as a SpeechBackend; if it does not, the current engine
    // stays and the return below still ends the search.
    if (auto backend = fromString<SpeechBackend>(id.substr(model_ids::speechPrefix.size()))) speech.backend = *backend;
    return;
  }
  if (auto repoID = ModelCatalog::plannerRepoID(id)) {
    planner.backend = PlannerBackend::mlx;
    planner.modelID = std::move(*repoID);
    return;
  }
  if (auto groundingID = GroundingModelCatalog::idFromModelID(id)) {
    // A recognised detection model that has no spec or cannot run here writes nothing, not even
    // the grounded flag, and does not fall through to the rules below.
    if (auto spec = GroundingModelCatalog::spec(*groundingID); spec && spec->runtimeSupported) {
      planner.grounded = true;
      planner.groundingBackend = GroundingBackend::locateAnything;
      planner.groundingModelID = std::move(*groundingID);
    }
    return;
  }
  if (id == model_ids::visionOCROnly) {
    search.describeBackend = DescribeBackend::ocrOnly;
  } else if (id == model_ids::visionMLX) {
    search.describeBackend = DescribeBackend::onDeviceVLM;
  } else if (id == model_ids::visionAPI) {
    search.describeBackend = endpointIsLocal(search.api) ? DescribeBackend::localAPI : DescribeBackend::remoteAPI;
  } else if (id == model_ids::plannerMLX) {
    // Switches the backend only; modelID keeps its earlier value, unlike the repository rule
    // above, which sets both.
    planner.backend = PlannerBackend::mlx;
  } else if (id == model_ids::plannerAPI) {
    planner.backend = endpointIsLocal(planner.api) ? PlannerBackend::localAPI : PlannerBackend::remoteAPI;
  } else if (id == model_ids::groundingPlannerVLM) {
    planner.grounded = true;
    planner.groundingBackend = GroundingBackend::plannerVLM;
  }
}

void ModelSelection::applyCategory(BackendCategory category, ModelModality modality, Configuration& config) {
  using C = BackendCategory;
  switch (modality) {
    case ModelModality::speechToText: {
      auto& backend = config.speechToText.backend;
      switch (category) {
        case C::system: backend = SpeechBackend::appleSpeechAnalyzer; break;
        case C::coreML:
          // Keep an on-device engine the user already picked.
          if (backend != SpeechBackend::whisperKit && backend != SpeechBackend::fluidAudio &&
              backend != SpeechBackend::nemotron) {
            // Reached from the system recogniser or an API backend: remoteAPI becomes whisperKit,
            // while nemotron would have stayed nemotron.
            backend = SpeechBackend::whisperKit;
          }
          break;
        case C::localAPI: backend = SpeechBackend::localAPI; break;
        case C::remoteAPI: backend = SpeechBackend::remoteAPI; break;
        case C::mlx:
        case C::native: break;
      }
      return;
    }
    case ModelModality::vision: {
      auto& backend = config.windowSearch.describeBackend;
      switch (category) {
        case C::system: backend = DescribeBackend::ocrOnly; break;
        case C::mlx: backend = DescribeBackend::onDeviceVLM; break;
        case C::localAPI: backend = DescribeBackend::localAPI; break;
        case C::remoteAPI: backend = DescribeBackend::remoteAPI; break;
        case C::coreML:
        case C::native: break;
      }
      return;
    }
    case ModelModality::planner: {
      auto& backend = config.agent.vlmPlanner.backend;
      switch (category) {
        case C::mlx: backend = PlannerBackend::mlx; break;
        case C::localAPI: backend = PlannerBackend::localAPI; break;
        case C::remoteAPI: backend = PlannerBackend::remoteAPI; break;
        case C::system:
        case C::coreML:
        case C::native: break;
      }
      return;
    }
    case ModelModality::grounding: {
      auto& planner = config.agent.vlmPlanner;
      // Set before the category is looked at, so mlx, for example, turns grounding on but leaves
      // its backend and model id as they were.
      planner.grounded = true;
      if (category == C::system) {
        planner.groundingBackend = GroundingBackend::plannerVLM;
      } else if (category == C::native) {
        // The first native entry in catalogue order wins. If there is none, the loop ends without
        // a write and the previous grounding backend remains.
        for (const auto& spec : GroundingModelCatalog::supported()) {
          if (spec.runtime != C::native) continue;
          planner.groundingBackend = GroundingBackend::locateAnything;
          planner.groundingModelID = spec.id;
          break;
        }
      }
      return;
    }
  }
}

// Each list holds exactly the categories for which applyCategory has an assigning case under that
// modality; change the two together, or a category offered here would have no effect when chosen.
std::vector<BackendCategory> ModelSelection::availableCategories(ModelModality modality) {
  using C = BackendCategory;
  switch (modality) {
    case ModelModality::speechToText: return {C::system, C::coreML, C::localAPI, C::remoteAPI};
    case ModelModality::vision: return {C::system, C::mlx, C::localAPI, C::remoteAPI};
    case ModelModality::planner: return {C::mlx, C::localAPI, C::remoteAPI};
    case ModelModality::grounding: return {C::system, C::native};
  }
  return {};
}

}  // namespace orvane
