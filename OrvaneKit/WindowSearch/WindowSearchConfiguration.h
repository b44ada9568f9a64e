#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/PromptEntry.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/Support/FeatureConfiguration.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// How windows are analysed for search, stored by raw name:
//   off          nothing is captured at search time; only window metadata is searched
//   ocrOnly      windows are captured and their text recognised, no model
//   onDeviceVLM  in addition a local vision-language model describes them
//   localAPI     the describer talks to an OpenAI-compatible server on this machine
//   remoteAPI    the describer talks to an OpenAI-compatible server elsewhere
enum class DescribeBackend { off, ocrOnly, onDeviceVLM, localAPI, remoteAPI };

// The runtime of the on-device model, stored by raw name:
//   mlx   the GPU runtime
//   gguf  accepted in files but not offered; the runtime falls back to OCR
enum class VlmRuntime { mlx, gguf };

// How much of a search the user sees, stored by raw name:
//   silent  the best match is raised at once, no events
//   picker  a results panel to pick from
//   trace   the whole pipeline, then the picker
enum class ObservabilityTier { silent, picker, trace };

// Whether a clear winner is raised without the picker, stored by raw name:
//   alwaysAsk      always show the picker
//   whenConfident  raise a confident, clear winner at once
enum class AutoPickPolicy { alwaysAsk, whenConfident };

// Which windows may be captured, stored by raw name:
//   onScreen    visible windows only
//   allWindows  every window, best effort
enum class CaptureScope { onScreen, allWindows };

std::string_view toString(DescribeBackend backend);
template <>
std::optional<DescribeBackend> fromString<DescribeBackend>(std::string_view text);
template <>
std::span<const DescribeBackend> allCases<DescribeBackend>();
BackendCategory backendCategory(DescribeBackend backend);

std::string_view toString(VlmRuntime runtime);
template <>
std::optional<VlmRuntime> fromString<VlmRuntime>(std::string_view text);
// What the settings offer: `mlx` only.
std::span<const VlmRuntime> selectableVlmRuntimes();

std::string_view toString(ObservabilityTier tier);
template <>
std::optional<ObservabilityTier> fromString<ObservabilityTier>(std::string_view text);
template <>
std::span<const ObservabilityTier> allCases<ObservabilityTier>();
std::string_view displayName(ObservabilityTier tier);

std::string_view toString(AutoPickPolicy policy);
template <>
std::optional<AutoPickPolicy> fromString<AutoPickPolicy>(std::string_view text);
template <>
std::span<const AutoPickPolicy> allCases<AutoPickPolicy>();
std::string_view displayName(AutoPickPolicy policy);

std::string_view toString(CaptureScope scope);
template <>
std::optional<CaptureScope> fromString<CaptureScope>(std::string_view text);
template <>
std::span<const CaptureScope> allCases<CaptureScope>();
std::string_view displayName(CaptureScope scope);

// The "windowSearch" section of the configuration.
struct WindowSearchConfiguration {
  // Applications whose windows are never captured and whose titles are hidden.
  // On X11 a window is known by its lower-cased WM_CLASS class name, so the
  // built-in list names Linux password managers and wallets that way.
  static const std::vector<std::string>& builtinSensitiveDenylist();
  static constexpr std::string_view defaultVLMModel = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  static constexpr std::string_view defaultDescribePromptID = "describe.affordance-dense";
  // The built-in describe prompt: three lines, no line feed at the end.
  static const std::string& defaultDescribePrompt();

  bool enabled = false;
  DescribeBackend describeBackend = DescribeBackend::ocrOnly;
  bool captureOnSearch = true;
  CaptureScope captureScope = CaptureScope::onScreen;
  std::vector<std::string> sensitiveBundleDenylist = builtinSensitiveDenylist();
  std::int64_t maxResults = 8;  // ranked hits kept, 1…50
  ObservabilityTier observability = ObservabilityTier::picker;
  std::int64_t pickerLimit = 6;  // rows in the picker, 1…min(maxResults, 12)
  AutoPickPolicy autoPick = AutoPickPolicy::alwaysAsk;
  std::int64_t autoPickConfidence = 80;  // percent of the best possible score, 1…100
  double autoPickMargin = 0.2;           // lead over the second hit, 0…10
  bool indexTabs = false;
  HotKey textSearchHotkey;   // unbound
  HotKey voiceSearchHotkey;  // unbound
  std::string vlmModel{defaultVLMModel};
  VlmRuntime vlmRuntime = VlmRuntime::mlx;
  std::int64_t vlmMaxTokens = 1024;     // 16…2048
  double captureScale = 0.5;            // factor on capture pixel sizes, 0.1…1
  APIEndpointConfig api;                // for the localAPI and remoteAPI describers
  bool describeBlocking = false;        // describe on the search's critical path
  std::int64_t describeMaxWindows = 8;  // 1…50 per refresh
  std::string describeSystemPrompt = defaultDescribePrompt();
  std::string describePromptID{defaultDescribePromptID};
  std::vector<PromptEntry> userPrompts;

  static const WindowSearchConfiguration& defaultValue();

  // Exact duplicates dropped from the denylist (first kept), the numbers
  // clamped, a blank describe prompt replaced by the built-in one.
  WindowSearchConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // True when the bundle id is given and is in the set exactly; the built-in
  // list is not implied.
  static bool isSensitive(const std::optional<std::string>& bundleID, const std::set<std::string>& denylist);

  // The model name the search trace shows: none for off and ocrOnly, the last
  // component of `vlmModel` for onDeviceVLM, the endpoint's model (or "API").
  std::optional<std::string> describeModelLabel() const;

  // The describe prompt text for a model: the selected prompt, where the
  // default selection stands for the catalogue model's preferred prompt; the
  // built-in prompt when no prompt has the resolved id.
  std::string effectiveDescribePrompt(std::string_view modelRepoID) const;

  // The Booleans, numbers, texts and the denylist are strict: a wrong type
  // fails the section. The enumerations, hot keys, endpoint and user prompts
  // are lenient. No clamping here.
  static std::expected<WindowSearchConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const WindowSearchConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::WindowSearchConfiguration> {
  std::size_t operator()(const orvane::WindowSearchConfiguration& configuration) const noexcept;
};

static_assert(orvane::FeatureConfiguration<orvane::WindowSearchConfiguration>);
