#include "OrvaneSTT/STTFactory.h"

#include <gtest/gtest.h>

#include "OrvaneSTT/AppleSpeechTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"

namespace orvane {
namespace {

APIEndpointConfig endpoint(std::string baseURL, std::string model) {
  APIEndpointConfig api;
  api.baseURL = std::move(baseURL);
  api.model = std::move(model);
  return api;
}

TEST(STTFactory, BuildsTheEngineOfEachBackend) {
  ::setenv("LANG", "en_US.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  struct Row {
    SpeechBackend requested;
    APIEndpointConfig api;
    SpeechBackend built;
  };
  const APIEndpointConfig unusable = endpoint("", "");
  const Row rows[] = {
      {SpeechBackend::appleSpeechAnalyzer, unusable, SpeechBackend::appleSpeechAnalyzer},
      {SpeechBackend::whisperKit, unusable, SpeechBackend::whisperKit},
      {SpeechBackend::fluidAudio, endpoint("not a url", ""), SpeechBackend::fluidAudio},
      {SpeechBackend::nemotron, unusable, SpeechBackend::nemotron},
      {SpeechBackend::localAPI, endpoint("", "whisper-1"), SpeechBackend::appleSpeechAnalyzer},
      {SpeechBackend::remoteAPI, endpoint("https://api.example.com/v1", ""), SpeechBackend::appleSpeechAnalyzer},
      {SpeechBackend::remoteAPI, endpoint("::not parseable::", "whisper-1"), SpeechBackend::appleSpeechAnalyzer},
  };
  for (const Row& row : rows) {
    auto engine = STTFactory::make(row.requested, row.api);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->backend(), row.built) << toString(row.requested);
    if (row.built == SpeechBackend::appleSpeechAnalyzer) {
      EXPECT_EQ(dynamic_cast<AppleSpeechTranscriber&>(*engine).locale(), "en-US");
    }
  }
  auto nemotron = STTFactory::make(SpeechBackend::nemotron, unusable);
  EXPECT_EQ(dynamic_cast<NemotronTranscriber&>(*nemotron).chunkMilliseconds(), 1120);
  EXPECT_NE(STTFactory::make(SpeechBackend::whisperKit, unusable), STTFactory::make(SpeechBackend::whisperKit, unusable));
  // Engines come unloaded.
  EXPECT_FALSE(dynamic_cast<WhisperKitTranscriber&>(*STTFactory::make(SpeechBackend::whisperKit, unusable)).isLoaded());
}

TEST(STTFactory, TheLocaleIsReadAtTheTimeOfTheCall) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  auto french = STTFactory::make(SpeechBackend::appleSpeechAnalyzer, {});
  ::setenv("LANG", "en_US.UTF-8", 1);
  auto english = STTFactory::make(SpeechBackend::appleSpeechAnalyzer, {});
  EXPECT_EQ(dynamic_cast<AppleSpeechTranscriber&>(*french).locale(), "fr-FR");
  EXPECT_EQ(dynamic_cast<AppleSpeechTranscriber&>(*english).locale(), "en-US");
  EXPECT_FALSE(french->prepare({}));
}

}  // namespace
}  // namespace orvane
