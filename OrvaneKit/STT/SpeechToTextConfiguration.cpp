/*
 * Defines how the dictation settings are read from JSON, brought into range, written back and
 * hashed, and which engines can run. fromJSON() takes numbers as the section gives them and
 * validated() returns a clamped copy, so a caller that wants values in range runs the two in that
 * order. The outer section hands its nested parts to their own functions at each stage: `vad` is
 * decoded, clamped, written and hashed by VADConfig. The enum names returned by toString() serve
 * both directions, since the parsing templates search for the text that toString() gives.
 */
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/STT/BuiltInRecognizer.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

// Both lookup() and allCases() read this array. A strategy left out of it could still be written
// by toString() but not be parsed back.
constexpr std::array kStrategies{InjectStrategy::pasteAndRestore, InjectStrategy::accessibility,
                                 InjectStrategy::clipboardOnly};
constexpr std::array kActivationModes{ActivationMode::holdToTalk, ActivationMode::tapToToggle};

// The reverse of toString(): it compares the text with each case's name, so the two directions
// share one spelling. The match is exact and case-sensitive: "clipboardOnly" is found,
// "ClipboardOnly" gives nullopt.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& cases, std::string_view text) {
  for (E value : cases) {
    if (toString(value) == text) return value;
  }
  return std::nullopt;
}

// Expected download size of an on-device engine's model, in bytes.
std::int64_t expectedDownloadBytes(SpeechBackend backend) { return ModelSizeCatalog::expectedBytes(backend); }

// Into [lower, upper]; a value that is not a number becomes the lower bound.
double clampedOrLower(double value, double lower, double upper) {
  // This test has to come first. Every comparison with NaN is false, so std::max and std::min
  // below would hand the NaN straight through.
  if (std::isnan(value)) return lower;
  // Infinities end at the nearest bound. The caller must keep lower <= upper; otherwise the result
  // is `upper`, below the lower bound.
  return std::min(std::max(value, lower), upper);
}

// Negative or not a number becomes 0; +infinity becomes the largest finite
// number, since JSON cannot write it (it would come back as the default).
double nonNegative(double value) {
  // NaN needs its own test because `value < 0` is false for it.
  if (std::isnan(value) || value < 0) return 0;
  return std::min(value, std::numeric_limits<double>::max());
}

// Never shortens a delay: 0.5 gives 1 and 3 gives 3. NaN also gives 1, because `NaN > 1` is false;
// std::max(multiplier, 1.0) would return the NaN.
double stretch(double multiplier) {
  return multiplier > 1 ? multiplier : 1;
}

}  // namespace

// --- SpeechBackend ------------------------------------------------------------

std::string_view displayName(SpeechBackend backend) {
  switch (backend) {
    // The recogniser this machine has: Moonshine, or PocketSphinx without its files.
    case SpeechBackend::appleSpeechAnalyzer: return displayName(builtInEngine());
    case SpeechBackend::whisperKit: return "Whisper";
    case SpeechBackend::fluidAudio: return "Parakeet";
    case SpeechBackend::nemotron: return "Nemotron";
    case SpeechBackend::localAPI: return "Local API";
    case SpeechBackend::remoteAPI: return "Remote API";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return displayName(builtInEngine());
}

// Keeps the order of inProcessSpeechBackends(), which becomes the race order. The short circuit in
// the condition means `isDownloaded` is not called for the system recogniser.
std::vector<SpeechBackend> racedEngines(const std::function<bool(SpeechBackend)>& isDownloaded) {
  std::vector<SpeechBackend> engines;
  for (SpeechBackend backend : inProcessSpeechBackends()) {
    // The system recogniser has no model files and always races.
    if (backend == SpeechBackend::appleSpeechAnalyzer || isDownloaded(backend)) engines.push_back(backend);
  }
  return engines;
}

// Built from racedEngines(), so the system recogniser is in the set although nothing was
// downloaded for it. The race order is lost, as a std::set sorts by enumerator value.
std::set<SpeechBackend> downloadedInProcess(const std::function<bool(SpeechBackend)>& isDownloaded) {
  const auto engines = racedEngines(isDownloaded);
  return {engines.begin(), engines.end()};
}

bool isModelDownloaded(SpeechBackend backend, const std::filesystem::path& modelsDirectory) {
  const auto key = sttDiskKey(backend);
  // No disk key means there are no files to look for, so the answer comes without touching the
  // directory.
  if (!key) return true;
  return DiskProbe::isDownloaded(*key, expectedDownloadBytes(backend), modelsDirectory);
}

// With localAPI chosen and no configured endpoint the result is appleSpeechAnalyzer; once the
// endpoint is configured it is localAPI again, as the stored choice is not changed. For the other
// engines `api` plays no part.
SpeechBackend effectiveBackend(SpeechBackend backend, const APIEndpointConfig& api) {
  const bool usesEndpoint = backend == SpeechBackend::localAPI || backend == SpeechBackend::remoteAPI;
  if (usesEndpoint && !api.isConfigured()) return SpeechBackend::appleSpeechAnalyzer;
  return backend;
}

// --- InjectStrategy, ActivationMode ----------------------------------------

std::string_view toString(InjectStrategy strategy) {
  // These names go into the stored settings. After a change of spelling, a value saved under the
  // old name no longer matches in lookup().
  switch (strategy) {
    case InjectStrategy::pasteAndRestore: return "pasteAndRestore";
    case InjectStrategy::accessibility: return "accessibility";
    case InjectStrategy::clipboardOnly: return "clipboardOnly";
  }
  return "pasteAndRestore";
}

template <>
std::optional<InjectStrategy> fromString<InjectStrategy>(std::string_view text) {
  return lookup(kStrategies, text);
}

template <>
std::span<const InjectStrategy> allCases<InjectStrategy>() {
  // The span points into a constant with static storage, so it stays valid after the return.
  return kStrategies;
}

std::string_view displayName(InjectStrategy strategy) {
  switch (strategy) {
    case InjectStrategy::pasteAndRestore: return "Paste automatically";
    case InjectStrategy::accessibility: return "Insert directly";
    case InjectStrategy::clipboardOnly: return "Copy to clipboard";
  }
  return "Paste automatically";
}

std::string_view toString(ActivationMode mode) {
  // Every value other than tapToToggle is written as holdToTalk.
  return mode == ActivationMode::tapToToggle ? "tapToToggle" : "holdToTalk";
}

template <>
std::optional<ActivationMode> fromString<ActivationMode>(std::string_view text) {
  return lookup(kActivationModes, text);
}

template <>
std::span<const ActivationMode> allCases<ActivationMode>() {
  return kActivationModes;
}

std::string_view displayName(ActivationMode mode) {
  return mode == ActivationMode::tapToToggle ? "Tap to start" : "Hold to talk";
}

// --- VADConfig ----------------------------------------------------------------

VADConfig VADConfig::validated() const {
  VADConfig copy = *this;
  copy.silenceTimeout = clampedOrLower(silenceTimeout, 0.2, 4.0);
  // Clamped before minSpeech, which uses the result as its upper bound.
  copy.maxDuration = clampedOrLower(maxDuration, 2.0, 30.0);
  copy.onsetRMS = clampedOrLower(onsetRMS, 0.001, 0.3);
  // The bound is the clamped copy.maxDuration, not the raw member. With maxDuration 1 and
  // minSpeech 5, maxDuration first rises to 2 and minSpeech then comes down to 2.
  copy.minSpeech = clampedOrLower(minSpeech, 0, copy.maxDuration);
  // Settled before silenceSensitivity, whose ceiling is derived from it: with 2.0 here, a
  // silenceSensitivity of 3.0 comes down to 1.8.
  copy.speechSensitivity = clampedOrLower(speechSensitivity, 1.5, 8.0);
  // The upper bound is never below 1.3, so the range is never empty.
  copy.silenceSensitivity = clampedOrLower(silenceSensitivity, 1.1, copy.speechSensitivity - 0.2);
  return copy;
}

std::expected<VADConfig, DecodeError> VADConfig::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "vad"); !ok) return std::unexpected(ok.error());
  VADConfig vad;
  // Each value alone, as the section around it reads its own.
  lenient(json, "enabled", vad.enabled, readBool);
  lenient(json, "silenceTimeout", vad.silenceTimeout, readDouble);
  lenient(json, "maxDuration", vad.maxDuration, readDouble);
  lenient(json, "onsetRMS", vad.onsetRMS, readDouble);
  lenient(json, "minSpeech", vad.minSpeech, readDouble);
  lenient(json, "speechSensitivity", vad.speechSensitivity, readDouble);
  lenient(json, "silenceSensitivity", vad.silenceSensitivity, readDouble);
  // Not clamped yet: a maxDuration of 100 is returned as 100, and only validated() brings it to
  // 30.
  return vad;
}

// The keys must stay the same as those in fromJSON(). A key spelled differently would not be
// reported there; the field would just keep its default.
nlohmann::json VADConfig::toJSON() const {
  return nlohmann::json{
      {"enabled", enabled},
      {"silenceTimeout", silenceTimeout},
      {"maxDuration", maxDuration},
      {"onsetRMS", onsetRMS},
      {"minSpeech", minSpeech},
      {"speechSensitivity", speechSensitivity},
      {"silenceSensitivity", silenceSensitivity},
  };
}

// --- SpeechToTextConfiguration ------------------------------------------------

const SpeechToTextConfiguration& SpeechToTextConfiguration::defaultValue() {
  // Built on the first call, with thread-safe initialisation, and then shared, so the returned
  // reference stays valid while the program runs.
  static const SpeechToTextConfiguration value{};
  return value;
}

SpeechToTextConfiguration SpeechToTextConfiguration::validated() const {
  // isValid() compares this result with the original, so each rule here must leave a value that is
  // already in range exactly as it is. A NaN key time makes the configuration invalid, since it is
  // replaced by 0.
  SpeechToTextConfiguration copy = *this;
  copy.minimumKeyTime = nonNegative(minimumKeyTime);
  copy.hotkeyStartDelay = nonNegative(hotkeyStartDelay);
  copy.vad = vad.validated();
  copy.commands = commands.validated();
  return copy;
}

double SpeechToTextConfiguration::effectiveHotkeyStartDelay(double outputMultiplier) const {
  // The delay is cleaned here as well, so the result is usable on a configuration that was decoded
  // but not validated. A delay of 0.2 s with multiplier 3 gives 0.6 s; with multiplier 0.5 it
  // stays 0.2 s.
  return stretch(outputMultiplier) * nonNegative(hotkeyStartDelay);
}

double SpeechToTextConfiguration::effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const {
  // With a delay of 0.2 s and no need to hold the key, multiplier 1 gives 0 and multiplier 3 gives
  // 0.6 s. When the key must still be held, multiplier 1 gives the plain 0.2 s.
  if (!requireStillHeld && outputMultiplier <= 1) return 0;
  return effectiveHotkeyStartDelay(outputMultiplier);
}

std::expected<SpeechToTextConfiguration, DecodeError> SpeechToTextConfiguration::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "speechToText"); !ok) return std::unexpected(ok.error());
  SpeechToTextConfiguration c;
  // Every key alone: one value of the wrong form keeps that field's default
  // and leaves the others as the file has them (the configuration's reader
  // names the field that was passed over).
  lenient(json, "enabled", c.enabled, readBool);
  lenient(json, "useDoubleTapOnly", c.useDoubleTapOnly, readBool);
  lenient(json, "doubleTapLockEnabled", c.doubleTapLockEnabled, readBool);
  lenient(json, "minimumKeyTime", c.minimumKeyTime, readDouble);
  lenient(json, "hotkeyStartDelay", c.hotkeyStartDelay, readDouble);
  lenient(json, "hyperMode", c.hyperMode, readBool);
  lenient(json, "language", c.language, readString);
  lenient(json, "hotkey", c.hotkey, via<HotKey>());
  lenient(json, "backend", c.backend, readEnum<SpeechBackend>);
  lenient(json, "injectStrategy", c.injectStrategy, readEnum<InjectStrategy>);
  lenient(json, "api", c.api, via<APIEndpointConfig>());
  lenient(json, "vad", c.vad, via<VADConfig>());
  lenient(json, "activationMode", c.activationMode, readEnum<ActivationMode>);
  lenient(json, "commands", c.commands, via<VoiceCommandConfiguration>());
  lenient(json, "terminalWindowClasses", c.terminalWindowClasses, readStringArray);
  return c;
}

nlohmann::json SpeechToTextConfiguration::toJSON() const {
  nlohmann::json json{
      {"enabled", enabled},
      {"hotkey", hotkey.toJSON()},
      {"useDoubleTapOnly", useDoubleTapOnly},
      {"doubleTapLockEnabled", doubleTapLockEnabled},
      {"minimumKeyTime", minimumKeyTime},
      {"hotkeyStartDelay", hotkeyStartDelay},
      {"backend", toString(backend)},
      {"hyperMode", hyperMode},
      {"injectStrategy", toString(injectStrategy)},
      {"api", api.toJSON()},
      {"vad", vad.toJSON()},
      {"activationMode", toString(activationMode)},
      {"commands", commands.toJSON()},
      {"terminalWindowClasses", terminalWindowClasses},
  };
  // Left out when unset, so that reading the section back leaves `language` empty, which means
  // automatic.
  if (language) json["language"] = *language;
  return json;
}

}  // namespace orvane

// Covers the same fields as operator==, so equal configurations hash alike. A field added to the
// struct but not here would only cause more collisions.
std::size_t std::hash<orvane::VADConfig>::operator()(const orvane::VADConfig& vad) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<bool>{}(vad.enabled);
  for (double value : {vad.silenceTimeout, vad.maxDuration, vad.onsetRMS, vad.minSpeech,
                       vad.speechSensitivity, vad.silenceSensitivity}) {
    hashCombine(seed, std::hash<double>{}(value));
  }
  return seed;
}

std::size_t std::hash<orvane::SpeechToTextConfiguration>::operator()(
    const orvane::SpeechToTextConfiguration& c) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<bool>{}(c.enabled);
  hashCombine(seed, std::hash<orvane::HotKey>{}(c.hotkey));
  hashCombine(seed, std::hash<bool>{}(c.useDoubleTapOnly));
  hashCombine(seed, std::hash<bool>{}(c.doubleTapLockEnabled));
  hashCombine(seed, std::hash<double>{}(c.minimumKeyTime));
  hashCombine(seed, std::hash<double>{}(c.hotkeyStartDelay));
  hashCombine(seed, static_cast<std::size_t>(c.backend));
  hashCombine(seed, std::hash<bool>{}(c.hyperMode));
  // The 1 added to a set language keeps a string whose hash is 0 apart from no language, which
  // mixes in 0.
  hashCombine(seed, c.language ? std::hash<std::string>{}(*c.language) + 1 : 0);
  hashCombine(seed, static_cast<std::size_t>(c.injectStrategy));
  hashCombine(seed, std::hash<orvane::APIEndpointConfig>{}(c.api));
  hashCombine(seed, std::hash<orvane::VADConfig>{}(c.vad));
  hashCombine(seed, static_cast<std::size_t>(c.activationMode));
  hashCombine(seed, std::hash<orvane::VoiceCommandConfiguration>{}(c.commands));
  // Names are mixed in list order, which equality also compares. An empty list adds nothing to the
  // seed.
  for (const auto& name : c.terminalWindowClasses) hashCombine(seed, std::hash<std::string>{}(name));
  return seed;
}
