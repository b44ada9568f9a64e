/*
 * Checks how the speech feature's descriptor turns an AppFeatureContext and a Configuration into
 * an SttRuntime, and where that runtime's callbacks end up. The fixture supplies fakes for engine,
 * inserter and event tap, and a manual executor in place of the main thread, so a test decides
 * when posted work runs. The factories given to the descriptor log their calls in the fixture,
 * which lets tests count what was built. Callbacks made on the runtime pass through the executor
 * to the indicator and status sink of the context, and the tests read the outcome there.
 */
#include "OrvaneSpeechFeature/SpeechFeature.h"

#include <gtest/gtest.h>

#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"
#include "tests/support/FakeEventTap.h"
#include "tests/support/FakeSpeech.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The length is passed on because a string_view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The factories made by descriptor() capture `this`, so neither a descriptor nor a runtime taken
// from it may be used after the fixture is gone.
class SpeechFeatureTest : public ::testing::Test {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test meets a
    // context without its indicator and sink.
    if (!test::qtTestApplication()) GTEST_SKIP();
    context.indicator = std::make_shared<SttIndicator>();
    context.statusSink = std::make_shared<ModelStatusSink>();
    context.capture = std::make_shared<PulseAudioCapture>();
    // The endpoint is ignored: whichever backend is asked for gets a fake made for it instead of a
    // real engine.
    context.transcriberFactory = [](SpeechBackend backend, const APIEndpointConfig&) {
      return std::make_shared<test::FakeTranscriber>(backend);
    };
    context.isSystemAudioOutputActive = [] { return false; };
  }

  // Each call builds a new descriptor over the same fixture state. The inserter factory hands out
  // one shared inserter and only logs the strategy, while the tap factory makes a new tap per
  // call.
  FeatureDescriptor descriptor() {
    return SpeechFeature::descriptor(
        context, mainThread,
        [this](const SpeechToTextConfiguration& speech) {
          strategies.push_back(speech.injectStrategy);
          return std::static_pointer_cast<TextInserting>(inserter);
        },
        [this] {
          taps.push_back(std::make_shared<test::FakeEventTap>());
          return std::static_pointer_cast<EventTapping>(taps.back());
        });
  }

  // The dynamic cast yields null for a runtime of another type, so a null check on the result
  // covers both creation and type.
  std::shared_ptr<SttRuntime> makeRuntime(const Configuration& configuration = {}) {
    return std::dynamic_pointer_cast<SttRuntime>(descriptor().makeRuntime(configuration));
  }

  AppFeatureContext context;
  // Work posted here stays queued until a test calls runPending(), which returns how many tasks it
  // ran.
  std::shared_ptr<ManualExecutor> mainThread = std::make_shared<ManualExecutor>();
  std::shared_ptr<test::RecordingInserter> inserter = std::make_shared<test::RecordingInserter>();
  std::vector<InjectStrategy> strategies;
  // In order of creation: taps[0] belongs to the first runtime made, taps[1] to the second.
  std::vector<std::shared_ptr<test::FakeEventTap>> taps;
};

TEST_F(SpeechFeatureTest, DescriptorFollowsTheSpeechSwitchAndAlwaysAsksForBothPermissions) {
  const FeatureDescriptor speech = descriptor();
  EXPECT_EQ(speech.id, FeatureID::speechToText);
  EXPECT_EQ(speech.requiredPermissions, (std::set<Permission>{Permission::accessibility, Permission::microphone}));
  for (SpeechBackend backend : {SpeechBackend::appleSpeechAnalyzer, SpeechBackend::remoteAPI, SpeechBackend::nemotron}) {
    Configuration configuration;
    configuration.speechToText.backend = backend;
    configuration.speechToText.enabled = true;
    EXPECT_TRUE(speech.isEnabled(configuration));
    configuration.speechToText.enabled = false;
    // Hyper mode is on while the switch is off, which shows that it cannot enable the feature by
    // itself.
    configuration.speechToText.hyperMode = true;
    EXPECT_FALSE(speech.isEnabled(configuration));
  }
  EXPECT_TRUE(taps.empty()) << "nothing is made before makeRuntime";
}

TEST_F(SpeechFeatureTest, MakeRuntimeBuildsAFreshTapAndInserterWithTheConfiguredStrategy) {
  Configuration configuration;
  configuration.speechToText.injectStrategy = InjectStrategy::clipboardOnly;
  auto first = makeRuntime(configuration);
  // The second runtime uses a default configuration, so a strategy kept over from the first would
  // show up in `strategies`.
  auto second = makeRuntime();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  ASSERT_EQ(taps.size(), 2u);
  // The second expected value is read from a fresh Configuration, so the test doesn't depend on
  // which strategy is the default.
  EXPECT_EQ(strategies, (std::vector<InjectStrategy>{InjectStrategy::clipboardOnly, Configuration{}.speechToText.injectStrategy}));
  // The host's start() starts that tap.
  EXPECT_TRUE(first->start());
  // Starting one runtime must leave the other's tap alone, hence counts of 1 and 0.
  EXPECT_EQ(taps[0]->starts, 1);
  EXPECT_EQ(taps[1]->starts, 0);
  first->stop();
}

TEST_F(SpeechFeatureTest, NotificationsReachTheIndicatorAndSinkOnlyOnTheMainThread) {
  auto runtime = makeRuntime();
  std::vector<std::pair<FeatureID, ModelStatus>> forwarded;
  std::vector<std::pair<SpeechBackend, ModelStatus>> engineStatuses;

  SttLiveInfo info;
  info.activity = SttActivity::transcribing;
  info.backend = SpeechBackend::fluidAudio;
  runtime->onLiveInfoChanged(info);
  EXPECT_FALSE(context.indicator->isVisible()) << "posted, not run inline";
  EXPECT_EQ(mainThread->runPending(), 1u);
  EXPECT_EQ(context.indicator->title(), "Transcribing");

  // A sink without forwarders: the indicator still hears of the status.
  runtime->onModelStatusChanged(ModelStatus::downloading(0.42));
  // No engine forwarder is set yet, so this also checks that a status without a receiver does no
  // harm.
  runtime->onEngineModelStatusChanged(SpeechBackend::nemotron, ModelStatus::ready());
  mainThread->runPending();
  // The subtitle joins the backend from the earlier live info with the feature's own status. It
  // still shows the 0.42 download, so nemotron's ready status did not replace it.
  EXPECT_EQ(context.indicator->subtitle(), qs(displayName(SpeechBackend::fluidAudio)) + "  ·  model " +
                                               qs(ModelStatus::downloading(0.42).menuLabel()));

  // The runtime already exists, so these forwarders work only if the sink is consulted at
  // delivery. The statuses delivered before are not replayed, which is why one entry is expected
  // in each list below.
  context.statusSink->forward = [&](FeatureID id, const ModelStatus& status) { forwarded.emplace_back(id, status); };
  context.statusSink->forwardSttEngine = [&](SpeechBackend backend, const ModelStatus& status) {
    engineStatuses.emplace_back(backend, status);
  };
  runtime->onModelStatusChanged(ModelStatus::ready());
  runtime->onEngineModelStatusChanged(SpeechBackend::nemotron, ModelStatus::notDownloaded());
  mainThread->runPending();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].first, FeatureID::speechToText);
  EXPECT_EQ(forwarded[0].second, ModelStatus::ready());
  ASSERT_EQ(engineStatuses.size(), 1u);
  EXPECT_EQ(engineStatuses[0].first, SpeechBackend::nemotron);

  // The activity and the fluidAudio backend set above are still in `info`; only the hyper fields
  // change.
  info.isHyper = true;
  info.engineCount = 2;
  runtime->onLiveInfoChanged(info);
  runtime->onEngineRaceChanged(SpeechBackend::whisperKit, EngineRaceState::finished(0.5));
  mainThread->runPending();
  EXPECT_EQ(context.indicator->rows().back(), "✓  " + qs(displayName(SpeechBackend::whisperKit)) + "   0.5s");

  // An insertion failure after the session shows the notice for 2.4 s.
  runtime->onLiveInfoChanged(SttLiveInfo{});
  runtime->onInjectionFailed();
  mainThread->runPending();
  EXPECT_TRUE(context.indicator->isVisible());
  EXPECT_EQ(context.indicator->title(), "Couldn't type the dictated text");
  // The clock is read after the notice appeared, so a little of the 2.4 s is already gone. The
  // lower bound of 2300 ms leaves 100 ms for that, and 6 s limits the wait.
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::waitForQt([&] { return !context.indicator->isVisible(); }, 6s));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 2300ms);
}

TEST_F(SpeechFeatureTest, TheChooserAndTheCommandRouterAreTheContextsOwn) {
  int chosen = 0;
  int routed = 0;
  context.chooseTranscript = [&](const std::vector<TranscriptGroup>& groups, const std::vector<SpeechBackend>&,
                                 std::stop_token) -> std::optional<std::string> {
    ++chosen;
    // No groups gives nullopt, so the check on the runtime's answer shows that this function's
    // result is passed back unchanged.
    return groups.empty() ? std::nullopt : std::optional<std::string>("picked");
  };
  context.onVoiceCommand = [&](const VoiceCommand&, std::stop_token) {
    ++routed;
    return true;
  };
  auto runtime = makeRuntime();
  ASSERT_TRUE(runtime->chooseTranscript);
  // The runtime's function is called without a stop token, although the context's takes one, so
  // the runtime's side has to supply it.
  EXPECT_EQ(runtime->chooseTranscript({}, {}), std::nullopt);
  EXPECT_EQ(chosen, 1);
  ASSERT_TRUE(runtime->onVoiceCommand);
  EXPECT_TRUE(runtime->onVoiceCommand(VoiceCommand::maximizeWindow()));
  EXPECT_EQ(routed, 1);
}

// The desktop's clipboard and key poster are made with the first inserter,
// once: a launch with dictation off opens none (under sway the clipboard is a
// connection with its own thread), and every later inserter shares them.
TEST_F(SpeechFeatureTest, TheDesktopClipboardIsMadeWithTheFirstInserterAndShared) {
  int pasteboards = 0;
  int posters = 0;
  context.desktop = DesktopServices{};
  context.desktop.makePasteboard = [&](Executor&) {
    ++pasteboards;
    return std::static_pointer_cast<Pasteboard>(std::make_shared<test::FakePasteboard>());
  };
  context.desktop.makePastePoster = [&] {
    ++posters;
    return std::static_pointer_cast<PasteKeystrokePosting>(std::make_shared<test::FakePastePoster>());
  };
  // The empty inserter factory makes the feature build its inserter from the desktop services. One
  // descriptor serves both runtimes here; the fixture's makeRuntime() would create a new one each
  // time.
  const FeatureDescriptor speech = SpeechFeature::descriptor(context, mainThread, {}, [this] {
    taps.push_back(std::make_shared<test::FakeEventTap>());
    return std::static_pointer_cast<EventTapping>(taps.back());
  });
  EXPECT_EQ(pasteboards, 0) << "the clipboard was made before dictation ran";
  EXPECT_EQ(posters, 0);

  Configuration configuration;
  configuration.speechToText.enabled = true;
  auto first = speech.makeRuntime(configuration);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pasteboards, 1);
  // A restart of the feature, here with another insertion mode, makes a new inserter over the same clipboard.
  configuration.speechToText.injectStrategy = InjectStrategy::clipboardOnly;
  auto second = speech.makeRuntime(configuration);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pasteboards, 1);
  // Two runtimes were made, yet each desktop factory ran once.
  EXPECT_EQ(posters, 1);
}

TEST(SpeechFeature, MakeTranscriberIsTheFactorysEngine) {
  EXPECT_EQ(SpeechFeature::makeTranscriber(SpeechBackend::nemotron, {})->backend(), SpeechBackend::nemotron);
  EXPECT_NE(
      dynamic_cast<SherpaNemotronTranscriber*>(SpeechFeature::makeTranscriber(SpeechBackend::nemotron, {}).get()),
      nullptr);
  // With a default endpoint the remote backend gives an engine that reports appleSpeechAnalyzer,
  // so the backend received can differ from the one requested.
  EXPECT_EQ(SpeechFeature::makeTranscriber(SpeechBackend::remoteAPI, {})->backend(),
            SpeechBackend::appleSpeechAnalyzer);
}

}  // namespace
}  // namespace orvane
