#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The speech engines, stored by raw name (part of the file format):
//   appleSpeechAnalyzer  the built-in recogniser (Moonshine, else PocketSphinx, on Linux)
//   whisperKit           an on-device Whisper-family model
//   fluidAudio           an on-device Parakeet model
//   nemotron             an on-device streaming Nemotron model
//   localAPI             an OpenAI-compatible server on this machine, through `api`
//   remoteAPI            an OpenAI-compatible server elsewhere, through `api`
enum class SpeechBackend { appleSpeechAnalyzer, whisperKit, fluidAudio, nemotron, localAPI, remoteAPI };

std::string_view toString(SpeechBackend backend);
template <>
std::optional<SpeechBackend> fromString<SpeechBackend>(std::string_view text);
// The six engines in the order the menu lists them.
template <>
std::span<const SpeechBackend> allCases<SpeechBackend>();

// "stt.api" for the two endpoint engines, else "stt." and the raw value.
std::string modelID(SpeechBackend backend);
// The folder key of an on-device engine's model in the models directory.
std::optional<std::string_view> sttDiskKey(SpeechBackend backend);
BackendCategory backendCategory(SpeechBackend backend);
// The engine an id names: "stt." and a raw value, never "stt.api".
std::optional<SpeechBackend> speechBackendFromModelID(std::string_view id);
// The engines that run inside the application, in order.
std::span<const SpeechBackend> inProcessSpeechBackends();

}  // namespace orvane
