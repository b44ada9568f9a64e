#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Agent/AgentConfiguration.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/PlannerConfiguration.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

std::string fixture(const char* name) {
  return std::string(ORVANE_CONFIG_FIXTURES) + "/" + name;
}

TEST(SpeechToTextConfiguration, FixtureCases) {
  test::runDecodingFixture<SpeechToTextConfiguration>(fixture("speech-to-text.json"));
}

TEST(VLMPlannerConfiguration, FixtureCases) {
  test::runDecodingFixture<VLMPlannerConfiguration>(fixture("vlm-planner.json"));
}

TEST(AgentConfiguration, FixtureCases) {
  test::runDecodingFixture<AgentConfiguration>(fixture("agent.json"));
}

// Each section's default is its default-constructed value, valid as it is, and
// switching it on touches nothing else.
template <class Section>
void expectFeatureSectionContract() {
  const Section& d = Section::defaultValue();
  EXPECT_EQ(Section{}, d);
  EXPECT_TRUE(d.isValid());
  EXPECT_EQ(d.validated().validated(), d.validated());
  Section on = d;
  on.enabled = !d.enabled;
  Section back = on;
  back.enabled = d.enabled;
  EXPECT_EQ(back, d);
  EXPECT_NE(on, d);
  EXPECT_EQ(std::hash<Section>{}(d), std::hash<Section>{}(Section{}));
}

TEST(FeatureConfiguration, SectionsKeepTheContract) {
  expectFeatureSectionContract<SpeechToTextConfiguration>();
  expectFeatureSectionContract<AgentConfiguration>();
}

TEST(SpeechToTextConfiguration, DefaultDictatesWithTheSystemRecogniser) {
  const auto& d = SpeechToTextConfiguration::defaultValue();
  EXPECT_FALSE(d.enabled);
  EXPECT_TRUE(d.hyperMode);
  EXPECT_EQ(d.hotkey, (HotKey{std::nullopt, Modifier::control | Modifier::option}));
  EXPECT_FALSE(d.language.has_value());
  EXPECT_FALSE(d.toJSON().contains("language"));
}

TEST(SpeechToTextConfiguration, ValidationRepairsKeyTimesOnly) {
  SpeechToTextConfiguration c;
  c.minimumKeyTime = std::numeric_limits<double>::quiet_NaN();
  c.hotkeyStartDelay = -0.5;
  c.language = "  ";
  c.backend = SpeechBackend::remoteAPI;  // with no endpoint: left as chosen
  c.hotkey = HotKey{};
  const auto v = c.validated();
  EXPECT_EQ(v.minimumKeyTime, 0);
  EXPECT_EQ(v.hotkeyStartDelay, 0);
  EXPECT_EQ(v.language, "  ");
  EXPECT_EQ(v.backend, SpeechBackend::remoteAPI);
  EXPECT_EQ(v.hotkey, HotKey{});
  EXPECT_FALSE(c.isValid());
  EXPECT_TRUE(v.isValid());
}

// +infinity used to pass validation; JSON writes it as null, so the next load
// fell back to the default. It becomes the largest finite time instead.
TEST(SpeechToTextConfiguration, ValidationKeepsKeyTimesFiniteSoTheyReadBack) {
  SpeechToTextConfiguration c;
  c.minimumKeyTime = std::numeric_limits<double>::infinity();
  c.hotkeyStartDelay = std::numeric_limits<double>::infinity();
  const auto v = c.validated();
  EXPECT_EQ(v.minimumKeyTime, std::numeric_limits<double>::max());
  EXPECT_EQ(v.hotkeyStartDelay, std::numeric_limits<double>::max());
  EXPECT_EQ(SpeechToTextConfiguration::fromJSON(v.toJSON()), v);
}

TEST(SpeechToTextConfiguration, StartDelays) {
  SpeechToTextConfiguration c;
  c.hotkeyStartDelay = 0.25;
  struct Row {
    double multiplier;
    bool requireStillHeld;
    double hotkeyDelay, startDelay;
  };
  const Row rows[] = {
      {1, false, 0.25, 0},   {1, true, 0.25, 0.25}, {3, false, 0.75, 0.75},
      {3, true, 0.75, 0.75}, {0.5, false, 0.25, 0}, {0.5, true, 0.25, 0.25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.multiplier);
    EXPECT_DOUBLE_EQ(c.effectiveHotkeyStartDelay(row.multiplier), row.hotkeyDelay);
    EXPECT_DOUBLE_EQ(c.effectiveStartDelay(row.multiplier, row.requireStillHeld), row.startDelay);
  }
  c.hotkeyStartDelay = -1;
  EXPECT_EQ(c.effectiveStartDelay(3, true), 0);
  EXPECT_EQ(SpeechToTextConfiguration::activeOutputHotkeyStartDelayMultiplier, 3.0);
}

TEST(SpeechBackend, VocabularyTable) {
  struct Row {
    SpeechBackend backend;
    const char* raw;
    const char* name;
    const char* id;
    std::optional<std::string_view> diskKey;
    BackendCategory category;
  };
  const Row rows[] = {
      {SpeechBackend::appleSpeechAnalyzer, "appleSpeechAnalyzer", "Moonshine", "stt.appleSpeechAnalyzer",
       std::nullopt, BackendCategory::system},
      {SpeechBackend::whisperKit, "whisperKit", "Whisper", "stt.whisperKit", "whisper",
       BackendCategory::coreML},
      {SpeechBackend::fluidAudio, "fluidAudio", "Parakeet", "stt.fluidAudio", "parakeet",
       BackendCategory::coreML},
      {SpeechBackend::nemotron, "nemotron", "Nemotron", "stt.nemotron", "nemotron", BackendCategory::coreML},
      {SpeechBackend::localAPI, "localAPI", "Local API", "stt.api", std::nullopt, BackendCategory::localAPI},
      {SpeechBackend::remoteAPI, "remoteAPI", "Remote API", "stt.api", std::nullopt,
       BackendCategory::remoteAPI},
  };
  ASSERT_EQ(allCases<SpeechBackend>().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(allCases<SpeechBackend>()[i], row.backend);
    EXPECT_EQ(toString(row.backend), row.raw);
    EXPECT_EQ(fromString<SpeechBackend>(row.raw), row.backend);
    EXPECT_EQ(displayName(row.backend), row.name);
    EXPECT_EQ(modelID(row.backend), row.id);
    EXPECT_EQ(sttDiskKey(row.backend), row.diskKey);
    EXPECT_EQ(backendCategory(row.backend), row.category);
  }
  EXPECT_EQ(fromString<SpeechBackend>("whisperkit"), std::nullopt);
  const std::vector<SpeechBackend> inProcess(inProcessSpeechBackends().begin(),
                                             inProcessSpeechBackends().end());
  EXPECT_EQ(inProcess, (std::vector{SpeechBackend::appleSpeechAnalyzer, SpeechBackend::whisperKit,
                                    SpeechBackend::fluidAudio, SpeechBackend::nemotron}));
}

TEST(SpeechBackend, FromModelID) {
  const std::pair<const char*, std::optional<SpeechBackend>> rows[] = {
      {"stt.api", std::nullopt},
      {"stt.nemotron", SpeechBackend::nemotron},
      {"stt.appleSpeechAnalyzer", SpeechBackend::appleSpeechAnalyzer},
      {"stt.localAPI", SpeechBackend::localAPI},
      {"stt.whisper", std::nullopt},
      {"stt.", std::nullopt},
      {"nemotron", std::nullopt},
      {"vlm.nemotron", std::nullopt},
      {"STT.nemotron", std::nullopt},
  };
  for (const auto& [id, expected] : rows) EXPECT_EQ(speechBackendFromModelID(id), expected) << id;
}

TEST(SpeechBackend, RacedEnginesAskOncePerOnDeviceEngineInOrder) {
  std::vector<SpeechBackend> asked;
  const auto none = racedEngines([&](SpeechBackend b) {
    asked.push_back(b);
    return false;
  });
  EXPECT_EQ(none, std::vector{SpeechBackend::appleSpeechAnalyzer});
  EXPECT_EQ(asked,
            (std::vector{SpeechBackend::whisperKit, SpeechBackend::fluidAudio, SpeechBackend::nemotron}));

  const auto all = racedEngines([](SpeechBackend) { return true; });
  EXPECT_EQ(all, (std::vector{SpeechBackend::appleSpeechAnalyzer, SpeechBackend::whisperKit,
                              SpeechBackend::fluidAudio, SpeechBackend::nemotron}));

  const auto some = downloadedInProcess([](SpeechBackend b) { return b == SpeechBackend::fluidAudio; });
  EXPECT_EQ(some, (std::set{SpeechBackend::appleSpeechAnalyzer, SpeechBackend::fluidAudio}));
}

TEST(SpeechBackend, EffectiveBackendFallsBackWithoutAnEndpoint) {
  const APIEndpointConfig noModel{"https://api.example.com/v1", "", ""};
  const APIEndpointConfig configured{"https://api.example.com/v1", "", "whisper-1"};
  EXPECT_EQ(effectiveBackend(SpeechBackend::remoteAPI, noModel), SpeechBackend::appleSpeechAnalyzer);
  EXPECT_EQ(effectiveBackend(SpeechBackend::remoteAPI, configured), SpeechBackend::remoteAPI);
  EXPECT_EQ(effectiveBackend(SpeechBackend::localAPI, APIEndpointConfig::empty()),
            SpeechBackend::appleSpeechAnalyzer);
  EXPECT_EQ(effectiveBackend(SpeechBackend::whisperKit, APIEndpointConfig::empty()),
            SpeechBackend::whisperKit);
  SpeechToTextConfiguration c;
  c.backend = SpeechBackend::localAPI;
  c.api = {"http://localhost:9000/v1", "", "whisper-1"};
  EXPECT_EQ(c.effectiveBackend(), SpeechBackend::localAPI);
}

TEST(SpeechToTextEnumerations, RawValuesAndDisplayNames) {
  EXPECT_EQ(fromString<InjectStrategy>("clipboardOnly"), InjectStrategy::clipboardOnly);
  EXPECT_EQ(fromString<InjectStrategy>("typing"), std::nullopt);
  EXPECT_EQ(displayName(InjectStrategy::pasteAndRestore), "Paste automatically");
  EXPECT_EQ(displayName(InjectStrategy::accessibility), "Insert directly");
  EXPECT_EQ(displayName(InjectStrategy::clipboardOnly), "Copy to clipboard");
  EXPECT_EQ(allCases<InjectStrategy>().size(), 3u);
  EXPECT_EQ(fromString<ActivationMode>("tapToToggle"), ActivationMode::tapToToggle);
  EXPECT_EQ(fromString<ActivationMode>("TapToToggle"), std::nullopt);
  EXPECT_EQ(displayName(ActivationMode::holdToTalk), "Hold to talk");
  EXPECT_EQ(displayName(ActivationMode::tapToToggle), "Tap to start");
}

TEST(VADConfig, NotANumberBecomesTheLowerBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const VADConfig v = VADConfig{true, nan, nan, nan, nan, nan, nan}.validated();
  EXPECT_EQ(v.silenceTimeout, 0.2);
  EXPECT_EQ(v.maxDuration, 2.0);
  EXPECT_EQ(v.onsetRMS, 0.001);
  EXPECT_EQ(v.minSpeech, 0);
  EXPECT_EQ(v.speechSensitivity, 1.5);
  EXPECT_EQ(v.silenceSensitivity, 1.1);
  EXPECT_EQ(v.validated(), v);
}

TEST(VLMPlannerConfiguration, EnumerationsAndCategories) {
  EXPECT_EQ(toString(NativeToolsMode::automatic), "auto");
  EXPECT_EQ(fromString<NativeToolsMode>("auto"), NativeToolsMode::automatic);
  EXPECT_EQ(fromString<NativeToolsMode>("automatic"), std::nullopt);
  EXPECT_EQ(allCases<PlannerBackend>().size(), 3u);
  EXPECT_EQ(backendCategory(PlannerBackend::mlx), BackendCategory::mlx);
  EXPECT_EQ(backendCategory(PlannerBackend::localAPI), BackendCategory::localAPI);
  EXPECT_EQ(backendCategory(PlannerBackend::remoteAPI), BackendCategory::remoteAPI);
  EXPECT_EQ(backendCategory(GroundingBackend::plannerVLM), BackendCategory::system);
  EXPECT_EQ(backendCategory(GroundingBackend::locateAnything), BackendCategory::native);
}

TEST(VLMPlannerConfiguration, CoordinateSpaceFollowsTheNormalisedFlag) {
  VLMPlannerConfiguration p;
  EXPECT_EQ(p.coordinateSpace(), ModelCoordinateSpace::imagePixels());
  p.normalizedCoordinates = true;
  EXPECT_EQ(p.coordinateSpace(), ModelCoordinateSpace::normalizedUnit());
}

TEST(VLMPlannerConfiguration, DefaultUsesTheBuiltInPromptAndIsValid) {
  const auto& d = VLMPlannerConfiguration::defaultValue();
  EXPECT_EQ(d.systemPrompt, AgentPlannerPrompt::system);
  EXPECT_TRUE(d.isValid());
  VLMPlannerConfiguration low = d;
  low.maxTokens = 100;
  EXPECT_FALSE(low.isValid());
  EXPECT_TRUE(low.validated().isValid());
}

TEST(AgentConfiguration, OutOfRangeValuesComeBackValidated) {
  AgentConfiguration c;
  c.policy.maxStepsPerGoal = 0;
  c.vlmPlanner.deliberateSamples = 20;
  EXPECT_FALSE(c.isValid());
  EXPECT_EQ(c.validated().policy.maxStepsPerGoal, 1);
  auto reread = AgentConfiguration::fromJSON(c.toJSON());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, c.validated());
}

}  // namespace
}  // namespace orvane
