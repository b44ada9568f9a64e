// The X11 layer's two hot paths, on an Xvfb the benchmark starts itself:
//
// - The event tap's cost per event: a raw XInput2 event read on the tap's
//   thread, translated (with the XQueryPointer round trip for the position)
//   and handed on as an InputEvent. Reported as wall time per event over
//   batches of XTest moves and key presses, and as the tap thread's own CPU time
//   per event (what the tap costs the machine, without the server's share).
//   The translation alone is measured too.
// - A frame commit's round trip: commit() on a grabbed window, alone (its
//   requests and the one round trip that confirms them) and until the window
//   is seen at its new place (its ConfigureNotify and a geometry read), on a
//   bare server and under openbox.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/RawInputTranslator.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::XvfbDisplay;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Counts the events a tap hands on and the tap thread's CPU time between
// the first and the last of them.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  long count = 0;
  double cpuAtFirst = -1, cpuAtLast = 0;

  void operator()(const InputEvent&) {
    const double cpu = threadCpuSeconds();
    std::lock_guard lock(mutex);
    if (cpuAtFirst < 0) cpuAtFirst = cpu;
    cpuAtLast = cpu;
    ++count;
    changed.notify_all();
  }
  bool waitFor(long target) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count >= target; });
  }
};

void BM_TranslateRawEvent(benchmark::State& state) {
  RawInputTranslator translator(EventKinds::keyboardAndClicks | EventKinds::mouse);
  ModifierTracker::Roles roles;
  roles.fill(ModifierRole::none);
  roles[64] = ModifierRole::leftOption;
  roles[133] = ModifierRole::fn;
  translator.modifiers().setRoles(roles);
  const RawInput events[] = {{RawInput::Type::motion, 0}, {RawInput::Type::keyPress, 133},
                             {RawInput::Type::keyPress, 38}, {RawInput::Type::keyRelease, 38},
                             {RawInput::Type::keyRelease, 133}};
  std::size_t i = 0;
  for (auto _ : state) {
    auto event = translator.translate(events[i++ % 5], [] { return PointerState{{100, 200}, 0}; });
    benchmark::DoNotOptimize(event);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslateRawEvent);

// Each iteration sends a batch of XTest events and waits until the tap has
// handed all of them on.
void tapBenchmark(benchmark::State& state, bool keys) {
  auto server = XvfbDisplay::shared();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto input = (*server)->connect();
  Display* dpy = input.get();
  XInputEventTapSource tap(EventKinds::pointerAndFlags, (*server)->name());
  Counter counter;
  if (!tap.start([&](const InputEvent& e) { counter(e); })) {
    state.SkipWithError("the tap did not start");
    return;
  }
  const unsigned super = XKeysymToKeycode(dpy, XK_Super_L);
  constexpr int kBatch = 200;
  long sent = 0;
  int step = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++step) {
      if (keys) {
        XTestFakeKeyEvent(dpy, super, step % 2 == 0, CurrentTime);
      } else {
        XTestFakeMotionEvent(dpy, -1, 100 + step % 800, 100 + (step / 800) % 500, CurrentTime);
      }
    }
    XFlush(dpy);
    sent += kBatch;
    if (!counter.waitFor(sent)) {
      state.SkipWithError("events went missing");
      break;
    }
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - began;
  tap.stop();
  std::lock_guard lock(counter.mutex);
  state.SetItemsProcessed(counter.count);
  if (counter.count > 1) {
    state.counters["tap_cpu_us_per_event"] = (counter.cpuAtLast - counter.cpuAtFirst) * 1e6 / double(counter.count - 1);
  }
  if (counter.count > 0) state.counters["wall_us_per_event"] = elapsed.count() / double(counter.count);
}

void BM_TapPointerMoves(benchmark::State& state) { tapBenchmark(state, false); }
void BM_TapModifierChanges(benchmark::State& state) { tapBenchmark(state, true); }
BENCHMARK(BM_TapPointerMoves)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapModifierChanges)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each iteration commits one frame and, unless `callOnly`, waits until the
// window is there.
void commitBenchmark(benchmark::State& state, XvfbDisplay::WindowManager manager, bool moveOnly,
                     bool callOnly = false) {
  auto server = XvfbDisplay::shared(manager);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto connection = (*server)->connect();
  Display* dpy = connection.get();
  auto window = test::TestWindow::create(dpy, {.geometry = Rect(100, 100, 400, 300)});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  EwmhWindowController controller((*server)->name());
  const Rect client = (*window)->clientRect();
  auto grabbed = controller.windowUnderCursor({client.midX(), client.midY()});
  if (!grabbed) {
    state.SkipWithError("no window grabbed");
    return;
  }
  const Rect start = grabbed->startFrame();
  long step = 0;
  for (auto _ : state) {
    ++step;
    Rect target = start;
    target.origin.x += double(step % 2 ? 40 : 0);
    if (!moveOnly) target.size.width += double(step % 2 ? 60 : 0);
    if (!grabbed->commit({target, moveOnly})) {
      state.SkipWithError("commit refused");
      break;
    }
    if (callOnly) continue;
    if (!test::waitUntil(dpy, 2s, [&] { return (*window)->outerFrame() == target; })) {
      state.SkipWithError("the window did not get there");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CommitMoveBare(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::none, true); }
void BM_CommitMoveOpenbox(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::openbox, true); }
void BM_CommitResizeBare(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::none, false); }
void BM_CommitResizeOpenbox(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::openbox, false); }
// commit() alone: its requests and the one round trip that confirms them.
void BM_CommitCallBare(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::none, false, true); }
void BM_CommitCallOpenbox(benchmark::State& s) {
  commitBenchmark(s, XvfbDisplay::WindowManager::openbox, false, true);
}
BENCHMARK(BM_CommitCallBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitCallOpenbox)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitMoveBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitMoveOpenbox)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitResizeBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitResizeOpenbox)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
