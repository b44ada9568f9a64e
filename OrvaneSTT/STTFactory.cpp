#include "OrvaneSTT/STTFactory.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/spdlog.h>

#include "OrvaneKit/Features/ModelStorage.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/AppleSpeechTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"

namespace orvane {
namespace {

// Application Support's counterpart: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> dataHome() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value && value[0] == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".local/share";
  return std::nullopt;
}

std::shared_ptr<Transcribing> systemRecogniser() {
  return std::make_shared<AppleSpeechTranscriber>(AppleSpeechTranscriber::currentLocale());
}

}  // namespace

std::shared_ptr<Transcribing> STTFactory::make(SpeechBackend backend, const APIEndpointConfig& api) {
  switch (backend) {
    case SpeechBackend::appleSpeechAnalyzer:
      return systemRecogniser();
    case SpeechBackend::whisperKit:
      return std::make_shared<WhisperKitTranscriber>("base", liveWhisperEngine(), ModelStorage::directory());
    case SpeechBackend::fluidAudio:
      return std::make_shared<FluidAudioTranscriber>(liveParakeetEngine(), ModelStorage::directory(), dataHome());
    case SpeechBackend::nemotron:
      return std::make_shared<NemotronTranscriber>(NemotronTranscriber::chunkSizes[0], liveParakeetEngine(),
                                                   ModelStorage::directory(), dataHome());
    case SpeechBackend::localAPI:
    case SpeechBackend::remoteAPI:
      if (api.isConfigured()) {
        // The endpoint engine is not part of this build yet; dictation goes
        // on with the system recogniser meanwhile.
        static std::once_flag once;
        std::call_once(once, [] {
          Log::category("stt.runtime")->warn("speech endpoint engine not in this build; using the system recogniser");
        });
      }
      return systemRecogniser();
  }
  return systemRecogniser();
}

}  // namespace orvane
