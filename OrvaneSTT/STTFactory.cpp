#include "OrvaneSTT/STTFactory.h"

#include <cstdlib>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/STT/HTTPTranscriber.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"

namespace orvane {
namespace {

// Seconds an endpoint request may sit idle before it fails.
constexpr double endpointTimeout = 30;

// Application Support's counterpart: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> dataHome() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value && value[0] == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".local/share";
  return std::nullopt;
}

std::shared_ptr<Transcribing> systemRecogniser() {
  return std::make_shared<BuiltInTranscriber>();
}

}  // namespace

std::shared_ptr<Transcribing> STTFactory::make(SpeechBackend backend, const APIEndpointConfig& api) {
  switch (backend) {
    case SpeechBackend::appleSpeechAnalyzer:
      return systemRecogniser();
    case SpeechBackend::whisperKit:
      return std::make_shared<SherpaWhisperTranscriber>("base", liveWhisperEngine(),
                                                        ModelStorage::directory());
    case SpeechBackend::fluidAudio:
      return std::make_shared<SherpaParakeetTranscriber>(liveParakeetEngine(), ModelStorage::directory(),
                                                         dataHome());
    case SpeechBackend::nemotron:
      return std::make_shared<SherpaNemotronTranscriber>(SherpaNemotronTranscriber::chunkSizes[0],
                                                         liveParakeetEngine(), ModelStorage::directory(), dataHome());
    case SpeechBackend::localAPI:
    case SpeechBackend::remoteAPI: {
      if (!api.isConfigured()) return systemRecogniser();
      const auto url = api.url();
      if (!url) return systemRecogniser();
      const char* keyVariable = backend == SpeechBackend::remoteAPI ? "OPENAI_API_KEY" : "ORVANE_STT_API_KEY";
      OpenAICompatibleClient client(url->text, api.resolvedKey(keyVariable), endpointTimeout,
                                    std::make_shared<CurlHTTPTransport>());
      return std::make_shared<HTTPTranscriber>(backend, std::move(client), api.model);
    }
  }
  return systemRecogniser();
}

}  // namespace orvane
