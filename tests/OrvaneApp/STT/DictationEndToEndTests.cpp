// The road as a user meets it: hold Ctrl+Alt, speak, release, and the text
// appears in the focused line edit. Live tap, live capture on a PulseAudio of
// the test's own, paste-and-restore, and an HTTP engine on a loopback server.
#include <gtest/gtest.h>

// cpp-httplib before Xlib, whose macros (Success, …) clash with its names.
#include "tests/support/LoopbackHTTPServer.h"

#include <QLineEdit>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvaneKit/Dictation/SttRuntime.h"
#include "OrvaneKit/STT/HTTPTranscriber.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs dictation from faked key presses to the pasted text. Both tests call serve(), build() and
// speak() in that order: build() reads the server's URL, and speak() needs a started runtime. The
// audio arrives in an HTTP handler, which stores it here under the mutex, while the runtime's
// callbacks append states and commands to the fixture under a second mutex. The test thread keeps
// the Qt loop turning through waitForQt and polls those records, because the paste into the line
// edit needs that loop.
struct Upload {
  std::mutex mutex;
  int count = 0;
  std::string wav;
};

// Level of a WAV's samples, read back with libsndfile; none when it is no 16 kHz mono file.
std::optional<double> levelOf16kMono(const std::string& bytes, const fs::path& scratch) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // libsndfile opens the same path.
  std::ofstream(scratch, std::ios::binary) << bytes;
  SF_INFO info{};
  SNDFILE* file = sf_open(scratch.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  // sf_readf_float counts frames but writes one float per channel, so the buffer needs the
  // product: 100 stereo frames fill 200 floats.
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  fs::remove(scratch);
  // The format is judged after closing and removing the scratch file, so a file of the wrong rate
  // or channel count leaves nothing behind.
  if (info.samplerate != 16000 || info.channels != 1 || samples.empty()) return std::nullopt;
  double peak = 0;
  // The loudest sample by magnitude, so -0.3 beats 0.1. libsndfile scales integer PCM to the range
  // -1 to 1.
  for (float s : samples) peak = std::max(peak, static_cast<double>(std::abs(s)));
  return peak;
}

class DictationEndToEnd : public ::testing::Test {
protected:
  // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs, so members may be
  // null there.
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    ::setenv("PULSE_SERVER", pulse_->address().c_str(), 1);
    recordings_ = pulse_->folder() / "recordings";

    speech_ = pulse_->folder() / "speech.wav";
    auto spoken = test::ChildProcess::run({"espeak-ng", "-w", speech_.string(), "Hello from the test, this is dictation."});
    ASSERT_TRUE(spoken) << spoken.error();

    executor_ = std::make_unique<MainThreadExecutor>();
    edit_ = std::make_unique<QLineEdit>();
    edit_->resize(400, 40);
    edit_->show();
    // Faked keys go to whichever window holds the focus, so the paste can land in the line edit
    // only after this succeeds.
    ASSERT_TRUE(test::focusForKeys(*edit_)) << test::describeFocus(*edit_);
  }
  void TearDown() override {
    // Null when SetUp failed before build(). The runtime goes first because its callbacks capture
    // this fixture and its services use the server and the executor.
    if (runtime_) {
      runtime_->stop();
      runtime_->sync([] {});
    }
    runtime_.reset();
    test::destroyManaged(std::move(edit_));
    http_.stop();
    ::unsetenv("PULSE_SERVER");
  }

  void serve(const std::string& text) {
    // The text is captured by value because the handler runs after serve() has returned.
    http_.server().Post("/v1/audio/transcriptions", [this, text](const httplib::Request& request,
                                                                 httplib::Response& response) {
      {
        std::lock_guard lock(upload_.mutex);
        ++upload_.count;
        // A request without a "file" part is still counted but stores no audio, so the count and
        // the WAV are checked apart.
        if (request.has_file("file")) upload_.wav = request.get_file_value("file").content;
      }
      response.set_content(nlohmannText(text), "application/json");
    });
    ASSERT_TRUE(http_.start());
  }
  // The text goes into the JSON unescaped, so callers must pass none with quotes, backslashes or
  // control characters.
  static std::string nlohmannText(const std::string& text) { return "{\"text\":\"" + text + "\"}"; }

  void build() {
    SpeechToTextConfiguration config;
    config.enabled = true;
    config.hyperMode = false;
    config.backend = SpeechBackend::localAPI;
    // The base ends in /v1 because the route registered in serve() is /v1/audio/transcriptions.
    config.api.baseURL = http_.url("/v1");
    config.api.model = "test-model";

    SttRuntime::Services services;
    services.tap = std::make_shared<XInputEventTapSource>(EventKinds::keyboardAndClicks, test::qtTestDisplay()->name());
    // The folder is captured by value, so the callback does not reach back into the fixture.
    services.capture = std::make_shared<PulseAudioCapture>([folder = recordings_] { return std::optional<fs::path>(folder); });
    services.transcriberFactory = [](SpeechBackend backend, const APIEndpointConfig& api) -> std::shared_ptr<Transcribing> {
      return std::make_shared<HTTPTranscriber>(
          backend, OpenAICompatibleClient(api.baseURL, std::nullopt, 30, std::make_shared<CurlHTTPTransport>()),
          api.model);
    };
    services.inserter = std::make_shared<PasteboardInjector>(
        InjectStrategy::pasteAndRestore, std::make_shared<QtClipboardPasteboard>(*executor_),
        std::make_shared<XTestPastePoster>(), nullptr);
    services.modelDownloaded = [](SpeechBackend) { return true; };
    runtime_ = SttRuntime::make(config, services);
    // Set before start() so the first state is not missed. Recording splits in two by micLive, and
    // an activity other than recording or transcribing is logged as "idle".
    runtime_->onLiveInfoChanged = [this](const SttLiveInfo& info) {
      std::lock_guard lock(snapshotLock_);
      snapshots_.push_back(std::string(info.activity == SttActivity::recording
                                           ? (info.micLive ? "micLive" : "recording")
                                           : info.activity == SttActivity::transcribing ? "transcribing" : "idle"));
    };
    runtime_->onVoiceCommand = [this](const VoiceCommand& command) {
      std::lock_guard lock(snapshotLock_);
      commands_.push_back(command);
      return true;
    };
    ASSERT_TRUE(runtime_->start());
  }

  // Holds Ctrl+Alt, plays the speech into the microphone, releases.
  void speak() {
    Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
    ASSERT_NE(display, nullptr);
    // XSync pushes the event out of Xlib's buffer and waits for the server, so the presses take
    // effect in the order written.
    auto key = [&](KeySym sym, bool down) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
      XSync(display, False);
    };
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    // Playback must wait for the live microphone, or the first words would be lost.
    EXPECT_TRUE(test::waitForQt([&] { return hasSnapshot("micLive"); }, 10s)) << "the microphone never went live";
    auto player = test::ChildProcess::start({"paplay", "--device=mic", speech_.string()},
                                            {{"PULSE_SERVER", pulse_->address()}});
    ASSERT_TRUE(player) << player.error();
    // Polling with 0ms keeps the Qt loop running while the clip plays. The keys stay down until
    // the player exits, so the recording covers the whole sentence.
    test::waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    XCloseDisplay(display);
  }

  // Searches the whole history, not the current state, so a state that passed between two polls is
  // still found.
  bool hasSnapshot(const std::string& name) {
    std::lock_guard lock(snapshotLock_);
    return std::find(snapshots_.begin(), snapshots_.end(), name) != snapshots_.end();
  }
  std::vector<std::string> snapshots() {
    std::lock_guard lock(snapshotLock_);
    return snapshots_;
  }

  std::unique_ptr<test::PulseAudioServer> pulse_;
  fs::path recordings_;
  fs::path speech_;
  test::LoopbackHTTPServer http_;
  Upload upload_;
  std::unique_ptr<MainThreadExecutor> executor_;
  std::unique_ptr<QLineEdit> edit_;
  std::shared_ptr<SttRuntime> runtime_;
  std::mutex snapshotLock_;
  std::vector<std::string> snapshots_;
  std::vector<VoiceCommand> commands_;
};

TEST_F(DictationEndToEnd, HoldSpeakReleaseTypesTheTranscript) {
  serve("hello from the test");
  build();
  speak();
  EXPECT_TRUE(test::waitForQt([&] { return edit_->text() == "hello from the test"; }, 30s))
      << "line edit: " << edit_->text().toStdString();
  EXPECT_TRUE(test::waitForQt([&] { return hasSnapshot("idle"); }, 10s));
  // The exact list also rules out repeated or extra reports.
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"recording", "micLive", "transcribing", "idle"}));
  std::string wav;
  {
    std::lock_guard lock(upload_.mutex);
    EXPECT_EQ(upload_.count, 1);
    wav = upload_.wav;
  }
  const auto peak = levelOf16kMono(wav, pulse_->folder() / "uploaded.wav");
  ASSERT_TRUE(peak.has_value()) << "the upload is no 16 kHz mono WAV";
  EXPECT_GT(*peak, 0.05) << "the upload holds silence, not the speech";
  EXPECT_TRUE(test::waitForQt([&] { return fs::is_empty(recordings_); }, 5s)) << "the recording was not removed";
}

TEST_F(DictationEndToEnd, ASpokenCommandReachesTheRouterAndTypesNothing) {
  serve("Command, maximize window.");
  build();
  speak();
  EXPECT_TRUE(test::waitForQt([&] {
    std::lock_guard lock(snapshotLock_);
    return !commands_.empty();
  }, 30s));
  {
    std::lock_guard lock(snapshotLock_);
    EXPECT_EQ(commands_, std::vector<VoiceCommand>{VoiceCommand::maximizeWindow()});
  }
  // The condition is never true, so this just runs the Qt loop for 300 ms, giving a wrongly sent
  // paste time to show up.
  test::waitForQt([] { return false; }, 300ms);
  EXPECT_TRUE(edit_->text().isEmpty());
}

}  // namespace
}  // namespace orvane
