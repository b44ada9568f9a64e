// The cost of one settle poll: one AT-SPI read of the focused text of a Qt
// line edit on Xvfb, through the AT-SPI worker (active window, application by
// process id, focused element, its text). Prints median and p99 of 500 reads,
// then how long settles with the default intervals take and how many polls
// they make, with the text still and with it changing every 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "OrvanePlatform/ATSPI/AtspiFocus.h"
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/LineEditApp.h"
#include "bench/LatencyFigures.h"

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Figures = bench::LatencyFigures;
using bench::summarize;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main() {
  auto bus = test::AccessibilityBus::shared();
  if (!bus) {
    std::fprintf(stderr, "%s\n", bus.error().c_str());
    return 1;
  }
  const std::string display = (*bus)->display()->name();
  auto app = test::LineEditApp::start(display, {.title = "Settle bench", .text = "settle benchmark text"});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  EwmhWindowFocuser(display).raise(*app->window());
  AtspiFocus focus(display);
  const auto deadline = Clock::now() + 20s;
  while (focus.focusedText() != std::optional<std::string>("settle benchmark text")) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the line edit's text never became readable\n");
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }

  constexpr int reads = 500;
  std::vector<double> samples;
  samples.reserve(reads);
  for (int i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    if (!focus.focusedText()) {
      std::fprintf(stderr, "a read failed\n");
      return 1;
    }
    samples.push_back(msSince(start));
  }
  const Figures poll = summarize(samples);
  std::printf("settle poll (one focused-text read): median %.3f ms, p99 %.3f ms (%d reads)\n", poll.median, poll.p99,
              reads);

  AtspiStateSettler settler(1000, AtspiStateSettler::defaultStableMs, AtspiStateSettler::defaultFirstChangeMs,
                            AtspiStateSettler::defaultPollMs, display);
  for (const bool ticking : {false, true}) {
    if (ticking) app->tick(100);
    std::vector<double> took;
    int polls = 0;
    constexpr int settles = 5;
    for (int i = 0; i < settles; ++i) {
      const auto start = Clock::now();
      polls += settler.settleReporting({}).polls;
      took.push_back(msSince(start));
    }
    const Figures f = summarize(took);
    std::printf("settle, text %s, 1000 ms limit: median %.1f ms, %.1f polls each\n",
                ticking ? "changing every 100 ms" : "still", f.median, static_cast<double>(polls) / settles);
  }
  app->untick();
  return 0;
}
