// What every pointer move costs the window engine while no chord is held: the
// tap-thread handler's check, with nothing forwarded to the engine's queue.
#include <benchmark/benchmark.h>

#include <memory>

#include "AllocationCounter.h"
#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {
namespace {

// Keeps the handler the engine installs so the benchmark can call it as the
// tap's thread would.
class CapturingTap final : public EventTapping {
public:
  bool start(Handler h) override {
    handler = std::move(h);
    return true;
  }
  void stop() override { handler = nullptr; }
  Handler handler;
};

class NoWindows final : public WindowControlling {
public:
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point) override { return nullptr; }
};

void BM_PointerMoveWithoutChord(benchmark::State& state) {
  auto tap = std::make_shared<CapturingTap>();
  WindowManagerEngine engine(Configuration{}, tap, std::make_shared<NoWindows>(),
                             ScreenSnapshot({Rect{0, 0, 1440, 900}}), FrameProfiling::off);
  engine.start();
  // A modifier that forms no chord, as while typing with Shift.
  tap->handler(InputEvent::modifiersChanged(Modifier::shift | Modifier::leftShift, {10, 10}));
  engine.waitUntilIdle();

  const InputEvent moves[4] = {InputEvent::mouseMoved({100, 100}), InputEvent::mouseMoved({101, 100}),
                               InputEvent::mouseMoved({101, 101}), InputEvent::mouseMoved({100, 101})};
  std::size_t i = 0;
  const std::size_t before = bench::allocationCount();
  for (auto _ : state) {
    tap->handler(moves[i++ & 3]);
  }
  state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
  engine.stop();
}
BENCHMARK(BM_PointerMoveWithoutChord);

}  // namespace
}  // namespace orvane
