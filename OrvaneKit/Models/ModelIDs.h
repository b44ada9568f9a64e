#pragma once

#include <string_view>

namespace orvane {

// The ids by which models are named. Ids are compared exactly (letter case
// counts); the model catalogue mints them, and selection, the model manager,
// downloads, deletions and URL commands read them.
namespace model_ids {

// "stt." + a speech backend's raw value names one local speech engine.
inline constexpr std::string_view speechPrefix = "stt.";
// The speech endpoint, local or remote.
inline constexpr std::string_view speechAPI = "stt.api";

// Window search with text recognition only.
inline constexpr std::string_view visionOCROnly = "vlm.ocrOnly";
// The on-device vision model configured for window search.
inline constexpr std::string_view visionMLX = "vlm.mlx";
// The window-search endpoint.
inline constexpr std::string_view visionAPI = "vlm.api";

// "planner.mlx:" + repository id names one on-device planner model.
inline constexpr std::string_view plannerMLXPrefix = "planner.mlx:";
// The on-device planner backend without naming a model; understood by the
// selection, never minted by the catalogue.
inline constexpr std::string_view plannerMLX = "planner.mlx";
// The planner endpoint.
inline constexpr std::string_view plannerAPI = "planner.api";

// The planner model locates targets itself.
inline constexpr std::string_view groundingPlannerVLM = "grounding.plannerVLM";
// "grounding.locateanything:" + grounding model id names one detection model.
inline constexpr std::string_view groundingLocateAnythingPrefix = "grounding.locateanything:";

}  // namespace model_ids
}  // namespace orvane
