#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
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
#include "OrvaneKit/Models/SpeechBackend.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/Support/FeatureConfiguration.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneKit/VoiceCommands/VoiceCommandConfiguration.h"

namespace orvane {

// The engine's name in menus and panes.
std::string_view displayName(SpeechBackend backend);
// The engines of hyper mode: the system recogniser always, each on-device
// engine when `isDownloaded` says so (asked once each, in order). The endpoint
// engines never race.
std::vector<SpeechBackend> racedEngines(const std::function<bool(SpeechBackend)>& isDownloaded);
std::set<SpeechBackend> downloadedInProcess(const std::function<bool(SpeechBackend)>& isDownloaded);
// Engines without model files answer true; an on-device engine needs at least
// half its expected download in its folders and no unfinished hub download.
// Walks the directory on the calling thread.
bool isModelDownloaded(SpeechBackend backend, const std::filesystem::path& modelsDirectory);
// An endpoint engine whose endpoint is not configured falls back to the system recogniser.
SpeechBackend effectiveBackend(SpeechBackend backend, const APIEndpointConfig& api);

// How the transcript reaches the focused application, stored by raw name:
//   pasteAndRestore  on the clipboard, a synthetic paste, the old clipboard restored
//   accessibility    the focused element's selected text is replaced
//   clipboardOnly    only placed on the clipboard
enum class InjectStrategy { pasteAndRestore, accessibility, clipboardOnly };

std::string_view toString(InjectStrategy strategy);
template <>
std::optional<InjectStrategy> fromString<InjectStrategy>(std::string_view text);
template <>
std::span<const InjectStrategy> allCases<InjectStrategy>();
std::string_view displayName(InjectStrategy strategy);

// How the hot key starts and ends a recording, stored by raw name:
//   holdToTalk   recording lasts while the hot key is held
//   tapToToggle  a tap starts and the next tap stops it (or silence, with VAD on)
enum class ActivationMode { holdToTalk, tapToToggle };

std::string_view toString(ActivationMode mode);
template <>
std::optional<ActivationMode> fromString<ActivationMode>(std::string_view text);
template <>
std::span<const ActivationMode> allCases<ActivationMode>();
std::string_view displayName(ActivationMode mode);

// Voice-activity detection of hands-free recordings; the detector takes these
// values over one for one.
struct VADConfig {
  bool enabled = true;              // stop a hands-free recording on silence
  double silenceTimeout = 0.6;      // s of silence that end it, 0.2…4
  double maxDuration = 10;          // s, hard cap on one recording, 2…30
  double onsetRMS = 0.008;          // energy at which speech starts, 0.001…0.3
  double minSpeech = 0.2;           // s, shortest accepted speech, 0…maxDuration
  double speechSensitivity = 3.0;   // higher hears speech sooner, 1.5…8
  double silenceSensitivity = 1.6;  // higher calls silence sooner, 1.1…speechSensitivity − 0.2

  static VADConfig defaultValue() { return {}; }

  // Clamped in order, each bound from the already clamped fields; a value that
  // is not a number becomes its lower bound.
  VADConfig validated() const;

  // Each key optional; a value of the wrong type keeps that key's default.
  static std::expected<VADConfig, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const VADConfig&) const = default;
};

// The "speechToText" section: everything the user chooses about dictation.
struct SpeechToTextConfiguration {
  using Backend = SpeechBackend;

  // Stretch of the start delay while system audio output plays.
  static constexpr double activeOutputHotkeyStartDelayMultiplier = 3.0;

  bool enabled = false;
  HotKey hotkey{std::nullopt, Modifier::control | Modifier::option};
  bool useDoubleTapOnly = false;
  bool doubleTapLockEnabled = true;
  double minimumKeyTime = 0.2;    // s the hot key must be held before it engages
  double hotkeyStartDelay = 0.2;  // s between the hot key and the start of recording
  SpeechBackend backend = SpeechBackend::appleSpeechAnalyzer;
  bool hyperMode = true;                // race every usable in-process engine on one recording
  std::optional<std::string> language;  // BCP-47 tag; none means automatic
  InjectStrategy injectStrategy = InjectStrategy::pasteAndRestore;
  APIEndpointConfig api;  // for localAPI and remoteAPI
  VADConfig vad;
  ActivationMode activationMode = ActivationMode::holdToTalk;
  VoiceCommandConfiguration commands;
  // WM_CLASS names of terminal emulators beyond the ones known already; a
  // transcript goes into them with Ctrl+Shift+V instead of Ctrl+V.
  std::vector<std::string> terminalWindowClasses;

  static const SpeechToTextConfiguration& defaultValue();

  // Negative or non-numeric key times become 0 (no upper bound); `vad` and
  // `commands` validated; everything else passes as it is.
  SpeechToTextConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  SpeechBackend effectiveBackend() const { return orvane::effectiveBackend(backend, api); }
  // max(multiplier, 1) × the start delay (a negative or NaN delay counts as 0).
  double effectiveHotkeyStartDelay(double outputMultiplier) const;
  // No delay at all when the start need not wait for the key and the
  // multiplier is at most 1; otherwise as effectiveHotkeyStartDelay.
  double effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const;

  // Fails only for a value that is not an object. A key whose value cannot
  // be read keeps that field's default alone; the other keys are read as
  // they are. Decoding does not clamp.
  static std::expected<SpeechToTextConfiguration, DecodeError> fromJSON(const nlohmann::json& json);
  // Every key; "language" only when set.
  nlohmann::json toJSON() const;

  bool operator==(const SpeechToTextConfiguration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::VADConfig> {
  std::size_t operator()(const orvane::VADConfig& vad) const noexcept;
};

template <>
struct std::hash<orvane::SpeechToTextConfiguration> {
  std::size_t operator()(const orvane::SpeechToTextConfiguration& configuration) const noexcept;
};

static_assert(orvane::FeatureConfiguration<orvane::SpeechToTextConfiguration>);
