#include "OrvaneKit/Models/SpeechBackend.h"

#include <array>

#include "OrvaneKit/Models/ModelIDs.h"

namespace orvane {
namespace {

constexpr std::array kBackends{SpeechBackend::appleSpeechAnalyzer,
                               SpeechBackend::whisperKit,
                               SpeechBackend::fluidAudio,
                               SpeechBackend::nemotron,
                               SpeechBackend::localAPI,
                               SpeechBackend::remoteAPI};
constexpr std::array kInProcess{SpeechBackend::appleSpeechAnalyzer, SpeechBackend::whisperKit,
                                SpeechBackend::fluidAudio, SpeechBackend::nemotron};

}  // namespace

std::string_view toString(SpeechBackend backend) {
  switch (backend) {
    case SpeechBackend::appleSpeechAnalyzer: return "appleSpeechAnalyzer";
    case SpeechBackend::whisperKit: return "whisperKit";
    case SpeechBackend::fluidAudio: return "fluidAudio";
    case SpeechBackend::nemotron: return "nemotron";
    case SpeechBackend::localAPI: return "localAPI";
    case SpeechBackend::remoteAPI: return "remoteAPI";
  }
  return "appleSpeechAnalyzer";
}

template <>
std::optional<SpeechBackend> fromString<SpeechBackend>(std::string_view text) {
  for (SpeechBackend backend : kBackends) {
    if (toString(backend) == text) return backend;
  }
  return std::nullopt;
}

template <>
std::span<const SpeechBackend> allCases<SpeechBackend>() {
  return kBackends;
}

std::string modelID(SpeechBackend backend) {
  if (backend == SpeechBackend::localAPI || backend == SpeechBackend::remoteAPI) {
    return std::string(model_ids::speechAPI);
  }
  return std::string(model_ids::speechPrefix) + std::string(toString(backend));
}

std::optional<std::string_view> sttDiskKey(SpeechBackend backend) {
  switch (backend) {
    case SpeechBackend::whisperKit: return "whisper";
    case SpeechBackend::fluidAudio: return "parakeet";
    case SpeechBackend::nemotron: return "nemotron";
    default: return std::nullopt;
  }
}

BackendCategory backendCategory(SpeechBackend backend) {
  switch (backend) {
    case SpeechBackend::appleSpeechAnalyzer: return BackendCategory::system;
    case SpeechBackend::whisperKit:
    case SpeechBackend::fluidAudio:
    case SpeechBackend::nemotron: return BackendCategory::coreML;
    case SpeechBackend::localAPI: return BackendCategory::localAPI;
    case SpeechBackend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::system;
}

std::optional<SpeechBackend> speechBackendFromModelID(std::string_view id) {
  if (!id.starts_with(model_ids::speechPrefix) || id == model_ids::speechAPI) return std::nullopt;
  return fromString<SpeechBackend>(id.substr(model_ids::speechPrefix.size()));
}

std::span<const SpeechBackend> inProcessSpeechBackends() {
  return kInProcess;
}

}  // namespace orvane
