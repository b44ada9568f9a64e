#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// How a vision-language model states the points it names, stored by raw name:
//   pixels          pixels of the image it was given
//   normalized1000  a 0…1000 grid over the image
//   unit            fractions 0…1 of the image's width and height
enum class CoordinateConvention { pixels, normalized1000, unit };

std::string_view toString(CoordinateConvention convention);
template <>
std::optional<CoordinateConvention> fromString<CoordinateConvention>(std::string_view text);
template <>
std::span<const CoordinateConvention> allCases<CoordinateConvention>();

// The coordinate space the planner maps a model's points through.
ModelCoordinateSpace space(CoordinateConvention convention);

// One vision-language model the application knows by name, for one job
// (describing windows or planning agent actions).
struct VLMModelSpec {
  std::string repoID;       // hub repository id, "org/name"
  std::string displayName;  // shown to the user
  ModelModality modality = ModelModality::vision;
  std::string adapterID;  // the model adapter family that speaks its format
  std::int64_t approxBytes = 0;
  std::int64_t defaultMaxTokens = 0;
  // The on-device runtime can run it; pickers list it either way.
  bool runtimeSupported = false;
  bool supportsNativeTools = false;
  CoordinateConvention coordinateConvention = CoordinateConvention::pixels;
  std::optional<std::string> describePromptID;
  std::int64_t settleTimeoutMs = 1000;

  // "<modality>:<repoID>": a repository appears at most once per modality.
  std::string id() const;

  // Every key but "describePromptID" is required; that one is left out when absent.
  static std::expected<VLMModelSpec, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const VLMModelSpec&) const = default;
};

// The fixed list of known vision and planner models. Repository ids compare
// exactly: nothing is trimmed, lower-cased or stripped of a revision.
class VLMModelCatalog {
public:
  static constexpr std::string_view describeAdapterID = "vlm.describe";
  static constexpr std::string_view jsonPlannerAdapterID = "planner.json";
  static constexpr std::string_view holoAgentAdapterID = "holo-agent";

  // The eleven entries in catalogue order. Built once; safe from any thread.
  static const std::vector<VLMModelSpec>& known();

  // The repository holding the GGUF build that the llama.cpp runtime loads
  // here in place of a catalogue model; none for a catalogue model without
  // one (the catalogue marks it not runtime-supported) and for an id outside
  // the catalogue (taken as a GGUF repository of its own).
  static std::optional<std::string> linuxBuildSource(std::string_view repoID);

  // The entries of one modality, in catalogue order, supported or not.
  static std::vector<VLMModelSpec> models(ModelModality modality);

  // The first entry with exactly this repository id and modality.
  static std::optional<VLMModelSpec> spec(std::string_view repoID, ModelModality modality);

  // That entry's size, else `fallback`.
  static std::int64_t approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback);

  VLMModelCatalog() = delete;
};

}  // namespace orvane

template <>
struct std::hash<orvane::VLMModelSpec> {
  std::size_t operator()(const orvane::VLMModelSpec& spec) const noexcept;
};
