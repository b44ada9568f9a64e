// The X11 layer's two hot paths, on an Xvfb the benchmark starts itself:
//
// - The event tap's cost per event: a raw XInput2 event read on the tap's
//   thread, translated (with the XQueryPointer round trip for the position
//   where one is needed) and handed on as an InputEvent. Reported as wall time
//   per event over batches of XTest key presses, and as the tap thread's own
//   CPU time and its connection's requests per pointer move, with and without
//   a consumer that follows the pointer. The translation alone is measured too.
// - A frame commit: commit() on a grabbed window, alone (its requests, queued
//   and flushed; no reply is waited for) and until the window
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

// Each iteration sends a batch of XTest presses and releases of Super and
// waits until the tap has handed all of them on.
void BM_TapModifierChanges(benchmark::State& state) {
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
      XTestFakeKeyEvent(dpy, super, step % 2 == 0, CurrentTime);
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


// Pointer moves with nobody following them (no chord held) or with the
// handler asking for positions (a chord held). Moves queued together are
// merged, so the tap hands on fewer events than were sent: each batch of
// moves ends with a key press and release, which cost no request, and the
// figures are taken between the first and the last batch's key events.
void pointerMoveBenchmark(benchmark::State& state, bool positionsNeeded) {
  auto server = XvfbDisplay::shared();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto input = (*server)->connect();
  Display* dpy = input.get();
  XInputEventTapSource tap(EventKinds::pointerAndFlags | EventKinds::keys, (*server)->name());
  tap.setNeedsPointerPositions(positionsNeeded);
  std::mutex mutex;
  std::condition_variable changed;
  long batchesSeen = 0, moves = 0;
  double cpuAtBatch = 0;
  if (!tap.start([&](const InputEvent& e) {
        if (e.asMouseMoved()) {
          std::lock_guard lock(mutex);
          ++moves;
          return;
        }
        if (!e.asKeyUp()) return;
        const double cpu = threadCpuSeconds();
        std::lock_guard lock(mutex);
        cpuAtBatch = cpu;
        ++batchesSeen;
        changed.notify_all();
      })) {
    state.SkipWithError("the tap did not start");
    return;
  }
  const unsigned sentinel = XKeysymToKeycode(dpy, XK_a);
  constexpr int kBatch = 200;
  long batches = 0, step = 0;
  const auto sendBatch = [&] {
    for (int i = 0; i < kBatch; ++i, ++step) {
      XTestFakeMotionEvent(dpy, -1, 100 + step % 800, 100 + (step / 800) % 500, CurrentTime);
    }
    XTestFakeKeyEvent(dpy, sentinel, True, CurrentTime);
    XTestFakeKeyEvent(dpy, sentinel, False, CurrentTime);
    XFlush(dpy);
    ++batches;
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return batchesSeen >= batches; });
  };
  if (!sendBatch()) {
    state.SkipWithError("events went missing");
    return;
  }
  double cpuFirst;
  long movesFirst;
  {
    std::lock_guard lock(mutex);
    cpuFirst = cpuAtBatch;
    movesFirst = moves;
  }
  const std::uint64_t requestsFirst = tap.requestCount();
  const long batchesFirst = batches;
  for (auto _ : state) {
    if (!sendBatch()) {
      state.SkipWithError("events went missing");
      break;
    }
  }
  const double sent = double((batches - batchesFirst) * kBatch);
  std::lock_guard lock(mutex);
  state.SetItemsProcessed(std::int64_t(sent));
  state.counters["tap_cpu_us_per_move"] = (cpuAtBatch - cpuFirst) * 1e6 / sent;
  state.counters["requests_per_move"] = double(tap.requestCount() - requestsFirst) / sent;
  state.counters["handed_on_per_move"] = double(moves - movesFirst) / sent;
  tap.stop();
}

void BM_TapPointerMovesNoChord(benchmark::State& state) { pointerMoveBenchmark(state, false); }
void BM_TapPointerMovesFollowed(benchmark::State& state) { pointerMoveBenchmark(state, true); }
BENCHMARK(BM_TapPointerMovesNoChord)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TapPointerMovesFollowed)->UseRealTime()->Unit(benchmark::kMicrosecond);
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
    const auto began = std::chrono::steady_clock::now();
    const bool accepted = grabbed->commit({target, moveOnly});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (!accepted) {
      state.SkipWithError("commit refused");
      break;
    }
    if (callOnly) {
      // Timed alone; the wait for the window stops commits from piling up in
      // the server, which would time the server's pace instead.
      state.SetIterationTime(took.count());
      if (!test::waitUntil(dpy, 2s, [&] { return (*window)->outerFrame() == target; })) {
        state.SkipWithError("the window did not get there");
        break;
      }
      continue;
    }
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
// commit() alone: its requests, queued and flushed, timed one by one.
void BM_CommitCallBare(benchmark::State& s) { commitBenchmark(s, XvfbDisplay::WindowManager::none, false, true); }
void BM_CommitCallOpenbox(benchmark::State& s) {
  commitBenchmark(s, XvfbDisplay::WindowManager::openbox, false, true);
}
BENCHMARK(BM_CommitCallBare)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitCallOpenbox)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitMoveBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitMoveOpenbox)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitResizeBare)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitResizeOpenbox)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
