/*
 * Chooses and assembles the transcriber for a configured backend. On-device adapters get a live
 * engine and the models directory, and endpoint backends get an HTTP client. Where an endpoint
 * lacks its configuration or URL, the built-in recogniser takes its place, so the caller gets a
 * transcriber in each case.
 */
#include "OrvaneSTT/STTFactory.h"

#include <cstdlib>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/STT/HTTPTranscriber.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"

namespace orvane {
namespace {

// Seconds an endpoint request may sit idle before it fails.
constexpr double endpointTimeout = 30;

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
      // The engine's default folder lies below this same data home, so the adapter moves it below
      // the models directory.
      return std::make_shared<SherpaParakeetTranscriber>(liveParakeetEngine(), ModelStorage::directory(),
                                                         base_folders::dataHome());
    case SpeechBackend::nemotron:
      // The first chunk size is 1120 ms, the one size the live recogniser loads; reordering
      // chunkSizes would make prepare() fail.
      return std::make_shared<SherpaNemotronTranscriber>(SherpaNemotronTranscriber::chunkSizes[0],
                                                         liveParakeetEngine(), ModelStorage::directory(),
                                                         base_folders::dataHome());
    case SpeechBackend::localAPI:
    case SpeechBackend::remoteAPI: {
      if (!api.isConfigured()) return systemRecogniser();
      const auto url = api.url();
      // The URL is optional even for a configured endpoint, and url->text below needs one.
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
