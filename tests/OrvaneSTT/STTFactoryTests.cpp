/*
 * Checks which engine the factory builds for a requested backend and endpoint, and how that engine
 * is set up. On-device backends are built whatever the endpoint says, while an endpoint backend
 * without a usable URL or model falls back to the built-in recogniser. The engines are inspected
 * by casting them to their concrete types. Language and keys come from environment variables,
 * which belong to the whole process, so a test sets or clears the ones it depends on before it
 * calls the factory.
 */
#include "OrvaneSTT/STTFactory.h"

#include <gtest/gtest.h>

#include "OrvaneKit/STT/HTTPTranscriber.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"

namespace orvane {
namespace {

// Leaving out the key gives an empty one, which makes the factory look for a key in the
// environment.
APIEndpointConfig endpoint(std::string baseURL, std::string model, std::string key = "") {
  APIEndpointConfig api;
  api.baseURL = std::move(baseURL);
  api.model = std::move(model);
  api.apiKey = std::move(key);
  return api;
}

// An empty string sets the variable to an empty value, which is not the same as removing it. The
// key table below uses both.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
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
  // The endpoint backends need both a URL that parses and a model name, and the last three rows
  // each lack one of them. "not a url" does no harm to the Parakeet row, because an on-device
  // backend does not need the endpoint.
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
      EXPECT_EQ(dynamic_cast<BuiltInTranscriber&>(*engine).locale(), "en-US");
    }
  }
  auto nemotron = STTFactory::make(SpeechBackend::nemotron, unusable);
  EXPECT_EQ(dynamic_cast<SherpaNemotronTranscriber&>(*nemotron).chunkMilliseconds(), 1120);
  // Both engines live until the end of the expression, so their addresses can differ only because
  // each call built a new object.
  EXPECT_NE(STTFactory::make(SpeechBackend::whisperKit, unusable), STTFactory::make(SpeechBackend::whisperKit, unusable));
  // Engines come unloaded.
  EXPECT_FALSE(
      dynamic_cast<SherpaWhisperTranscriber&>(*STTFactory::make(SpeechBackend::whisperKit, unusable)).isLoaded());
}

TEST(STTFactory, AConfiguredEndpointGetsTheEndpointEngineWithItsKeyFallback) {
  struct Row {
    SpeechBackend requested;
    APIEndpointConfig api;
    std::optional<std::string> openAIKey;  // OPENAI_API_KEY
    std::optional<std::string> sttKey;     // ORVANE_STT_API_KEY
    std::optional<std::string> key;        // the client's key
  };
  // A configured key wins. Otherwise remoteAPI takes OPENAI_API_KEY and localAPI takes
  // ORVANE_STT_API_KEY, and neither borrows the other's: remoteAPI with only "sk-local" around
  // ends up with no key. A variable that is set but empty counts as no key too.
  const Row rows[] = {
      {SpeechBackend::remoteAPI, endpoint("https://api.example.com/v1", "whisper-1"), "sk-remote", "sk-local", "sk-remote"},
      {SpeechBackend::remoteAPI, endpoint("https://api.example.com/v1", "whisper-1", "sk-set"), "sk-remote", std::nullopt,
       "sk-set"},
      {SpeechBackend::remoteAPI, endpoint("https://api.example.com/v1", "whisper-1"), std::nullopt, "sk-local",
       std::nullopt},
      {SpeechBackend::localAPI, endpoint("http://127.0.0.1:8080/v1", " whisper "), "sk-remote", "sk-local", "sk-local"},
      {SpeechBackend::localAPI, endpoint("http://127.0.0.1:8080/v1", "whisper"), "sk-remote", "", std::nullopt},
      {SpeechBackend::localAPI, endpoint("http://127.0.0.1:8080/v1", "whisper"), std::nullopt, std::nullopt, std::nullopt},
      {SpeechBackend::localAPI, endpoint("http://127.0.0.1:8080/v1", "whisper", "own"), std::nullopt, "sk-local", "own"},
  };
  for (const Row& row : rows) {
    setOrUnset("OPENAI_API_KEY", row.openAIKey);
    setOrUnset("ORVANE_STT_API_KEY", row.sttKey);
    auto engine = STTFactory::make(row.requested, row.api);
    SCOPED_TRACE(std::string(toString(row.requested)) + " " + row.api.baseURL + " key '" + row.api.apiKey + "'");
    // The pointer cast gives null for another type, so a fallback to the built-in recogniser stops
    // the test here instead of throwing.
    auto* http = dynamic_cast<HTTPTranscriber*>(engine.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->backend(), row.requested);
    EXPECT_EQ(http->client().timeout(), 30);
    EXPECT_EQ(http->client().baseURL(), row.api.baseURL);
    EXPECT_EQ(http->client().apiKey(), row.key);
    EXPECT_EQ(http->model(), row.api.model);  // untrimmed
    EXPECT_NE(dynamic_cast<CurlHTTPTransport*>(http->client().transport().get()), nullptr);
  }
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("ORVANE_STT_API_KEY");
  const APIEndpointConfig api = endpoint("https://api.example.com/v1", "whisper-1");
  auto first = STTFactory::make(SpeechBackend::remoteAPI, api);
  auto second = STTFactory::make(SpeechBackend::remoteAPI, api);
  // Two engines made from one configuration share neither the object nor the transport below it.
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<HTTPTranscriber&>(*first).client().transport(),
            dynamic_cast<HTTPTranscriber&>(*second).client().transport());
}

TEST(STTFactory, TheBuiltInRecogniserRunsMoonshineAndReadsTheLanguageWhenItPrepares) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "en_US.UTF-8", 1);
  auto engine = STTFactory::make(SpeechBackend::appleSpeechAnalyzer, {});
  auto& builtIn = dynamic_cast<BuiltInTranscriber&>(*engine);
  EXPECT_EQ(builtIn.engine(), BuiltInEngine::moonshine);
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  // The engine was built while LANG said en_US. The new locale appears without a rebuild, so the
  // language is read when it is asked for and not kept from construction.
  EXPECT_EQ(builtIn.locale(), "fr-FR");
  EXPECT_FALSE(engine->prepare({}));
  EXPECT_NE(engine->prepareFailure().value_or("").find("for French."), std::string::npos);
  // A language set by hand outranks the environment, which still says fr_FR at this point.
  engine->setLanguage("en-GB");
  EXPECT_EQ(builtIn.locale(), "en-GB");
  ::setenv("LANG", "en_US.UTF-8", 1);
}

}  // namespace
}  // namespace orvane
