// The live action executor's cost per action on an Xvfb with openbox that
// the benchmark starts itself: from the call until a test window has seen
// the action's last event, for a click, a 20-character ASCII text and a
// 5-character text whose characters the keymap lacks (typed on borrowed
// keys). Each iteration also posts the same events as bare XTest requests
// from a connection of its own (the floor) and reports both and their ratio:
//   build/bench/ActionExecutorBench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RecordedEvent;

struct Rig {
  std::unique_ptr<test::XvfbDisplay> display;
  std::unique_ptr<test::EventRecorderWindow> recorder;
  std::shared_ptr<XTestActionExecutor> executor;
  DisplayHandle raw;  // the floor's own connection
  std::string error;

  static Rig& shared() {
    static Rig rig = [] {
      Rig r;
      test::XvfbDisplay::Options options;
      options.windowManager = test::XvfbDisplay::WindowManager::openbox;
      auto started = test::XvfbDisplay::start(options);
      if (!started) {
        r.error = started.error();
        return r;
      }
      r.display = std::move(*started);
      test::TestWindow::Options window;
      window.geometry = {100, 100, 600, 400};
      auto recorder = test::EventRecorderWindow::create(r.display->name(), window);
      if (!recorder || !(*recorder)->activate() || !(*recorder)->warmUp()) {
        r.error = recorder ? "the recorder window did not take the focus" : recorder.error();
        return r;
      }
      r.recorder = std::move(*recorder);
      // The built-in list's kind of entry: each pointer action names the
      // window under its point, as it does in the app.
      r.executor = XTestActionExecutor::live(
          SnapConfiguration{}, [] { return std::vector<std::string>{"keepassxc"}; }, r.display->name());
      r.raw = r.display->connect();
      return r;
    }();
    return rig;
  }

  std::size_t count(RecordedEvent::Type type) {
    std::size_t n = 0;
    for (const auto& e : recorder->events()) n += e.type == type;
    return n;
  }

  // Runs `post`, then waits until the recorder has seen `releases` more
  // releases of the given kind; the seconds that took.
  template <class Post>
  double timed(RecordedEvent::Type release, std::size_t releases, Post post) {
    recorder->clear();
    const auto start = Clock::now();
    post();
    recorder->waitFor([&](const auto&) { return count(release) >= releases; }, 10s);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Both costs per iteration; the executor's is the benchmark's time.
template <class Executor, class Floor>
void measure(benchmark::State& state, RecordedEvent::Type release, std::size_t releases, Executor executor,
             Floor floor) {
  Rig& rig = Rig::shared();
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::vector<double> executorTimes, floorTimes;
  for (auto _ : state) {
    const double e = rig.timed(release, releases, executor);
    const double f = rig.timed(release, releases, floor);
    state.SetIterationTime(e);
    executorTimes.push_back(e);
    floorTimes.push_back(f);
  }
  auto percentile = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
  };
  const double executorMedian = percentile(executorTimes, 0.5), floorMedian = percentile(floorTimes, 0.5);
  state.counters["executor_median_us"] = executorMedian * 1e6;
  state.counters["executor_p99_us"] = percentile(executorTimes, 0.99) * 1e6;
  state.counters["xtest_median_us"] = floorMedian * 1e6;
  state.counters["ratio"] = floorMedian > 0 ? executorMedian / floorMedian : 0;
}

void BM_Click(benchmark::State& state) {
  Rig& rig = Rig::shared();
  measure(
      state, RecordedEvent::Type::buttonRelease, 1,
      [&] { rig.executor->execute(AgentAction::click({400, 300}), {}); },
      [&] {
        Display* d = rig.raw.get();
        XTestFakeMotionEvent(d, -1, 400, 300, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
      });
}
BENCHMARK(BM_Click)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TypeAscii20(benchmark::State& state) {
  Rig& rig = Rig::shared();
  const std::string text = "the quick brown fox ";  // 20 characters on the base level
  measure(
      state, RecordedEvent::Type::keyRelease, text.size(),
      [&] { rig.executor->execute(AgentAction::typeText(text), {}); },
      [&] {
        Display* d = rig.raw.get();
        for (char c : text) {
          const ::KeyCode code = XKeysymToKeycode(d, KeySym(c == ' ' ? XK_space : c));
          XTestFakeKeyEvent(d, code, True, CurrentTime);
          XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
        XSync(d, False);
      });
}
BENCHMARK(BM_TypeAscii20)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TypeBorrowedKeys5(benchmark::State& state) {
  Rig& rig = Rig::shared();
  const std::string text = "\u00E9\u00F1\u2713\u00F8\u20AC";  // none of them on a US keymap
  const KeySym keysyms[] = {0xE9, 0xF1, 0x1002713, 0xF8, 0x10020AC};
  measure(
      state, RecordedEvent::Type::keyRelease, 5,
      [&] { rig.executor->execute(AgentAction::typeText(text), {}); },
      [&] {
        // The same by hand: bind five spare keys in one request, type, put
        // them back (XGetKeyboardMapping's free codes, found once).
        Display* d = rig.raw.get();
        static const std::vector<::KeyCode> spare = [&] {
          int low = 0, high = 0, per = 0;
          XDisplayKeycodes(d, &low, &high);
          KeySym* map = XGetKeyboardMapping(d, ::KeyCode(low), high - low + 1, &per);
          std::vector<::KeyCode> codes;
          for (int k = low; k <= high && codes.size() < 5; ++k) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(k - low) * per + i] == NoSymbol;
            if (empty) codes.push_back(::KeyCode(k));
          }
          XFree(map);
          return codes;
        }();
        for (std::size_t i = 0; i < spare.size(); ++i) {
          KeySym both[2] = {keysyms[i], keysyms[i]};
          XChangeKeyboardMapping(d, spare[i], 2, both, 1);
        }
        for (::KeyCode code : spare) {
          XTestFakeKeyEvent(d, code, True, CurrentTime);
          XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
        XSync(d, False);
        for (::KeyCode code : spare) {
          KeySym none[2] = {NoSymbol, NoSymbol};
          XChangeKeyboardMapping(d, code, 2, none, 1);
        }
        XSync(d, False);
      });
}
BENCHMARK(BM_TypeBorrowedKeys5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
