#include "OrvaneKit/Models/SpeechBackend.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "OrvaneKit/Models/ModelIDs.h"

namespace orvane {
namespace {

// One row per engine, in the order the menu lists them: adding an engine is
// adding a row here (and its model set to the size catalogue).
struct EngineRow {
  SpeechBackend backend;
  std::string_view rawName;                // the stored name
  std::optional<std::string_view> diskKey;  // the model's folder key; none without model files
  BackendCategory category;
  bool inProcess;                          // runs inside the application
};

constexpr std::array kEngines{
    EngineRow{SpeechBackend::appleSpeechAnalyzer, "appleSpeechAnalyzer", std::nullopt,
              BackendCategory::system, true},
    EngineRow{SpeechBackend::whisperKit, "whisperKit", "whisper", BackendCategory::coreML, true},
    EngineRow{SpeechBackend::fluidAudio, "fluidAudio", "parakeet", BackendCategory::coreML, true},
    EngineRow{SpeechBackend::nemotron, "nemotron", "nemotron", BackendCategory::coreML, true},
    EngineRow{SpeechBackend::localAPI, "localAPI", std::nullopt, BackendCategory::localAPI, false},
    EngineRow{SpeechBackend::remoteAPI, "remoteAPI", std::nullopt, BackendCategory::remoteAPI, false},
};

constexpr auto kBackends = [] {
  std::array<SpeechBackend, kEngines.size()> backends{};
  for (std::size_t i = 0; i < kEngines.size(); ++i) backends[i] = kEngines[i].backend;
  return backends;
}();

constexpr auto kInProcessCount = static_cast<std::size_t>(
    std::ranges::count_if(kEngines, [](const EngineRow& entry) { return entry.inProcess; }));

constexpr auto kInProcess = [] {
  std::array<SpeechBackend, kInProcessCount> backends{};
  std::size_t next = 0;
  for (const EngineRow& row : kEngines) {
    if (row.inProcess) backends[next++] = row.backend;
  }
  return backends;
}();

// Every engine has a row, so the lookup cannot miss; the first row stands in
// for a value outside the enumeration.
const EngineRow& row(SpeechBackend backend) {
  for (const EngineRow& entry : kEngines) {
    if (entry.backend == backend) return entry;
  }
  return kEngines.front();
}

}  // namespace

std::string_view toString(SpeechBackend backend) { return row(backend).rawName; }

template <>
std::optional<SpeechBackend> fromString<SpeechBackend>(std::string_view text) {
  for (const EngineRow& entry : kEngines) {
    if (entry.rawName == text) return entry.backend;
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

std::optional<std::string_view> sttDiskKey(SpeechBackend backend) { return row(backend).diskKey; }

BackendCategory backendCategory(SpeechBackend backend) { return row(backend).category; }

std::optional<SpeechBackend> speechBackendFromModelID(std::string_view id) {
  if (!id.starts_with(model_ids::speechPrefix) || id == model_ids::speechAPI) return std::nullopt;
  return fromString<SpeechBackend>(id.substr(model_ids::speechPrefix.size()));
}

std::span<const SpeechBackend> inProcessSpeechBackends() {
  return kInProcess;
}

}  // namespace orvane
