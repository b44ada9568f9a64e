/*
 * Checks the snapshot that DiagnosticReport::gather builds from a configuration, the granted
 * permissions, a set of features and a models folder. Each test makes its own ScratchFolder, fills
 * it with sparse files where model sizes matter, and calls the local gather wrapper before
 * comparing the resulting lines. Nothing is downloaded, so model status follows from the files a
 * test lays out. The expected lists are vectors, so the order of lines is checked along with their
 * content. Inconsistencies are compared as full sentences, which ties these tests to the exact
 * wording and number format.
 */
#include "OrvaneKit/Diagnostics/DiagnosticReport.h"

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include "OrvaneKit/Features/ModelCatalog.h"

namespace orvane {
namespace {

using test::ScratchFolder;
using test::sparseFile;
using Line = DiagnosticReport::FeatureLine;

// A std::set iterates in the order of its keys, so the order written here has no effect on the
// report.
const std::set<FeatureID> allFeatures = {FeatureID::windowSearch, FeatureID::agent, FeatureID::windowManager,
                                         FeatureID::speechToText};

DiagnosticReport gather(const Configuration& config, const PermissionStatus& permissions,
                        const std::set<FeatureID>& features, const std::filesystem::path& models) {
  // The version and the byte total are fixed because gather takes both from its caller. Tests that
  // look at them expect the same "1.2.3" and 4242 back.
  return DiagnosticReport::gather(config, permissions, features, "1.2.3", models, 4242);
}

TEST(DiagnosticReport, WithoutFeaturesListsOnlyPermissionsAndTheSpeechEngine) {
  ScratchFolder models;
  // Only the microphone is granted and no feature is passed in, so the feature, model and endpoint
  // lists must all stay empty.
  const auto report =
      gather(Configuration::defaultValue(), PermissionStatus{Permission::microphone}, {}, models.root());
  EXPECT_EQ(report.appVersion, "1.2.3");
  EXPECT_EQ(report.modelsDirectory, models.root().string());
  // The scratch folder is empty, yet the total is 4242: the number handed in is reported, not a
  // sum taken from disk.
  EXPECT_EQ(report.totalModelBytes, 4242);
  // Ungranted permissions are listed too, with false, so a reader of the report can tell "denied"
  // from "not looked at".
  EXPECT_EQ(report.permissions, (std::vector<DiagnosticReport::PermissionLine>{
                                    {Permission::accessibility, false},
                                    {Permission::microphone, true},
                                    {Permission::screenRecording, false},
                                }));
  EXPECT_TRUE(report.features.empty());
  EXPECT_TRUE(report.models.empty());
  EXPECT_TRUE(report.endpoints.empty());
  EXPECT_TRUE(report.inconsistencies.empty());

  Configuration remote = Configuration::defaultValue();
  remote.speechToText.backend = SpeechBackend::remoteAPI;
  // The speech engine check does not depend on the feature set. With no features at all, a
  // selected backend that lacks an endpoint still yields its line.
  EXPECT_EQ(gather(remote, {}, {}, models.root()).inconsistencies,
            std::vector<std::string>{
                "STT: selected remoteAPI is not usable (API endpoint not configured) → actually "
                "transcribes with appleSpeechAnalyzer"});
}

TEST(DiagnosticReport, FeaturesComeByRawValueWithTheirMissingPermissions) {
  ScratchFolder models;
  Configuration config = Configuration::defaultValue();
  // Both switches go off to show that windowManager stays enabled in the lines below. Speech is
  // left at its default, which the expected lines show to be off.
  config.moveEnabled = false;
  config.resizeEnabled = false;
  config.windowSearch.enabled = true;
  config.agent.enabled = true;

  const auto withoutScreen =
      gather(config, {Permission::accessibility, Permission::microphone}, allFeatures, models.root());
  // Each line holds the feature, whether it is switched on, and the permissions it still lacks.
  // With only screen recording missing, agent and windowSearch name it, while speechToText and
  // windowManager lack nothing.
  EXPECT_EQ(withoutScreen.features, (std::vector<Line>{
                                        {FeatureID::agent, true, {Permission::screenRecording}},
                                        {FeatureID::speechToText, false, {}},
                                        {FeatureID::windowManager, true, {}},
                                        {FeatureID::windowSearch, true, {Permission::screenRecording}},
                                    }));
  // A feature is runnable only when it is switched on and lacks nothing: agent fails on the
  // missing permission, speech on the switch alone.
  EXPECT_FALSE(withoutScreen.features[0].isRunnable());
  EXPECT_FALSE(withoutScreen.features[1].isRunnable());  // switched off
  EXPECT_TRUE(
      withoutScreen.features[2].isRunnable());  // the window engine ignores the move and resize switches
  EXPECT_FALSE(withoutScreen.features[3].isRunnable());

  // With nothing granted, the missing list equals the full requirement of each feature, so this
  // pins which permissions each one needs.
  const auto nothing = gather(config, {}, allFeatures, models.root());
  EXPECT_EQ(nothing.features,
            (std::vector<Line>{
                {FeatureID::agent, true, {Permission::accessibility, Permission::screenRecording}},
                {FeatureID::speechToText, false, {Permission::accessibility, Permission::microphone}},
                {FeatureID::windowManager, true, {Permission::accessibility}},
                {FeatureID::windowSearch, true, {Permission::accessibility, Permission::screenRecording}},
            }));
  EXPECT_FALSE(nothing.features[2].isRunnable());
  // The counterpart to the refusals above: once all three permissions are granted, windowSearch at
  // index 3 becomes runnable under the same configuration.
  EXPECT_TRUE(gather(config, {Permission::accessibility, Permission::microphone, Permission::screenRecording},
                     allFeatures, models.root())
                  .features[3]
                  .isRunnable());
}

TEST(DiagnosticReport, SpeechModelsAreProbedOnDiskWithPartialDownloadsNamed) {
  ScratchFolder models;
  // Whisper (150 MB expected): 100 MB and an unfinished blob.
  sparseFile(models / "hub/models--argmaxinc--whisper/blobs/a", 100'000'000);
  // Zero bytes are enough here. Whisper's 100,000,000 bytes already exceed half of its expected
  // 161,000,000, so the .incomplete name is what keeps it from being ready.
  sparseFile(models / "hub/models--argmaxinc--whisper/blobs/b.incomplete", 0);
  // Nemotron (600 MB expected): one byte short of half.
  sparseFile(models / "hub/models--nvidia--nemotron/blobs/a", 299'999'999);
  // Parakeet (650 MB expected) is absent.

  Configuration config = Configuration::defaultValue();
  config.speechToText.enabled = true;
  const auto report = gather(config, {}, {FeatureID::speechToText}, models.root());

  // This has to be an ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(report.models.size(), 4u);
  // The system engine has nothing to fetch: it is ready with 0 bytes on disk and 0 expected, even
  // though the folder holds no files for it.
  EXPECT_EQ(report.models[0], (DiagnosticReport::ModelLine{
                                  "stt.appleSpeechAnalyzer", "Moonshine", ModelModality::speechToText,
                                  BackendCategory::system, ModelStatus::ready(), 0, 0}));
  EXPECT_EQ(report.models[1],
            (DiagnosticReport::ModelLine{"stt.whisperKit", "Whisper", ModelModality::speechToText,
                                         BackendCategory::coreML, ModelStatus::notDownloaded(), 100'000'000,
                                         161'000'000}));
  EXPECT_EQ(report.models[2].id, "stt.fluidAudio");
  EXPECT_EQ(report.models[2].status, ModelStatus::notDownloaded());
  EXPECT_EQ(report.models[2].onDiskBytes, 0);
  EXPECT_EQ(report.models[3].id, "stt.nemotron");
  EXPECT_EQ(report.models[3].status, ModelStatus::notDownloaded());
  EXPECT_EQ(report.models[3].onDiskBytes, 299'999'999);

  // Sizes are printed in units of 1024: 100,000,000 / 1,048,576 gives 95.4 MB, and the gate of
  // 80,500,000 gives 76.8 MB. Nemotron shows 286.1 MB on both sides because one missing byte
  // vanishes in the rounding. Parakeet has nothing on disk, so it is absent rather than partial
  // and gets no line.
  EXPECT_EQ(
      report.inconsistencies,
      (std::vector<std::string>{
          "partial download: Whisper has 95.4 MB on disk but fails the completeness gate (expected ≥ 76.8 "
          "MB) — "
          "it will re-download on next use",
          "partial download: Nemotron has 286.1 MB on disk but fails the completeness gate (expected ≥ 286.1 "
          "MB) — it will re-download on next use",
      }));

  // At exactly half the model is ready and no longer named.
  sparseFile(models / "hub/models--nvidia--nemotron/blobs/a", 300'000'000);
  // A second gather is needed because a report keeps what was found when it was built. The gate is
  // inclusive: 300,000,000 of 600,000,000 bytes passes, leaving Whisper's as the single line.
  const auto half = gather(config, {}, {FeatureID::speechToText}, models.root());
  EXPECT_EQ(half.models[3].status, ModelStatus::ready());
  EXPECT_EQ(half.inconsistencies.size(), 1u);

  // The speech endpoint is an endpoint line, not a model line.
  ASSERT_EQ(report.endpoints.size(), 1u);
  EXPECT_EQ(report.endpoints[0],
            (DiagnosticReport::EndpointLine{"stt.api", ModelModality::speechToText,
                                            BackendCategory::remoteAPI, std::nullopt, false, false}));
}

TEST(DiagnosticReport, EveryCatalogueRowIsAModelOrAnEndpointLine) {
  ScratchFolder models;
  const auto report = gather(Configuration::defaultValue(), {}, allFeatures, models.root());
  // The configuration and features must match those given to gather, or the two lists would
  // describe different catalogues.
  const auto descriptors = ModelCatalog::descriptors(Configuration::defaultValue(), allFeatures);
  ASSERT_EQ(report.models.size() + report.endpoints.size(), descriptors.size());
  // Two cursors walk the report while one loop walks the catalogue. Each advances only on its own
  // kind of row, so the catalogue's relative order must survive within both lists.
  std::size_t model = 0, endpoint = 0;
  for (const auto& descriptor : descriptors) {
    if (isAPICategory(descriptor.category)) {
      EXPECT_EQ(report.endpoints[endpoint++].id, descriptor.id);
    } else {
      EXPECT_EQ(report.models[model].id, descriptor.id);
      EXPECT_EQ(report.models[model].expectedBytes, descriptor.expectedBytes);
      // The cursor moves on only here, after the id and size checks have used the same row.
      const auto kind = report.models[model++].status.kind();
      EXPECT_TRUE(kind == ModelStatus::Kind::ready || kind == ModelStatus::Kind::notDownloaded)
          << descriptor.id;
    }
  }
  EXPECT_EQ(endpoint, 3u);  // speech, vision and planner
  // An empty models directory holds no partial download.
  EXPECT_TRUE(report.inconsistencies.empty());
}

TEST(DiagnosticReport, EndpointsSayWhetherAKeyWouldTravelInClear) {
  ScratchFolder models;
  struct Row {
    std::string baseURL;
    bool configured;
    bool keyOverPlaintext;
  };
  for (const Row& row : {
           Row{"http://example.com/v1", true, true},
           Row{"HTTP://Example.com/v1", true, true},
           Row{"http://192.168.1.20:8080", true, true},
           Row{"https://example.com/v1", true, false},
           Row{"http://localhost:1234/v1", true, false},
           Row{"http://127.0.0.1:1234", true, false},
           Row{"http://[::1]:1234", true, false},
           Row{"", false, false},
           Row{"not a url", false, false},
       }) {
    Configuration config = Configuration::defaultValue();
    config.windowSearch.api = {row.baseURL, "", "model"};
    const auto report = gather(config, {}, {FeatureID::windowSearch}, models.root());
    // Passing windowSearch alone leaves the vision endpoint as the single line, so index 0 is the
    // row under test.
    ASSERT_EQ(report.endpoints.size(), 1u);
    const auto& line = report.endpoints[0];
    EXPECT_EQ(line.modality, ModelModality::vision);
    EXPECT_EQ(line.configured, row.configured) << row.baseURL;
    EXPECT_EQ(line.endpoint, row.configured ? std::optional<std::string>(row.baseURL) : std::nullopt);
    EXPECT_EQ(line.keyOverPlaintext, row.keyOverPlaintext) << row.baseURL;
  }
}

TEST(DiagnosticReport, SpeechEngineSelectedAndEffective) {
  ScratchFolder models;
  Configuration config = Configuration::defaultValue();
  config.speechToText.backend = SpeechBackend::localAPI;
  config.speechToText.hyperMode = false;
  const auto unusable = gather(config, {}, {}, models.root());
  // The selected backend stays as the user set it even when it can't run; the fallback shows only
  // in the effective one.
  EXPECT_EQ(unusable.selectedSttBackend, SpeechBackend::localAPI);
  EXPECT_EQ(unusable.effectiveSttBackend, SpeechBackend::appleSpeechAnalyzer);
  EXPECT_FALSE(unusable.hyperMode);
  EXPECT_EQ(unusable.inconsistencies,
            std::vector<std::string>{
                "STT: selected localAPI is not usable (API endpoint not configured) → actually "
                "transcribes with appleSpeechAnalyzer"});

  config.speechToText.api = {"http://localhost:9000/v1", "", "whisper-large"};
  // Speech is passed in this time because endpoint lines appear only for the features given. With
  // a URL set, localAPI becomes effective and the fallback sentence disappears.
  const auto usable = gather(config, {}, {FeatureID::speechToText}, models.root());
  EXPECT_EQ(usable.effectiveSttBackend, SpeechBackend::localAPI);
  EXPECT_TRUE(usable.inconsistencies.empty());
  ASSERT_EQ(usable.endpoints.size(), 1u);
  EXPECT_EQ(usable.endpoints[0].category, BackendCategory::localAPI);
  EXPECT_TRUE(usable.endpoints[0].configured);
}

// Sets up both kinds of inconsistency in one report, since a test with a single kind could not
// show their order.
TEST(DiagnosticReport, PartialDownloadLinesComeBeforeTheSpeechEngineLine) {
  ScratchFolder models;
  // The folder sits directly under the root, without "hub", and is still matched to Parakeet. The
  // unfinished blob counts towards the size on disk: 2048 / 1024 is the 2.0 KB named below.
  sparseFile(models / "models--org--parakeet/blobs/x.incomplete", 2048);
  Configuration config = Configuration::defaultValue();
  config.speechToText.backend = SpeechBackend::remoteAPI;
  const auto report = gather(config, {}, {FeatureID::speechToText}, models.root());
  EXPECT_EQ(
      report.inconsistencies,
      (std::vector<std::string>{
          "partial download: Parakeet has 2.0 KB on disk but fails the completeness gate (expected ≥ 320.0 "
          "MB) "
          "— it will re-download on next use",
          "STT: selected remoteAPI is not usable (API endpoint not configured) → actually transcribes with "
          "appleSpeechAnalyzer",
      }));
}

}  // namespace
}  // namespace orvane
