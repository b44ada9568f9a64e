/*
 * Holds the table of known vision-language models and answers lookups by repository and modality.
 * The table is built on first use and passed once through a filter that clears runtimeSupported
 * where no GGUF build is known; the lookups of specs and sizes then read that finished list. A
 * repository can appear once per modality, so only the two together identify an entry. Specs can
 * also be written to JSON, read back and hashed.
 */
#include "OrvaneKit/Models/VLMModelCatalog.h"

#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

namespace jf = json_fields;

// fromString accepts only conventions listed here, and allCases hands out a view of this array. A
// new convention needs a place here and a case in both toString and space.
constexpr std::array coordinateConventions = {
    CoordinateConvention::pixels,
    CoordinateConvention::normalized1000,
    CoordinateConvention::unit,
};

// Builds one table row. The two flags stand side by side, runtimeSupported before nativeTools, and
// swapping them would still compile. Rows that name no describe prompt get none, and each row gets
// the same settle timeout.
VLMModelSpec entry(std::string repoID, std::string displayName, ModelModality modality, std::string_view adapterID,
                   std::int64_t approxBytes, std::int64_t maxTokens, bool runtimeSupported, bool nativeTools,
                   CoordinateConvention convention, std::optional<std::string> describePromptID = std::nullopt) {
  return VLMModelSpec{
      .repoID = std::move(repoID),
      .displayName = std::move(displayName),
      .modality = modality,
      .adapterID = std::string(adapterID),
      .approxBytes = approxBytes,
      .defaultMaxTokens = maxTokens,
      .runtimeSupported = runtimeSupported,
      .supportsNativeTools = nativeTools,
      .coordinateConvention = convention,
      .describePromptID = std::move(describePromptID),
      .settleTimeoutMs = 1000,
  };
}

// Catalogue id → the repository of its GGUF build. Both sources hold a
// vision projector and the language model in several quantisations.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> linuxBuilds{{
    {"lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen/Qwen3-VL-4B-Instruct-GGUF"},
    {"mlx-community/LFM2-VL-450M-8bit", "LiquidAI/LFM2-VL-450M-GGUF"},
}};

// Matches the whole id, letter case included. The returned view points into constant data, so it
// stays valid after the call.
std::optional<std::string_view> linuxBuildOf(std::string_view repoID) {
  for (const auto& [id, source] : linuxBuilds) {
    if (id == repoID) return source;
  }
  return std::nullopt;
}

// Only a model whose GGUF build is known can be loaded here.
std::vector<VLMModelSpec> runnableHere(std::vector<VLMModelSpec> specs) {
  // The filter can clear the flag but never set it. "mlx-community/gemma-4-e2b-it-4bit" is marked
  // true in the table but has no build listed, so it ends up false. Qwen3-VL 4B has both and stays
  // true.
  for (auto& spec : specs) spec.runtimeSupported = spec.runtimeSupported && linuxBuildOf(spec.repoID).has_value();
  return specs;
}

// The order of the rows is the order in which models returns them. Two repositories appear twice,
// once per job, with different settings: Qwen3-VL 4B has 256 tokens and pixels for vision, but 768
// tokens and normalized1000 for planning. Each pair of repository and modality must stay unique,
// because lookups stop at the first match.
std::vector<VLMModelSpec> makeCatalogue() {
  using C = CoordinateConvention;
  constexpr auto vision = ModelModality::vision;
  constexpr auto planner = ModelModality::planner;
  constexpr auto describe = VLMModelCatalog::describeAdapterID;
  constexpr auto json = VLMModelCatalog::jsonPlannerAdapterID;
  return {
      entry("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (llama.cpp GGUF)", vision,
            describe, 4100000000, 256, true, false, C::pixels),
      entry("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (llama.cpp GGUF)", planner,
            json, 4100000000, 768, true, true, C::normalized1000),
      entry("mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit)", planner, json, 16081487838, 768, true,
            true, C::normalized1000),
      entry("LiquidAI/LFM2.5-VL-450M-MLX-6bit", "LFM2.5-VL 450M (6-bit)", vision, describe, 466728348, 256,
            false, false, C::pixels),
      entry("mlx-community/LFM2.5-VL-1.6B-4bit", "LFM2.5-VL 1.6B (4-bit)", vision, describe, 1490000000, 256,
            true, false, C::pixels),
      entry("mlx-community/LFM2-VL-450M-8bit", "LFM2-VL 450M (llama.cpp GGUF)", vision, describe, 564495154,
            256, true, false, C::pixels, "describe.concise"),
      entry("mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit)", vision, describe, 16081487838, 256, true,
            false, C::pixels),
      entry("mlx-community/gemma-4-12B-4bit", "Gemma 4 12B (4-bit)", vision, describe, 11020120620, 256, false,
            false, C::pixels),
      entry("mlx-community/gemma-4-e2b-it-4bit", "Gemma 4 E2B (4-bit)", vision, describe, 3580000000, 256, true,
            false, C::pixels),
      entry("mlx-community/gemma-4-e4b-it-4bit", "Gemma 4 E4B (4-bit)", vision, describe, 5220000000, 256, true,
            false, C::pixels),
      entry("Hcompany/Holo-3.1-4B", "Holo 3.1 4B (GUI agent)", planner, VLMModelCatalog::holoAgentAdapterID,
            11120000000, 512, false, false, C::unit),
  };
}

}  // namespace

// These names are also the ones written to JSON, so renaming one makes specs stored under the old
// name fail to decode.
std::string_view toString(CoordinateConvention convention) {
  switch (convention) {
    case CoordinateConvention::pixels: return "pixels";
    case CoordinateConvention::normalized1000: return "normalized1000";
    case CoordinateConvention::unit: return "unit";
  }
  return "pixels";
}

template <>
std::optional<CoordinateConvention> fromString<CoordinateConvention>(std::string_view text) {
  for (auto convention : coordinateConventions) {
    if (toString(convention) == text) return convention;
  }
  return std::nullopt;
}

template <>
std::span<const CoordinateConvention> allCases<CoordinateConvention>() {
  return coordinateConventions;
}

// Gives the coordinate space in which a model's answers are to be read. normalized1000 is
// expressed as an image of 1000 by 1000 pixels, so an x of 500 lies halfway across whatever the
// real width is.
ModelCoordinateSpace space(CoordinateConvention convention) {
  switch (convention) {
    case CoordinateConvention::pixels: return ModelCoordinateSpace::imagePixels();
    case CoordinateConvention::normalized1000: return ModelCoordinateSpace::downsampledPixels(Size{1000, 1000});
    case CoordinateConvention::unit: return ModelCoordinateSpace::normalizedUnit();
  }
  return ModelCoordinateSpace::imagePixels();
}

// The modality prefix keeps two entries of one repository apart, as in
// "vision:mlx-community/Qwen3.6-27B-4bit" and "planner:mlx-community/Qwen3.6-27B-4bit".
std::string VLMModelSpec::id() const { return std::string(toString(modality)) + ":" + repoID; }

// Ten keys are required; only describePromptID may be absent. runtimeSupported is taken as stored
// and is not checked against the table of builds, unlike in the catalogue.
std::expected<VLMModelSpec, DecodeError> VLMModelSpec::fromJSON(const nlohmann::json& json) {
  if (auto ok = jf::requireObject(json, "model spec"); !ok) return std::unexpected(ok.error());
  VLMModelSpec spec;
  const auto readModality = [](const nlohmann::json& value, std::string_view key) {
    return jf::readEnum<ModelModality>(value, key);
  };
  const auto readConvention = [](const nlohmann::json& value, std::string_view key) {
    return jf::readEnum<CoordinateConvention>(value, key);
  };
  // All reads finish, in the order listed, before the first result is examined. The caller
  // therefore gets the error of the earliest bad key, and the partly filled spec is dropped.
  for (auto step : {
           jf::required(json, "repoID", spec.repoID, jf::readString),
           jf::required(json, "displayName", spec.displayName, jf::readString),
           jf::required(json, "modality", spec.modality, readModality),
           jf::required(json, "adapterID", spec.adapterID, jf::readString),
           jf::required(json, "approxBytes", spec.approxBytes, jf::readInt),
           jf::required(json, "defaultMaxTokens", spec.defaultMaxTokens, jf::readInt),
           jf::required(json, "runtimeSupported", spec.runtimeSupported, jf::readBool),
           jf::required(json, "supportsNativeTools", spec.supportsNativeTools, jf::readBool),
           jf::required(json, "coordinateConvention", spec.coordinateConvention, readConvention),
           jf::required(json, "settleTimeoutMs", spec.settleTimeoutMs, jf::readInt),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  // An absent prompt id is none; a present one must be text.
  if (const auto* prompt = jf::present(json, "describePromptID")) {
    auto text = jf::readString(*prompt, "describePromptID");
    if (!text) return std::unexpected(text.error());
    spec.describePromptID = std::move(*text);
  }
  return spec;
}

nlohmann::json VLMModelSpec::toJSON() const {
  nlohmann::json json = {
      {"repoID", repoID},
      {"displayName", displayName},
      {"modality", std::string(toString(modality))},
      {"adapterID", adapterID},
      {"approxBytes", approxBytes},
      {"defaultMaxTokens", defaultMaxTokens},
      {"runtimeSupported", runtimeSupported},
      {"supportsNativeTools", supportsNativeTools},
      {"coordinateConvention", std::string(toString(coordinateConvention))},
      {"settleTimeoutMs", settleTimeoutMs},
  };
  // The key is left out when there is no prompt id, which fromJSON reads back as none.
  if (describePromptID) json["describePromptID"] = *describePromptID;
  return json;
}

// The filter runs inside the initialiser, so callers cannot see the flags as the raw table has
// them. The reference stays valid until the program ends.
const std::vector<VLMModelSpec>& VLMModelCatalog::known() {
  // A function-local static: built once, safely under concurrent first use.
  static const std::vector<VLMModelSpec> catalogue = runnableHere(makeCatalogue());
  return catalogue;
}

// Returns an owned copy: "mlx-community/LFM2-VL-450M-8bit" gives "LiquidAI/LFM2-VL-450M-GGUF". A
// catalogue entry without a listed build gives none, just like an unknown id.
std::optional<std::string> VLMModelCatalog::linuxBuildSource(std::string_view repoID) {
  if (auto source = linuxBuildOf(repoID)) return std::string(*source);
  return std::nullopt;
}

// Returns copies, including entries whose runtimeSupported is false, so a caller that wants only
// loadable models has to test the flag. speechToText and grounding have no rows and give an empty
// list.
std::vector<VLMModelSpec> VLMModelCatalog::models(ModelModality modality) {
  std::vector<VLMModelSpec> out;
  for (const auto& spec : known()) {
    if (spec.modality == modality) out.push_back(spec);
  }
  return out;
}

// Both parts have to match: Qwen3-VL 4B is found for vision and for planner, but not for
// grounding.
std::optional<VLMModelSpec> VLMModelCatalog::spec(std::string_view repoID, ModelModality modality) {
  for (const auto& spec : known()) {
    if (spec.repoID == repoID && spec.modality == modality) return spec;
  }
  return std::nullopt;
}

// The fallback also applies when the repository is known only under another modality.
// "Hcompany/Holo-3.1-4B" gives 11,120,000,000 as a planner, but the fallback as a vision model.
std::int64_t VLMModelCatalog::approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback) {
  if (auto found = spec(repoID, modality)) return found->approxBytes;
  return fallback;
}

}  // namespace orvane

// Covers the same eleven fields that toJSON writes. Equal specs must hash alike, so a field that
// equality ignores must not be added here; leaving out a field that it compares costs only extra
// collisions.
std::size_t std::hash<orvane::VLMModelSpec>::operator()(const orvane::VLMModelSpec& spec) const noexcept {
  std::size_t seed = 0;
  using orvane::json_fields::hashCombine;
  hashCombine(seed, std::hash<std::string>{}(spec.repoID));
  hashCombine(seed, std::hash<std::string>{}(spec.displayName));
  hashCombine(seed, std::hash<int>{}(static_cast<int>(spec.modality)));
  hashCombine(seed, std::hash<std::string>{}(spec.adapterID));
  hashCombine(seed, std::hash<std::int64_t>{}(spec.approxBytes));
  hashCombine(seed, std::hash<std::int64_t>{}(spec.defaultMaxTokens));
  hashCombine(seed, std::hash<bool>{}(spec.runtimeSupported));
  hashCombine(seed, std::hash<bool>{}(spec.supportsNativeTools));
  hashCombine(seed, std::hash<int>{}(static_cast<int>(spec.coordinateConvention)));
  // The hash of an optional also accepts an empty one, so a spec without a prompt id needs no
  // branch.
  hashCombine(seed, std::hash<std::optional<std::string>>{}(spec.describePromptID));
  hashCombine(seed, std::hash<std::int64_t>{}(spec.settleTimeoutMs));
  return seed;
}
