#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// Where the planner model runs, stored by raw name:
//   mlx        in-process on the GPU
//   localAPI   an OpenAI-compatible server on this machine, through `api`
//   remoteAPI  an OpenAI-compatible server elsewhere, through `api`
enum class PlannerBackend { mlx, localAPI, remoteAPI };

// How the planner talks to its model, stored by raw name:
//   auto  as the model catalogue's flag for the model says
//   on    the model runtime's native tool calls
//   off   plain JSON replies
enum class NativeToolsMode { automatic, on, off };

// What locates targets for the grounded planner, stored by raw name:
//   plannerVLM      the planner model itself, coarse to fine
//   locateAnything  a LocateAnything detection model in the native library
enum class GroundingBackend { plannerVLM, locateAnything };

std::string_view toString(PlannerBackend backend);
template <>
std::optional<PlannerBackend> fromString<PlannerBackend>(std::string_view text);
template <>
std::span<const PlannerBackend> allCases<PlannerBackend>();
BackendCategory backendCategory(PlannerBackend backend);

// `automatic` is stored as "auto".
std::string_view toString(NativeToolsMode mode);
template <>
std::optional<NativeToolsMode> fromString<NativeToolsMode>(std::string_view text);
template <>
std::span<const NativeToolsMode> allCases<NativeToolsMode>();

std::string_view toString(GroundingBackend backend);
template <>
std::optional<GroundingBackend> fromString<GroundingBackend>(std::string_view text);
template <>
std::span<const GroundingBackend> allCases<GroundingBackend>();
BackendCategory backendCategory(GroundingBackend backend);

// The agent's planner: which vision-language model plans, where it runs, how
// it is prompted and how targets are located in grounded mode.
struct VLMPlannerConfiguration {
  using Backend = PlannerBackend;

  static constexpr std::string_view defaultModelID = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  static constexpr std::int64_t minimumMaxTokens = 256;
  static constexpr std::int64_t maximumMaxTokens = 2048;
  static constexpr std::int64_t minimumDeliberateSamples = 1;
  static constexpr std::int64_t maximumDeliberateSamples = 8;

  NativeToolsMode nativeTools = NativeToolsMode::automatic;
  PlannerBackend backend = PlannerBackend::mlx;
  std::string modelID{defaultModelID};                   // hub repository id of the on-device model
  bool normalizedCoordinates = false;                    // points are fractions of the image, not pixels
  std::int64_t maxTokens = 768;                          // per planning step, 256…2048
  APIEndpointConfig api;                                 // for localAPI and remoteAPI
  std::string systemPrompt{AgentPlannerPrompt::system};  // a blank prompt becomes the built-in one
  bool conversational = true;                            // one multi-turn session per goal
  bool grounded = false;                                 // the model names the target, a locator finds it
  GroundingBackend groundingBackend = GroundingBackend::plannerVLM;
  // The detection model of locateAnything: the q8_0 GGUF build by default.
  std::string groundingModelID{GroundingModelCatalog::defaultLocateAnythingModel};
  std::int64_t deliberateSamples = 1;  // plans per step decided by vote, 1…8

  static const VLMPlannerConfiguration& defaultValue();

  ModelCoordinateSpace coordinateSpace() const {
    return normalizedCoordinates ? ModelCoordinateSpace::normalizedUnit()
                                 : ModelCoordinateSpace::imagePixels();
  }

  // In order: a blank grounding model id becomes the default detection model;
  // locateAnything falls back to plannerVLM when the catalogue has no runnable
  // entry for that id; a blank prompt becomes the built-in one; the token limit
  // and the vote size are clamped. The endpoint is not checked.
  VLMPlannerConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // "nativeTools", "backend", "api" and "groundingBackend" are lenient; a
  // wrong-typed value of any other key fails the planner. No validation here.
  static std::expected<VLMPlannerConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const VLMPlannerConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::VLMPlannerConfiguration> {
  std::size_t operator()(const orvane::VLMPlannerConfiguration& planner) const noexcept;
};
