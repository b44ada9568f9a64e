// How long the Settings window takes to open on Xvfb with openbox: from
// show(pane) to the window mapped and first painted. The first show builds
// the window and every pane; a re-show brings the hidden window back. The
// floor is an empty 760 × 620 widget shown the same way in the same run.
// Starts its own Xvfb and openbox.
#include <benchmark/benchmark.h>

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "OrvaneApp/Settings/SettingsWindowController.h"
#include "OrvaneKit/Support/Log.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// Notes the first paint of a window after it was armed.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// Milliseconds from `show` to the first paint of `window()` that follows it.
double timedShow(test::CoordinatorHarness& harness, const std::function<void()>& show,
                 const std::function<QWidget*()>& window) {
  FirstPaint paint;
  QWidget* watched = window();
  if (watched) watched->installEventFilter(&paint);
  const auto start = Clock::now();
  show();
  if (!watched) {
    watched = window();
    watched->installEventFilter(&paint);
  }
  harness.pumpUntil([&] { return paint.painted; }, std::chrono::seconds(10));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  watched->removeEventFilter(&paint);
  return ms;
}

// Hides `window` and waits until the server has unmapped it.
void hidden(test::CoordinatorHarness& harness, QWidget* window) {
  window->hide();
  harness.pumpUntil([] { return false; }, std::chrono::milliseconds(30));
}

void report(benchmark::State& state, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["max_ms"] = samples.back();
}

std::vector<double>& floorSamples() {
  static std::vector<double> samples;
  return samples;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_EmptyWidgetFloor(benchmark::State& state) {
  Log::sinks().set_level(spdlog::level::warn);
  test::CoordinatorHarness harness;
  std::vector<double> samples;
  for (auto _ : state) {
    auto widget = std::make_unique<QWidget>();
    widget->setMinimumSize(760, 520);
    widget->setMaximumSize(760, 4000);
    widget->resize(760, 620);
    const double ms = timedShow(
        harness,
        [&] {
          widget->show();
          widget->raise();
          widget->activateWindow();
        },
        [&] { return widget.get(); });
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
    state.PauseTiming();
    widget.reset();
    harness.pump();
    state.ResumeTiming();
  }
  floorSamples() = samples;
  report(state, samples);
}
BENCHMARK(BM_EmptyWidgetFloor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstShow(benchmark::State& state) {
  Log::sinks().set_level(spdlog::level::warn);
  test::CoordinatorHarness harness;
  std::vector<double> samples;
  for (auto _ : state) {
    auto controller = std::make_unique<SettingsWindowController>(*harness, harness.mainThread, harness.alerts);
    const double ms = timedShow(harness, [&] { controller->show(); }, [&] { return controller->window(); });
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
    state.PauseTiming();
    controller.reset();
    harness.pump();
    state.ResumeTiming();
  }
  report(state, samples);
  state.counters["ratio_to_floor"] = median(samples) / median(floorSamples());
}
BENCHMARK(BM_FirstShow)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReShow(benchmark::State& state) {
  Log::sinks().set_level(spdlog::level::warn);
  test::CoordinatorHarness harness;
  SettingsWindowController controller(*harness, harness.mainThread, harness.alerts);
  controller.show();
  harness.pump();
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    hidden(harness, controller.window());
    state.ResumeTiming();
    const double ms = timedShow(harness, [&] { controller.show(); }, [&] { return controller.window(); });
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
  }
  report(state, samples);
  state.counters["ratio_to_floor"] = median(samples) / median(floorSamples());
}
BENCHMARK(BM_ReShow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
