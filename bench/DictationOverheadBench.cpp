// Dictation's own overhead as the user meets it: from the XTest release of
// Ctrl+Alt to the text seen in a focused Qt line edit, with the live XInput
// tap, the live capture on a PulseAudio of our own, paste-and-restore, and an
// engine that answers at once. Each dictation is split by time stamps taken
// at the seams: release → clip handed out, clip → engine answer, hygiene and
// parsing (engine answer → insert called), insertion (insert called → text
// seen). The floor of an XTest Ctrl+V of a text already on CLIPBOARD is
// measured in the same session. Prints median and p99 of 30 runs each.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvaneKit/Dictation/SttRuntime.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "bench/LatencyFigures.h"
#include "bench/PasteFloor.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 30;
// The run loop waits for exactly this text, so it has to pass through the runtime's hygiene and
// parsing unchanged. If a step altered even one letter, the first run would time out.
constexpr const char* kSpoken = "open the budget report for the meeting";

// One time stamp a seam writes on its own thread and the bench reads after
// the run.
struct Stamp {
  // The raw tick count fits in an atomic integer, so one thread can write a stamp and another read
  // it without a lock. get() rebuilds the time point from the same count.
  std::atomic<Steady::rep> ticks{0};
  void now() { ticks.store(Steady::now().time_since_epoch().count()); }
  Steady::time_point get() const { return Steady::time_point(Steady::duration(ticks.load())); }
};

// One set serves all runs: each dictation overwrites the last one's stamps, so they must be read
// before the next chord is pressed. The wrappers below hold it by reference and must not outlive
// it.
struct Stamps {
  Stamp clipHandedOut, engineAnswered, insertCalled;
};

// Passes every call on to the real capture, so the runtime drives the live microphone; only the
// end of a recording is stamped.
class TimedCapture final : public AudioCapturing {
 public:
  TimedCapture(std::shared_ptr<AudioCapturing> inner, Stamps& stamps) : inner_(std::move(inner)), stamps_(stamps) {}
  bool start() override { return inner_->start(); }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override {
    auto clip = inner_->stopAndFinalize(stop);
    // Stamped after the inner call returns, so stopping and finalising the recording count towards
    // release → clip. A missing clip is stamped too.
    stamps_.clipHandedOut.now();
    return clip;
  }
  void cancel() override { inner_->cancel(); }
  std::optional<CaptureAudioFormat> lastFormat() const override { return inner_->lastFormat(); }
  void setLevelHandler(LevelHandler handler) override { inner_->setLevelHandler(std::move(handler)); }
  void setOnFirstBuffer(FirstBufferHandler handler) override { inner_->setOnFirstBuffer(std::move(handler)); }
  bool isCapturing() const override { return inner_->isCapturing(); }

 private:
  std::shared_ptr<AudioCapturing> inner_;
  Stamps& stamps_;
};

// Ignores the audio and gives the same answer for any clip, which leaves only the runtime's own
// handover between clip and answer.
class InstantEngine final : public Transcribing {
 public:
  explicit InstantEngine(Stamps& stamps) : stamps_(stamps) {}
  SpeechBackend backend() const override { return SpeechBackend::localAPI; }
  bool prepare(std::stop_token) override { return true; }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio&, std::stop_token) override {
    // Taken before the string is built, so that small cost falls into the hygiene span.
    stamps_.engineAnswered.now();
    return std::string(kSpoken);
  }

 private:
  Stamps& stamps_;
};

class TimedInserter final : public TextInserting {
 public:
  TimedInserter(std::shared_ptr<TextInserting> inner, Stamps& stamps) : inner_(std::move(inner)), stamps_(stamps) {}
  bool insert(const std::string& text, std::stop_token stop) override {
    // Stamped before the call goes on, so the clipboard work and the paste keys all belong to
    // insertion.
    stamps_.insertCalled.now();
    return inner_->insert(text, stop);
  }

 private:
  std::shared_ptr<TextInserting> inner_;
  Stamps& stamps_;
};

using Figures = bench::LatencyFigures;
using bench::summarize;

// Keeps the fraction: 1,250 µs becomes 1.25 ms, not 1.
double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print(const char* name, const std::vector<double>& ms) {
  const Figures f = summarize(ms);
  std::printf("%-34s median %8.3f ms   p99 %8.3f ms\n", name, f.median, f.p99);
}

}  // namespace

int main() {
  if (!test::qtTestApplication()) return 1;
  auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
  if (!pulse) {
    std::fprintf(stderr, "no PulseAudio: %s\n", pulse.error().c_str());
    return 1;
  }
  ::setenv("PULSE_SERVER", (*pulse)->address().c_str(), 1);

  MainThreadExecutor executor;
  QLineEdit edit;
  edit.resize(400, 40);
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  // XTest keys go to whichever window has the focus, so nothing is pressed until the line edit
  // holds it.
  if (!test::waitForQt([&] { return edit.isActiveWindow() && edit.hasFocus(); })) return 1;
  Steady::time_point seen;
  QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString& text) {
    // Only the complete text counts. Clearing the edit also raises textChanged, but with an empty
    // string, which leaves the stamp alone.
    if (text == kSpoken) seen = Steady::now();
  });

  Stamps stamps;
  SpeechToTextConfiguration config;
  config.enabled = true;
  config.hyperMode = false;
  config.backend = SpeechBackend::localAPI;
  config.hotkeyStartDelay = 0;
  config.doubleTapLockEnabled = false;
  SttRuntime::Services services;
  services.tap = std::make_shared<XInputEventTapSource>(EventKinds::keyboardAndClicks, test::qtTestDisplay()->name());
  services.capture = std::make_shared<TimedCapture>(
      std::make_shared<PulseAudioCapture>([folder = (*pulse)->folder() / "recordings"] { return std::optional(folder); }),
      stamps);
  services.transcriberFactory = [&stamps](SpeechBackend, const APIEndpointConfig&) {
    return std::make_shared<InstantEngine>(stamps);
  };
  // Kept in a variable because the floor is later measured through this same poster.
  auto poster = std::make_shared<XTestPastePoster>();
  services.inserter = std::make_shared<TimedInserter>(
      std::make_shared<PasteboardInjector>(InjectStrategy::pasteAndRestore,
                                           std::make_shared<QtClipboardPasteboard>(executor), poster, nullptr),
      stamps);
  services.modelDownloaded = [](SpeechBackend) { return true; };
  auto runtime = SttRuntime::make(config, services);
  std::atomic<bool> micLive = false, idle = true;
  runtime->onLiveInfoChanged = [&](const SttLiveInfo& info) {
    // Needs both conditions, so it falls back to false once recording ends and the next run waits
    // for its own live microphone.
    micLive = info.activity == SttActivity::recording && info.micLive;
    idle = info.activity == SttActivity::idle;
  };
  if (!runtime->start()) return 1;

  Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
  std::vector<double> releaseToClip, clipToAnswer, hygiene, insertion, total;
  for (int run = 0; run < kRuns; ++run) {
    // Without this the next paste would join the text already there, and the doubled line would
    // never equal kSpoken.
    edit.clear();
    test::xtest::key(display, XK_Control_L, true);
    test::xtest::key(display, XK_Alt_L, true);
    if (!test::waitForQt([&] { return micLive.load(); }, 10s)) {
      std::fprintf(stderr, "run %d: the microphone never went live\n", run);
      return 1;
    }
    // Long enough not to count as a stray tap of the modifiers.
    const auto heldUntil = Steady::now() + 450ms;
    test::waitForQt([&] { return Steady::now() >= heldUntil; }, 1s);
    // The zero time point means "not seen yet". It is reset before the release, or the previous
    // run's stamp would end the wait at once.
    seen = {};
    // Read before the first key goes up, so sending both releases is part of the total.
    const Steady::time_point released = Steady::now();
    test::xtest::key(display, XK_Alt_L, false);
    test::xtest::key(display, XK_Control_L, false);
    // The text can show before the runtime is idle again; waiting for both keeps the next chord
    // out of this dictation's tail.
    if (!test::waitForQt([&] { return seen != Steady::time_point{} && idle.load(); }, 10s)) {
      std::fprintf(stderr, "run %d: the text never arrived (line edit: %s)\n", run, edit.text().toUtf8().constData());
      return 1;
    }
    // The four spans meet end to end. With clip at 12 ms, answer at 13, insert at 15 and text at
    // 40 after the release, they are 12, 1, 2 and 25, which add up to the total of 40.
    releaseToClip.push_back(millis(stamps.clipHandedOut.get() - released));
    clipToAnswer.push_back(millis(stamps.engineAnswered.get() - stamps.clipHandedOut.get()));
    hygiene.push_back(millis(stamps.insertCalled.get() - stamps.engineAnswered.get()));
    insertion.push_back(millis(seen - stamps.insertCalled.get()));
    total.push_back(millis(seen - released));
  }
  // Dictation ends before the floor is measured, so the floor's pastes do not run beside it.
  runtime->stop();
  runtime->sync([] {});

  const std::vector<double> floor = bench::pasteFloor(edit, *poster, kRuns);
  std::vector<double> ownCost;
  XCloseDisplay(display);
  const double floorMedian = summarize(floor).median;
  // The two series have no matching runs, so one median is taken off every total: 40 ms over a
  // floor of 9 gives 31. A total below the floor stays in as a negative figure.
  for (double t : total) ownCost.push_back(t - floorMedian);

  std::printf("%d dictations, XTest release to the text in the line edit\n", kRuns);
  // Each row is summarised on its own, so the medians of the spans need not add up to the median
  // total.
  print("release -> clip handed out", releaseToClip);
  print("clip -> engine answer", clipToAnswer);
  print("hygiene and parsing", hygiene);
  print("insertion (insert -> text seen)", insertion);
  print("total", total);
  print("XTest Ctrl+V floor", floor);
  print("total minus the floor's median", ownCost);
  ::unsetenv("PULSE_SERVER");
  return 0;
}
