#include "OrvaneKit/Agent/PlannerConfiguration.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

constexpr std::array kBackends{PlannerBackend::mlx, PlannerBackend::localAPI, PlannerBackend::remoteAPI};
constexpr std::array kToolModes{NativeToolsMode::automatic, NativeToolsMode::on, NativeToolsMode::off};
constexpr std::array kGroundingBackends{GroundingBackend::plannerVLM, GroundingBackend::locateAnything};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& cases, std::string_view text) {
  for (E value : cases) {
    if (toString(value) == text) return value;
  }
  return std::nullopt;
}

bool isBlank(std::string_view text) {
  return trimWhitespaceAndNewlines(text).empty();
}

}  // namespace

std::string_view toString(PlannerBackend backend) {
  switch (backend) {
    case PlannerBackend::mlx: return "mlx";
    case PlannerBackend::localAPI: return "localAPI";
    case PlannerBackend::remoteAPI: return "remoteAPI";
  }
  return "mlx";
}

template <>
std::optional<PlannerBackend> fromString<PlannerBackend>(std::string_view text) {
  return lookup(kBackends, text);
}

template <>
std::span<const PlannerBackend> allCases<PlannerBackend>() {
  return kBackends;
}

BackendCategory backendCategory(PlannerBackend backend) {
  switch (backend) {
    case PlannerBackend::mlx: return BackendCategory::mlx;
    case PlannerBackend::localAPI: return BackendCategory::localAPI;
    case PlannerBackend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::mlx;
}

std::string_view toString(NativeToolsMode mode) {
  switch (mode) {
    case NativeToolsMode::automatic: return "auto";
    case NativeToolsMode::on: return "on";
    case NativeToolsMode::off: return "off";
  }
  return "auto";
}

template <>
std::optional<NativeToolsMode> fromString<NativeToolsMode>(std::string_view text) {
  return lookup(kToolModes, text);
}

template <>
std::span<const NativeToolsMode> allCases<NativeToolsMode>() {
  return kToolModes;
}

std::string_view toString(GroundingBackend backend) {
  return backend == GroundingBackend::locateAnything ? "locateAnything" : "plannerVLM";
}

template <>
std::optional<GroundingBackend> fromString<GroundingBackend>(std::string_view text) {
  return lookup(kGroundingBackends, text);
}

template <>
std::span<const GroundingBackend> allCases<GroundingBackend>() {
  return kGroundingBackends;
}

BackendCategory backendCategory(GroundingBackend backend) {
  return backend == GroundingBackend::locateAnything ? BackendCategory::native : BackendCategory::system;
}

const VLMPlannerConfiguration& VLMPlannerConfiguration::defaultValue() {
  static const VLMPlannerConfiguration value{};
  return value;
}

VLMPlannerConfiguration VLMPlannerConfiguration::validated() const {
  VLMPlannerConfiguration copy = *this;
  // 1. A blank id names no model; an id with text is kept exactly, untrimmed.
  if (isBlank(copy.groundingModelID))
    copy.groundingModelID = GroundingModelCatalog::defaultLocateAnythingModel;
  // 2. Only a detection model the catalogue knows and can run keeps locateAnything.
  if (copy.groundingBackend == GroundingBackend::locateAnything) {
    const auto spec = GroundingModelCatalog::spec(copy.groundingModelID);
    if (!spec || !spec->runtimeSupported) copy.groundingBackend = GroundingBackend::plannerVLM;
  }
  // 3. A prompt with text keeps its surrounding blanks.
  if (isBlank(copy.systemPrompt)) copy.systemPrompt = AgentPlannerPrompt::system;
  // 4, 5.
  copy.maxTokens = std::clamp(copy.maxTokens, minimumMaxTokens, maximumMaxTokens);
  copy.deliberateSamples =
      std::clamp(copy.deliberateSamples, minimumDeliberateSamples, maximumDeliberateSamples);
  return copy;
}

std::expected<VLMPlannerConfiguration, DecodeError> VLMPlannerConfiguration::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "vlmPlanner"); !ok) return std::unexpected(ok.error());
  VLMPlannerConfiguration p;
  lenient(json, "nativeTools", p.nativeTools, readEnum<NativeToolsMode>);
  lenient(json, "backend", p.backend, readEnum<PlannerBackend>);
  lenient(json, "api", p.api, via<APIEndpointConfig>());
  lenient(json, "groundingBackend", p.groundingBackend, readEnum<GroundingBackend>);
  for (auto step : {
           strict(json, "modelID", p.modelID, readString),
           strict(json, "normalizedCoordinates", p.normalizedCoordinates, readBool),
           strict(json, "maxTokens", p.maxTokens, readInt),
           strict(json, "systemPrompt", p.systemPrompt, readString),
           strict(json, "conversational", p.conversational, readBool),
           strict(json, "grounded", p.grounded, readBool),
           strict(json, "groundingModelID", p.groundingModelID, readString),
           strict(json, "deliberateSamples", p.deliberateSamples, readInt),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  // Earlier releases saved their macOS default verbatim; a file still holding
  // it gets today's default. Any other text is the user's own and stays.
  if (p.systemPrompt == AgentPlannerPrompt::formerSystem) p.systemPrompt = AgentPlannerPrompt::system;
  return p;
}

nlohmann::json VLMPlannerConfiguration::toJSON() const {
  return nlohmann::json{
      {"nativeTools", toString(nativeTools)},
      {"backend", toString(backend)},
      {"modelID", modelID},
      {"normalizedCoordinates", normalizedCoordinates},
      {"maxTokens", maxTokens},
      {"api", api.toJSON()},
      {"systemPrompt", systemPrompt},
      {"conversational", conversational},
      {"grounded", grounded},
      {"groundingBackend", toString(groundingBackend)},
      {"groundingModelID", groundingModelID},
      {"deliberateSamples", deliberateSamples},
  };
}

}  // namespace orvane

std::size_t std::hash<orvane::VLMPlannerConfiguration>::operator()(
    const orvane::VLMPlannerConfiguration& p) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = static_cast<std::size_t>(p.nativeTools);
  hashCombine(seed, static_cast<std::size_t>(p.backend));
  hashCombine(seed, std::hash<std::string>{}(p.modelID));
  hashCombine(seed, std::hash<bool>{}(p.normalizedCoordinates));
  hashCombine(seed, std::hash<std::int64_t>{}(p.maxTokens));
  hashCombine(seed, std::hash<orvane::APIEndpointConfig>{}(p.api));
  hashCombine(seed, std::hash<std::string>{}(p.systemPrompt));
  hashCombine(seed, std::hash<bool>{}(p.conversational));
  hashCombine(seed, std::hash<bool>{}(p.grounded));
  hashCombine(seed, static_cast<std::size_t>(p.groundingBackend));
  hashCombine(seed, std::hash<std::string>{}(p.groundingModelID));
  hashCombine(seed, std::hash<std::int64_t>{}(p.deliberateSamples));
  return seed;
}
