/*
 * Implements the settings of window search: their text and JSON forms, the limits on their values,
 * and the choice of the prompt used to describe a window. The case arrays and the toString
 * functions work as a pair, since parsing a name means comparing it with the toString of each
 * listed case. Reading JSON does not enforce the limits; validated() does that, on a copy, so a
 * caller that needs values in range calls it after fromJSON. References and spans to the built-in
 * lists, prompt and defaults point at static data and stay valid while the program runs.
 */
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Models/DefaultPrompts.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/PromptLibrary.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// The arrays below are what fromString searches and, for some types, what allCases returns. A new
// enumerator has to be added here as well as in toString, or its name would be written to JSON but
// not recognised when read back.
constexpr std::array kDescribeBackends{DescribeBackend::off, DescribeBackend::ocrOnly,
                                       DescribeBackend::onDeviceVLM, DescribeBackend::localAPI,
                                       DescribeBackend::remoteAPI};
constexpr std::array kVlmRuntimes{VlmRuntime::mlx, VlmRuntime::gguf};
// Narrower than kVlmRuntimes: "gguf" still parses as a runtime but is not among those offered for
// selection.
constexpr std::array kSelectableVlmRuntimes{VlmRuntime::mlx};
constexpr std::array kTiers{ObservabilityTier::silent, ObservabilityTier::picker, ObservabilityTier::trace};
constexpr std::array kAutoPicks{AutoPickPolicy::alwaysAsk, AutoPickPolicy::whenConfident};
constexpr std::array kScopes{CaptureScope::onScreen, CaptureScope::allWindows};

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& cases, std::string_view text) {
  for (E value : cases) {
    // The match is exact, including case: "off" finds DescribeBackend::off, while "Off" finds
    // nothing and gives nullopt.
    if (toString(value) == text) return value;
  }
  return std::nullopt;
}

// Every entry must read as a prompt, or the whole list keeps its default.
std::expected<std::vector<PromptEntry>, DecodeError> readPrompts(const nlohmann::json& value,
                                                                 std::string_view key) {
  // An empty array passes and gives an empty list; only a value of another kind or an unreadable
  // element is an error.
  if (!value.is_array()) return std::unexpected(json_fields::mismatch(key, "an array of prompts"));
  std::vector<PromptEntry> prompts;
  for (const nlohmann::json& element : value) {
    auto entry = PromptEntry::fromJSON(element);
    if (!entry) return std::unexpected(entry.error());
    prompts.push_back(std::move(*entry));
  }
  return prompts;
}

}  // namespace

std::string WindowSearchConfiguration::effectiveDescribePrompt(std::string_view modelRepoID) const {
  // 1. The model's preferred prompt, from the catalogue.
  std::optional<std::string> preferred;
  // Stays empty when the catalogue has no vision model under this id; the resolver is then called
  // without a model preference.
  if (auto spec = VLMModelCatalog::spec(modelRepoID, ModelModality::vision)) preferred = spec->describePromptID;
  // 2. The selection, where the default id defers to the model.
  const std::string resolved = PromptLibrary::resolveDescribeID(describePromptID, preferred);
  // 3 and 4. The first merged describe entry with that id, else the built-in text.
  for (const PromptEntry& entry : PromptLibrary::all(PromptKind::describe, userPrompts, describeSystemPrompt)) {
    if (entry.id == resolved) return entry.text;
  }
  // Reached when no merged entry carries the resolved id, for example when the selected user
  // prompt is no longer in the list. Only the id decides above, so an entry with empty text is
  // returned as it is and does not lead here.
  return defaultDescribePrompt();
}

// --- enumerations -------------------------------------------------------------

std::string_view toString(DescribeBackend backend) {
  switch (backend) {
    case DescribeBackend::off: return "off";
    case DescribeBackend::ocrOnly: return "ocrOnly";
    case DescribeBackend::onDeviceVLM: return "onDeviceVLM";
    case DescribeBackend::localAPI: return "localAPI";
    case DescribeBackend::remoteAPI: return "remoteAPI";
  }
  // Only a value outside the enumerators gets here, such as one made by a cast. The switch has no
  // default label, which lets compilers warn when a new enumerator lacks a case.
  return "ocrOnly";
}

template <>
std::optional<DescribeBackend> fromString<DescribeBackend>(std::string_view text) {
  return lookup(kDescribeBackends, text);
}

template <>
std::span<const DescribeBackend> allCases<DescribeBackend>() {
  return kDescribeBackends;
}

// Depends on the backend alone. The configured vlmRuntime is not consulted, so onDeviceVLM gives
// mlx whichever runtime is set.
BackendCategory backendCategory(DescribeBackend backend) {
  switch (backend) {
    case DescribeBackend::off:
    case DescribeBackend::ocrOnly: return BackendCategory::system;
    case DescribeBackend::onDeviceVLM: return BackendCategory::mlx;
    case DescribeBackend::localAPI: return BackendCategory::localAPI;
    case DescribeBackend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::system;
}

std::string_view toString(VlmRuntime runtime) {
  // Anything but gguf is spelled "mlx". A third runtime would need its own branch, or it would be
  // saved as "mlx" and read back as that.
  return runtime == VlmRuntime::gguf ? "gguf" : "mlx";
}

template <>
std::optional<VlmRuntime> fromString<VlmRuntime>(std::string_view text) {
  return lookup(kVlmRuntimes, text);
}

std::span<const VlmRuntime> selectableVlmRuntimes() {
  return kSelectableVlmRuntimes;
}

std::string_view toString(ObservabilityTier tier) {
  switch (tier) {
    case ObservabilityTier::silent: return "silent";
    case ObservabilityTier::picker: return "picker";
    case ObservabilityTier::trace: return "trace";
  }
  // For values outside the enumerators, matching the fallback of displayName below.
  return "picker";
}

template <>
std::optional<ObservabilityTier> fromString<ObservabilityTier>(std::string_view text) {
  return lookup(kTiers, text);
}

template <>
std::span<const ObservabilityTier> allCases<ObservabilityTier>() {
  return kTiers;
}

// Text for people. Parsing compares with toString and not with these strings, so rewording them
// does not affect saved settings.
std::string_view displayName(ObservabilityTier tier) {
  switch (tier) {
    case ObservabilityTier::silent: return "Just raise the best match";
    case ObservabilityTier::picker: return "Show a results panel to pick from";
    case ObservabilityTier::trace: return "Show the full pipeline, then pick";
  }
  return "Show a results panel to pick from";
}

std::string_view toString(AutoPickPolicy policy) {
  // Any value but whenConfident is written as "alwaysAsk", so a further policy needs a branch here
  // and in displayName.
  return policy == AutoPickPolicy::whenConfident ? "whenConfident" : "alwaysAsk";
}

template <>
std::optional<AutoPickPolicy> fromString<AutoPickPolicy>(std::string_view text) {
  return lookup(kAutoPicks, text);
}

template <>
std::span<const AutoPickPolicy> allCases<AutoPickPolicy>() {
  return kAutoPicks;
}

std::string_view displayName(AutoPickPolicy policy) {
  return policy == AutoPickPolicy::whenConfident ? "Auto-pick a confident, clear winner"
                                                 : "Always show the window picker";
}

std::string_view toString(CaptureScope scope) {
  // As with the policy, the second name stands for every other value; a new scope must be given
  // its own spelling to survive a save and a load.
  return scope == CaptureScope::allWindows ? "allWindows" : "onScreen";
}

template <>
std::optional<CaptureScope> fromString<CaptureScope>(std::string_view text) {
  return lookup(kScopes, text);
}

template <>
std::span<const CaptureScope> allCases<CaptureScope>() {
  return kScopes;
}

std::string_view displayName(CaptureScope scope) {
  return scope == CaptureScope::allWindows ? "All windows (incl. other workspaces; best-effort)"
                                           : "Visible windows only";
}

// --- WindowSearchConfiguration ------------------------------------------------

const std::vector<std::string>& WindowSearchConfiguration::builtinSensitiveDenylist() {
  // Password managers and wallets, by the class name their windows carry.
  static const std::vector<std::string> list{
      "1password",        // 1Password
      "bitwarden",        // Bitwarden desktop
      "keepassxc",        // KeePassXC
      "keepass2",         // KeePass 2
      "enpass",           // Enpass
      "seahorse",         // GNOME Passwords and Keys
      "kwalletmanager5",  // KDE Wallet Manager
      "electrum",         // Electrum Bitcoin wallet
  };
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe, and callers get a reference to the one list.
  return list;
}

const std::string& WindowSearchConfiguration::defaultDescribePrompt() {
  // Copied once into a string so that the function can return a reference; validated() and
  // effectiveDescribePrompt() both fall back to it.
  static const std::string prompt{default_prompts::describe};
  return prompt;
}

const WindowSearchConfiguration& WindowSearchConfiguration::defaultValue() {
  // Holds the member initialisers of the class as they stand; validated() is not applied to them.
  static const WindowSearchConfiguration value{};
  return value;
}

// Returns a corrected copy and leaves this object alone. Each rule starts from the original member
// and not from an already corrected one, so the rules do not depend on their order. Fields without
// a rule, such as the hotkeys, the model name and the user prompts, pass through unchanged.
WindowSearchConfiguration WindowSearchConfiguration::validated() const {
  WindowSearchConfiguration copy = *this;
  // 1. Exact duplicates only: no trimming, no case folding, empty ids stay.
  copy.sensitiveBundleDenylist.clear();
  // The set only answers whether an id has appeared; the vector keeps the order of first
  // appearance. For example, "b", "a", "b", "A" becomes "b", "a", "A".
  std::unordered_set<std::string> seen;
  for (const std::string& id : sensitiveBundleDenylist) {
    if (seen.insert(id).second) copy.sensitiveBundleDenylist.push_back(id);
  }
  // 2, 3. The picker limit is bounded by the incoming result count.
  copy.maxResults = std::min<std::int64_t>(std::max<std::int64_t>(maxResults, 1), 50);
  // The smallest of three bounds wins. A limit of 20 with 8 results gives 8, with 100 results it
  // gives 12, and with -3 results it gives 1. Using the uncorrected maxResults is harmless to the
  // outcome, because its cap of 50 lies above 12.
  copy.pickerLimit = std::min(
      {std::max<std::int64_t>(pickerLimit, 1), std::max<std::int64_t>(maxResults, 1), std::int64_t{12}});
  // 4.
  copy.autoPickConfidence = std::min<std::int64_t>(std::max<std::int64_t>(autoPickConfidence, 1), 100);
  // 5. Negative or NaN becomes 0.
  copy.autoPickMargin = autoPickMargin >= 0 ? autoPickMargin : 0.0;
  // Positive infinity ends up here as 10.0. NaN has to be replaced before this test, since NaN >
  // 10.0 is false and it would slip through.
  if (copy.autoPickMargin > 10.0) copy.autoPickMargin = 10.0;
  // 6.
  copy.vlmMaxTokens = std::min<std::int64_t>(std::max<std::int64_t>(vlmMaxTokens, 16), 2048);
  // 7. NaN counts as smaller than 0.1.
  copy.captureScale = captureScale >= 0.1 ? captureScale : 0.1;
  // With the lower bound above, 0.05 becomes 0.1, 0.5 stays, and 2.5 becomes 1.0.
  if (copy.captureScale > 1.0) copy.captureScale = 1.0;
  // 8.
  copy.describeMaxWindows = std::min<std::int64_t>(std::max<std::int64_t>(describeMaxWindows, 1), 50);
  // 9. A prompt with text is kept untrimmed.
  if (trimWhitespaceAndNewlines(describeSystemPrompt).empty())
    copy.describeSystemPrompt = defaultDescribePrompt();
  // Validating the result again changes nothing; the picker limit, for instance, is already no
  // larger than the corrected maxResults.
  return copy;
}

bool WindowSearchConfiguration::isSensitive(const std::optional<std::string>& bundleID,
                                            const std::set<std::string>& denylist) {
  // Only the list passed in is used. Neither this configuration's sensitiveBundleDenylist nor the
  // built-in list is added, so the caller has to combine them beforehand if both should count.
  return isSensitiveApp(bundleID, denylist);
}

// Gives no label for the two backends that use no describing model, so callers must handle
// nullopt.
std::optional<std::string> WindowSearchConfiguration::describeModelLabel() const {
  switch (describeBackend) {
    case DescribeBackend::off:
    case DescribeBackend::ocrOnly: return std::nullopt;
    // When repoKey yields no key for the configured model, the setting's own text becomes the
    // label.
    case DescribeBackend::onDeviceVLM: return ModelStorage::repoKey(vlmModel).value_or(vlmModel);
    case DescribeBackend::localAPI:
    case DescribeBackend::remoteAPI: return api.model.empty() ? std::string("API") : api.model;
  }
  return std::nullopt;
}

std::expected<WindowSearchConfiguration, DecodeError> WindowSearchConfiguration::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "windowSearch"); !ok) return std::unexpected(ok.error());
  // Starts from the member defaults, which remain wherever a lenient field below cannot be read.
  WindowSearchConfiguration c;
  // A braced list is evaluated in full, left to right, before the loop starts. All strict fields
  // are thus read even if an early one fails, and the loop then returns the first error in list
  // order and drops c. A new field whose bad value should reject the whole configuration belongs
  // in this list.
  for (auto step : {
           strict(json, "enabled", c.enabled, readBool),
           strict(json, "captureOnSearch", c.captureOnSearch, readBool),
           strict(json, "sensitiveBundleDenylist", c.sensitiveBundleDenylist, readStringArray),
           strict(json, "maxResults", c.maxResults, readInt),
           strict(json, "pickerLimit", c.pickerLimit, readInt),
           strict(json, "autoPickConfidence", c.autoPickConfidence, readInt),
           strict(json, "autoPickMargin", c.autoPickMargin, readDouble),
           strict(json, "indexTabs", c.indexTabs, readBool),
           strict(json, "vlmModel", c.vlmModel, readString),
           strict(json, "vlmMaxTokens", c.vlmMaxTokens, readInt),
           strict(json, "captureScale", c.captureScale, readDouble),
           strict(json, "describeBlocking", c.describeBlocking, readBool),
           strict(json, "describeMaxWindows", c.describeMaxWindows, readInt),
           strict(json, "describeSystemPrompt", c.describeSystemPrompt, readString),
           strict(json, "describePromptID", c.describePromptID, readString),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  // The outcome of these reads is not checked, so a bad value here does not fail the load. A
  // captureScope of "everything", for example, matches no case in kScopes, and the default scope
  // stays.
  lenient(json, "describeBackend", c.describeBackend, readEnum<DescribeBackend>);
  lenient(json, "captureScope", c.captureScope, readEnum<CaptureScope>);
  lenient(json, "observability", c.observability, readEnum<ObservabilityTier>);
  lenient(json, "autoPick", c.autoPick, readEnum<AutoPickPolicy>);
  lenient(json, "textSearchHotkey", c.textSearchHotkey, via<HotKey>());
  lenient(json, "voiceSearchHotkey", c.voiceSearchHotkey, via<HotKey>());
  lenient(json, "vlmRuntime", c.vlmRuntime, readEnum<VlmRuntime>);
  lenient(json, "api", c.api, via<APIEndpointConfig>());
  // readPrompts accepts or refuses the list as a whole, so one bad prompt costs all the stored
  // ones and never leaves a partial list.
  lenient(json, "userPrompts", c.userPrompts, readPrompts);
  // The numbers are returned as read: a stored maxResults of 500 is still 500 here and becomes 50
  // only through validated().
  return c;
}

nlohmann::json WindowSearchConfiguration::toJSON() const {
  // Made an array explicitly because a default json value is null. Without it, an empty prompt
  // list would be saved as null, which readPrompts refuses.
  nlohmann::json prompts = nlohmann::json::array();
  for (const PromptEntry& prompt : userPrompts) prompts.push_back(prompt.toJSON());
  // Writes each setting, defaults included, under the key fromJSON reads. This json type sorts its
  // keys by name, so the order of the pairs does not show in the output.
  return nlohmann::json{
      {"enabled", enabled},
      {"describeBackend", toString(describeBackend)},
      {"captureOnSearch", captureOnSearch},
      {"captureScope", toString(captureScope)},
      {"sensitiveBundleDenylist", sensitiveBundleDenylist},
      {"maxResults", maxResults},
      {"observability", toString(observability)},
      {"pickerLimit", pickerLimit},
      {"autoPick", toString(autoPick)},
      {"autoPickConfidence", autoPickConfidence},
      {"autoPickMargin", autoPickMargin},
      {"indexTabs", indexTabs},
      {"textSearchHotkey", textSearchHotkey.toJSON()},
      {"voiceSearchHotkey", voiceSearchHotkey.toJSON()},
      {"vlmModel", vlmModel},
      {"vlmRuntime", toString(vlmRuntime)},
      {"vlmMaxTokens", vlmMaxTokens},
      {"captureScale", captureScale},
      {"api", api.toJSON()},
      {"describeBlocking", describeBlocking},
      {"describeMaxWindows", describeMaxWindows},
      {"describeSystemPrompt", describeSystemPrompt},
      {"describePromptID", describePromptID},
      {"userPrompts", std::move(prompts)},
  };
}

}  // namespace orvane

// Covers the same fields that toJSON writes. A field added to the configuration should be mixed in
// here too, or configurations differing only in it will share a hash.
std::size_t std::hash<orvane::WindowSearchConfiguration>::operator()(
    const orvane::WindowSearchConfiguration& c) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<bool>{}(c.enabled);
  // Enumerations are hashed by their numeric value, so reordering the enumerators changes the
  // hashes but not the saved JSON, which uses names.
  hashCombine(seed, static_cast<std::size_t>(c.describeBackend));
  hashCombine(seed, std::hash<bool>{}(c.captureOnSearch));
  hashCombine(seed, static_cast<std::size_t>(c.captureScope));
  // Ids are mixed in one by one; an empty list leaves the seed as it was.
  for (const std::string& id : c.sensitiveBundleDenylist) hashCombine(seed, std::hash<std::string>{}(id));
  hashCombine(seed, std::hash<std::int64_t>{}(c.maxResults));
  hashCombine(seed, static_cast<std::size_t>(c.observability));
  hashCombine(seed, std::hash<std::int64_t>{}(c.pickerLimit));
  hashCombine(seed, static_cast<std::size_t>(c.autoPick));
  hashCombine(seed, std::hash<std::int64_t>{}(c.autoPickConfidence));
  hashCombine(seed, std::hash<double>{}(c.autoPickMargin));
  hashCombine(seed, std::hash<bool>{}(c.indexTabs));
  hashCombine(seed, std::hash<orvane::HotKey>{}(c.textSearchHotkey));
  hashCombine(seed, std::hash<orvane::HotKey>{}(c.voiceSearchHotkey));
  hashCombine(seed, std::hash<std::string>{}(c.vlmModel));
  hashCombine(seed, static_cast<std::size_t>(c.vlmRuntime));
  hashCombine(seed, std::hash<std::int64_t>{}(c.vlmMaxTokens));
  hashCombine(seed, std::hash<double>{}(c.captureScale));
  hashCombine(seed, std::hash<orvane::APIEndpointConfig>{}(c.api));
  hashCombine(seed, std::hash<bool>{}(c.describeBlocking));
  hashCombine(seed, std::hash<std::int64_t>{}(c.describeMaxWindows));
  hashCombine(seed, std::hash<std::string>{}(c.describeSystemPrompt));
  hashCombine(seed, std::hash<std::string>{}(c.describePromptID));
  // Works like the denylist above, with each prompt contributing its own hash.
  for (const orvane::PromptEntry& prompt : c.userPrompts)
    hashCombine(seed, std::hash<orvane::PromptEntry>{}(prompt));
  return seed;
}
