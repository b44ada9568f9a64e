// Dictation's word errors as the user meets them against the engine's own: an
// espeak-ng sentence played into the PulseAudio microphone while Ctrl+Alt is
// held through XTest, heard by the live key tap, recorded by the live capture,
// transcribed by the built-in recogniser (Moonshine) and pasted into a focused
// Qt line edit by the application's own speech feature with its default
// settings. The speech starts 0.2 s and 0.6 s after the press (paplay of the
// sentence with that much silence in front), in two voices; the same clips are
// given to the recogniser alone: our engine (BuiltInTranscriber) and bare
// sherpa-onnx on the same weights; and bare sherpa-onnx on a copy of the very
// recording the application transcribed. Prints the word error rate (word edits ÷
// words said) of each, and the gaps from the press to the first recorded
// sample (the capture's stream ready, as its "audio capture started" line is
// written) and from the last (its summary line, written as it stops) to the
// release. Times the release to the text in the line edit against bare
// sherpa-onnx on the spoken part alone (the clip that was played, without the
// quiet before it or the held key after it), run right after each dictation,
// and breaks that time down: when the key tap heard the release, when the
// capture wrote its summary (its stream stopping) and handed the recording
// out, when the engine began and ended, and when the inserter was handed the
// text. The main thread sleeps between its events while it waits, as the
// application's does.
// Starts its own Xvfb and PulseAudio.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <sherpa-onnx/c-api/c-api.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"
#include "OrvanePlatform/X11/Input/XTestTextTyper.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/STTFactory.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "OrvaneSpeechFeature/SpeechFeature.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/WordErrors.h"
#include "tests/support/X11TestSupport.h"
#include "bench/LatencyFigures.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kSentences = {
    "Open the window.",
    "The quick brown fox jumps over the lazy dog.",
    "Please move this window to the left half of the screen.",
    "Send the report to the whole team before noon.",
    "Close the tab.",
    "Remind me to call the dentist tomorrow morning at nine.",
    "We agreed to fix the search results first and then make the settings easier to find.",
    "Turn the music down a little.",
    "Yesterday the team met to plan the next release of the project.",
    "Can you find the letter I wrote to the bank last week?",
    "Start a new paragraph.",
    "The weather was cold and grey, so we stayed inside and read our books by the fire all afternoon.",
};
const std::vector<std::string> kVoices = {"en-us", "en+f3"};
const std::vector<double> kLeads = {0.2, 0.6};
// The steps from the release to the text, each timed from the one before.
constexpr const char* kSteps[] = {"tap",          "to capture stop", "capture stop", "to engine",
                                  "engine",       "to insertion",    "insertion"};

void print(const char* name, const std::vector<double>& ms) {
  const auto figures = bench::summarize(ms);
  const double low = ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
  const double high = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  std::printf("%-40s median %7.1f  p99 %7.1f  min %7.1f  max %7.1f\n", name, figures.median, figures.p99, low, high);
}

// Runs the main thread's events until `condition` holds or `timeout` passes,
// sleeping in between as an application's event loop does: a loop that spins
// on the events would take a processor from the recogniser it times, which
// the application never does.
bool waitSleeping(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const Steady::time_point deadline = Steady::now() + timeout;
  // Wakes the loop for conditions no event announces (a child process ending).
  QTimer wake;
  wake.start(5);
  while (!condition()) {
    if (Steady::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

double wer(const std::string& said, const std::string& heard) {
  return static_cast<double>(test::wordErrors(said, heard)) / static_cast<double>(test::transcriptWords(said).size());
}

// Moonshine base through sherpa-onnx's own C API, as shipped, on 2 threads.
class BareMoonshine {
public:
  BareMoonshine() {
    const auto files = MoonshineFiles::locate(MoonshineFiles::defaultLocations());
    if (!files) return;
    encoder_ = files->encoder.string();
    decoder_ = files->decoder.string();
    tokens_ = files->tokens.string();
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    config.model_config.tokens = tokens_.c_str();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    config.decoding_method = "greedy_search";
    config.model_config.moonshine.encoder = encoder_.c_str();
    config.model_config.moonshine.merged_decoder = decoder_.c_str();
    recognizer_ = SherpaOnnxCreateOfflineRecognizer(&config);
  }
  ~BareMoonshine() {
    if (recognizer_) SherpaOnnxDestroyOfflineRecognizer(recognizer_);
  }
  bool ready() const { return recognizer_ != nullptr; }
  std::string transcribe(const fs::path& wav) {
    const SherpaOnnxWave* wave = SherpaOnnxReadWave(wav.c_str());
    if (!wave) return {};
    const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer_);
    SherpaOnnxAcceptWaveformOffline(stream, wave->sample_rate, wave->samples, wave->num_samples);
    SherpaOnnxDecodeOfflineStream(recognizer_, stream);
    const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
    std::string text = result && result->text ? result->text : "";
    if (result) SherpaOnnxDestroyOfflineRecognizerResult(result);
    SherpaOnnxDestroyOfflineStream(stream);
    SherpaOnnxFreeWave(wave);
    return text;
  }

private:
  std::string encoder_, decoder_, tokens_;
  const SherpaOnnxOfflineRecognizer* recognizer_ = nullptr;
};

// When the capture's stream became ready, when it stopped (its summary line,
// written as the stream goes) and when it handed the recording out, from its log.
class CaptureStamps final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::atomic<Steady::rep> started{0}, stopped{0}, finalized{0};

protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    const std::string_view text(message.payload.data(), message.payload.size());
    const auto now = Steady::now().time_since_epoch().count();
    if (text == "audio capture started") started = now;
    if (text.starts_with("stt capture summary")) stopped = now;
    if (text == "audio capture finalized") finalized = now;
  }
  void flush_() override {}
};

// When each step after the release of the last dictation happened.
struct ReleaseStamps {
  std::atomic<Steady::rep> tapReleased{0}, engineStarted{0}, engineEnded{0}, inserting{0};
  void reset() {
    for (auto* stamp : {&tapReleased, &engineStarted, &engineEnded, &inserting}) {
      *stamp = 0;
    }
  }
  // The first time only: the paste's own Ctrl+V comes through the tap too.
  static void mark(std::atomic<Steady::rep>& stamp) {
    Steady::rep unset = 0;
    stamp.compare_exchange_strong(unset, Steady::now().time_since_epoch().count());
  }
};

// The live key tap, noting when every modifier is up again.
class StampedTap final : public EventTapping {
public:
  explicit StampedTap(std::shared_ptr<ReleaseStamps> stamps) : stamps_(std::move(stamps)) {}
  bool start(Handler handler) override {
    return tap_.start([stamps = stamps_, handler = std::move(handler)](const InputEvent& event) {
      if (const auto* changed = std::get_if<InputEvent::ModifiersChanged>(&event.value);
          changed && changed->modifiers == Modifier{}) {
        ReleaseStamps::mark(stamps->tapReleased);
      }
      handler(event);
    });
  }
  void stop() override { tap_.stop(); }
  void setNeedsPointerPositions(bool needed) override {
    EventTapping::setNeedsPointerPositions(needed);
    tap_.setNeedsPointerPositions(needed);
  }

private:
  std::shared_ptr<ReleaseStamps> stamps_;
  XInputEventTapSource tap_{EventKinds::keyboardAndClicks};
};

// The application's inserter, noting when it is handed the text.
class StampedInserter final : public TextInserting {
public:
  StampedInserter(std::shared_ptr<TextInserting> inserter, std::shared_ptr<ReleaseStamps> stamps)
      : inserter_(std::move(inserter)), stamps_(std::move(stamps)) {}
  bool insert(const std::string& text, std::stop_token stop) override {
    ReleaseStamps::mark(stamps_->inserting);
    return inserter_->insert(text, stop);
  }

private:
  std::shared_ptr<TextInserting> inserter_;
  std::shared_ptr<ReleaseStamps> stamps_;
};

// The engine as the factory made it, keeping a copy of each recording it is
// handed, for the recogniser alone to hear the same audio.
class Keeping final : public Transcribing {
public:
  Keeping(std::shared_ptr<Transcribing> engine, fs::path copy, std::shared_ptr<ReleaseStamps> stamps)
      : engine_(std::move(engine)), copy_(std::move(copy)), stamps_(std::move(stamps)) {}
  SpeechBackend backend() const override { return engine_->backend(); }
  bool prepare(std::stop_token stop) override { return engine_->prepare(stop); }
  void unload(std::stop_token stop) override { engine_->unload(stop); }
  void recordingStarted() override { engine_->recordingStarted(); }
  void recordingDiscarded() override { engine_->recordingDiscarded(); }
  void setLanguage(std::optional<std::string> language) override { engine_->setLanguage(std::move(language)); }
  std::optional<std::string> prepareFailure() const override { return engine_->prepareFailure(); }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    std::error_code ignored;
    fs::copy_file(audio.fileURL, copy_, fs::copy_options::overwrite_existing, ignored);
    // After the copy, which the application does not make.
    ReleaseStamps::mark(stamps_->engineStarted);
    const Steady::time_point started = Steady::now();
    auto text = engine_->transcribe(audio, stop);
    lastMilliseconds = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
    ReleaseStamps::mark(stamps_->engineEnded);
    return text;
  }
  // How long the engine took over the last recording.
  std::atomic<double> lastMilliseconds{0};

  // Waits for the built-in recogniser's renewal after a transcription, so
  // it does not take the processor from what is timed next.
  void settle() const {
    if (auto* builtIn = dynamic_cast<BuiltInTranscriber*>(engine_.get())) builtIn->waitUntilRenewed();
  }

private:
  std::shared_ptr<Transcribing> engine_;
  fs::path copy_;
  std::shared_ptr<ReleaseStamps> stamps_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("LANG", "C.UTF-8", 1);
  // The runtime's own lines only with ORVANE_BENCH_VERBOSE set.
  const bool verbose = std::getenv("ORVANE_BENCH_VERBOSE") != nullptr;
  if (!verbose) {
    for (const char* category : {"stt.runtime", "stt.hyper", "stt.inject", "stt.apple", "features", "input"}) {
      Log::category(category)->set_level(spdlog::level::warn);
    }
  }
  auto releaseStamps = std::make_shared<ReleaseStamps>();
  auto stamps = std::make_shared<CaptureStamps>();
  {
    auto capture = Log::category("stt.capture");
    if (!verbose) capture->sinks().clear();
    capture->sinks().push_back(stamps);
    capture->set_level(spdlog::level::info);
  }
  (void)argc;
  (void)argv;
  if (!test::qtTestApplication()) return 1;
  auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
  if (!pulse) {
    std::fprintf(stderr, "PulseAudio: %s\n", pulse.error().c_str());
    return 1;
  }
  setenv("PULSE_SERVER", (*pulse)->address().c_str(), 1);
  const fs::path folder = (*pulse)->folder();
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);

  BareMoonshine bare;
  BuiltInTranscriber ours(std::nullopt, MoonshineFiles::defaultLocations());
  if (!bare.ready() || ours.engine() != BuiltInEngine::moonshine || !ours.prepare({})) {
    std::fprintf(stderr, "the Moonshine files are missing: run scripts/setup-deps\n");
    return 1;
  }

  AppFeatureContext context;
  context.indicator = std::make_shared<SttIndicator>();
  context.statusSink = std::make_shared<ModelStatusSink>();
  context.capture =
      std::make_shared<PulseAudioCapture>([recordings = folder / "recordings"] { return std::optional(recordings); });
  const fs::path recorded = folder / "recorded.wav";
  // Every engine the feature made (on its own threads), to wait for their renewals.
  struct Made {
    std::mutex lock;
    std::vector<std::weak_ptr<Keeping>> engines;
  };
  auto made = std::make_shared<Made>();
  context.transcriberFactory = [recorded, made, releaseStamps](SpeechBackend backend, const APIEndpointConfig& api) {
    auto engine = std::make_shared<Keeping>(STTFactory::make(backend, api), recorded, releaseStamps);
    std::lock_guard guard(made->lock);
    made->engines.push_back(engine);
    return engine;
  };
  context.isSystemAudioOutputActive = [] { return false; };
  auto mainThread = std::make_shared<MainThreadExecutor>();

  QLineEdit edit;
  edit.resize(600, 40);
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  if (!test::waitForQt([&] { return edit.isActiveWindow() && edit.hasFocus(); })) return 1;

  // The application's defaults: hold Ctrl+Alt, 0.2 s start delay, paste,
  // compare engines (the built-in one alone is on disk).
  Configuration configuration;
  configuration.speechToText.enabled = true;
  // The application's own inserter and tap, as SpeechFeature makes them, each noting its step.
  auto makeInserter = [mainThread, releaseStamps](const SpeechToTextConfiguration& speech) -> std::shared_ptr<TextInserting> {
    return std::make_shared<StampedInserter>(
        std::make_shared<PasteboardInjector>(speech.injectStrategy, std::make_shared<QtClipboardPasteboard>(*mainThread),
                                             std::make_shared<XTestPastePoster>(),
                                             std::make_shared<AtspiFocusedTextSetter>(),
                                             std::make_shared<XTestTextTyper>()),
        releaseStamps);
  };
  auto makeTap = [releaseStamps]() -> std::shared_ptr<EventTapping> {
    return std::make_shared<StampedTap>(releaseStamps);
  };
  FeatureHost host({SpeechFeature::descriptor(context, mainThread, makeInserter, makeTap)}, configuration,
                   PermissionStatus{Permission::accessibility, Permission::microphone});
  host.reconcile();
  if (!host.isRunning(FeatureID::speechToText)) return 1;

  Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
  SttIndicator& indicator = *context.indicator;
  double liveErrors = 0, oursErrors = 0, bareErrors = 0, recordedErrors = 0, words = 0;
  std::vector<double> startGaps, endGaps, releaseToText, bareOnSpeech, textRatios, engineTimes, bareOnRecording;
  std::vector<double> stepTimes[std::size(kSteps)];
  // When the dictation's text reached the line edit.
  Steady::time_point typedAt{};
  QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString& now) {
    if (!now.isEmpty() && typedAt == Steady::time_point{}) typedAt = Steady::now();
  });
  std::printf("%-7s %-4s %-6s %-6s %-6s %-6s  sentence / typed\n", "voice", "lead", "live", "rec", "ours", "bare");
  for (const std::string& voice : kVoices) {
    for (std::size_t s = 0; s < kSentences.size(); ++s) {
      const std::string& said = kSentences[s];
      const fs::path raw = folder / "raw.wav";
      const fs::path clip = folder / ("clip-" + voice + "-" + std::to_string(s) + ".wav");
      if (!test::ChildProcess::run({"espeak-ng", "-v", voice, "-w", raw.string(), said}) ||
          !test::ChildProcess::run({"sox", "-V1", raw.string(), "-r", "16000", "-c", "1", "-b", "16", clip.string()})) {
        return 1;
      }
      const std::string alone = ours.transcribe({clip, 1.0}, {}).value_or("");
      ours.waitUntilRenewed();
      const std::string bareText = bare.transcribe(clip);
      for (double lead : kLeads) {
        const fs::path played = folder / "played.wav";
        char padding[16];
        std::snprintf(padding, sizeof padding, "%.1f", lead);
        if (!test::ChildProcess::run({"sox", "-V1", clip.string(), played.string(), "pad", padding, "0"})) return 1;
        edit.clear();
        typedAt = {};
        releaseStamps->reset();
        const Steady::time_point pressed = Steady::now();
        test::xtest::key(display, XK_Control_L, true);
        test::xtest::key(display, XK_Alt_L, true);
        // A short playback buffer, as a microphone delivers in real time: with
        // paplay's default of two seconds the null sink takes the whole clip at
        // once, before the capture's stream exists.
        auto player = test::ChildProcess::start({"paplay", "--latency-msec=30", "--device=mic", played.string()},
                                                {{"PULSE_SERVER", (*pulse)->address()}});
        if (!player) return 1;
        waitSleeping([&] { return player->waitForExit(0ms).has_value(); }, 30s);
        // Half a second of held silence after the speech, as a person lets go.
        waitSleeping([] { return false; }, 500ms);
        const Steady::time_point released = Steady::now();
        test::xtest::key(display, XK_Alt_L, false);
        test::xtest::key(display, XK_Control_L, false);
        const bool typed = waitSleeping(
            [&] { return !edit.text().isEmpty() || indicator.title().startsWith("Nothing was heard"); }, 30s) &&
                           !edit.text().isEmpty();
        waitSleeping([&] { return !indicator.isVisible() || indicator.title().startsWith("Nothing"); }, 20s);
        waitSleeping([] { return false; }, 300ms);
        const std::string text = typed ? edit.text().toStdString() : "";
        double engineMs = 0;
        {
          std::vector<std::shared_ptr<Keeping>> alive;
          {
            std::lock_guard guard(made->lock);
            for (const auto& engine : made->engines) {
              if (auto kept = engine.lock()) alive.push_back(std::move(kept));
            }
          }
          for (const auto& engine : alive) {
            engine->settle();
            engineMs = std::max(engineMs, engine->lastMilliseconds.load());
          }
        }
        if (typed && typedAt > released) {
          const double oursMs = std::chrono::duration<double, std::milli>(typedAt - released).count();
          const Steady::time_point bareStarted = Steady::now();
          bare.transcribe(clip);
          const double bareMs = std::chrono::duration<double, std::milli>(Steady::now() - bareStarted).count();
          releaseToText.push_back(oursMs);
          bareOnSpeech.push_back(bareMs);
          engineTimes.push_back(engineMs);
          const Steady::time_point wholeStarted = Steady::now();
          bare.transcribe(recorded);
          bareOnRecording.push_back(std::chrono::duration<double, std::milli>(Steady::now() - wholeStarted).count());
          std::printf("        release -> text %6.0f ms, our engine %6.0f ms, bare on the spoken part %6.0f ms, "
                      "bare on the whole recording %6.0f ms\n",
                      oursMs, engineMs, bareMs, bareOnRecording.back());
          textRatios.push_back(oursMs / bareMs);
          // Each step's time since the one before it; a step not seen counts nothing.
          Steady::time_point previous = released;
          std::string steps;
          const std::atomic<Steady::rep>* marks[] = {&releaseStamps->tapReleased,   &stamps->stopped,
                                                     &stamps->finalized,            &releaseStamps->engineStarted,
                                                     &releaseStamps->engineEnded,   &releaseStamps->inserting};
          for (std::size_t step = 0; step <= std::size(marks); ++step) {
            const Steady::time_point at =
                step < std::size(marks) ? Steady::time_point{Steady::duration(marks[step]->load())} : typedAt;
            const double gap = at > previous ? std::chrono::duration<double, std::milli>(at - previous).count() : 0;
            if (at > previous) previous = at;
            stepTimes[step].push_back(gap);
            char part[48];
            std::snprintf(part, sizeof part, " %s %.1f", kSteps[step], gap);
            steps += part;
          }
          std::printf("        after the release (ms):%s\n", steps.c_str());
        }
        // Bare Moonshine on the very recording the application transcribed.
        const std::string fromRecording = fs::exists(recorded) ? bare.transcribe(recorded) : "";
        fs::remove(recorded);
        const Steady::time_point started{Steady::duration(stamps->started.load())};
        const Steady::time_point stopped{Steady::duration(stamps->stopped.load())};
        if (started > pressed) startGaps.push_back(std::chrono::duration<double, std::milli>(started - pressed).count());
        if (stopped > released) endGaps.push_back(std::chrono::duration<double, std::milli>(stopped - released).count());
        const double n = static_cast<double>(test::transcriptWords(said).size());
        words += n;
        liveErrors += wer(said, text) * n;
        recordedErrors += wer(said, fromRecording) * n;
        oursErrors += wer(said, alone) * n;
        bareErrors += wer(said, bareText) * n;
        std::printf("%-7s %-4.1f %-6.2f %-6.2f %-6.2f %-6.2f  %s / %s\n", voice.c_str(), lead, wer(said, text),
                    wer(said, fromRecording), wer(said, alone), wer(said, bareText), said.c_str(), text.c_str());
        std::fflush(stdout);
      }
    }
  }
  XCloseDisplay(display);
  host.shutdown();

  std::printf("\n%zu dictations of %zu sentences, %zu voices, speech %.1f s and %.1f s after the press\n",
              kSentences.size() * kVoices.size() * kLeads.size(), kSentences.size(), kVoices.size(), kLeads[0],
              kLeads[1]);
  std::printf("WER live (hot key -> typed text): %.3f\n", liveErrors / words);
  std::printf("WER bare Moonshine on the recordings the application made: %.3f\n", recordedErrors / words);
  std::printf("WER engine alone on the clips (ours): %.3f\n", oursErrors / words);
  std::printf("WER bare Moonshine on the clips: %.3f\n", bareErrors / words);
  auto ratio = [&](double engine) { return engine > 0 ? liveErrors / engine : (liveErrors > 0 ? 99.0 : 1.0); };
  std::printf("live / engine alone on the clips: %.2f\n", ratio(oursErrors));
  std::printf("live / bare Moonshine on the same recordings: %.2f\n", ratio(recordedErrors));
  print("release -> text typed (ms)", releaseToText);
  print("bare Moonshine on the spoken part (ms)", bareOnSpeech);
  print("our engine on the recording (ms)", engineTimes);
  print("bare Moonshine on the whole recording (ms)", bareOnRecording);
  {
    const auto ratios = bench::summarize(textRatios);
    std::printf("release -> text / bare, per dictation: median %.2f  p99 %.2f\n", ratios.median, ratios.p99);
  }
  double oursTotal = 0, bareTotal = 0;
  for (double ms : releaseToText) oursTotal += ms;
  for (double ms : bareOnSpeech) bareTotal += ms;
  std::printf("release -> text / bare on the spoken part, all dictations: %.2f (%zu dictations)\n",
              bareTotal > 0 ? oursTotal / bareTotal : 0.0, releaseToText.size());
  for (std::size_t step = 0; step < std::size(kSteps); ++step) {
    print(("release step: " + std::string(kSteps[step]) + " (ms)").c_str(), stepTimes[step]);
  }
  print("press -> first recorded sample (ms)", startGaps);
  print("release -> last recorded sample (ms)", endGaps);
  unsetenv("PULSE_SERVER");
  return 0;
}
