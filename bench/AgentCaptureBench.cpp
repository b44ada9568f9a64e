// The agent's screenshot of a monitor on X11, on an Xvfb screen of 1440 × 900
// and one of 2880 × 1800 (each started by the benchmark, openbox, a screen of
// terminals full of text, one of them denylisted so the exclusion has work):
//
// - One observation at capture scale 1.0 and 0.5, with the grab, exclusion,
//   cursor, scaling and PNG encoding reported apart (ms per call) and the PNG
//   size.
// - The floor: XShmGetImage of the same rectangle into an image attached once,
//   in the same iterations as the observation. The grab (pixels from the
//   server into the image the observer keeps) should stay within 1.5× of it;
//   ours, the floor and the ratio of the medians are printed as counters.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "OrvanePlatform/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/X11PixelReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"
#include "bench/LatencyFigures.h"
#include "bench/SharedMemoryFloor.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::XvfbDisplay;

struct Screen {
  std::unique_ptr<XvfbDisplay> display;
  DisplayHandle connection;
  std::vector<ChildProcess> terminals;

  static Screen& sized(int width) {
    static std::map<int, Screen> screens;
    auto found = screens.find(width);
    if (found != screens.end()) return found->second;
    Screen& screen = screens[width];
    XvfbDisplay::Options options;
    options.width = width;
    options.height = width * 5 / 8;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    auto display = XvfbDisplay::start(options);
    if (!display) {
      std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
      std::exit(1);
    }
    screen.display = std::move(*display);
    screen.connection = screen.display->connect();
    // Terminals tiled over the screen, each about 720 × 450 points; the last
    // one carries a denylisted class.
    int n = 0;
    for (int y = 0; y + 450 <= options.height; y += 450) {
      for (int x = 0; x + 720 <= options.width; x += 720) {
        screen.startTerminal(x, y, ++n == 2 ? "keepassxc" : "XTerm");
      }
    }
    return screen;
  }

  void startTerminal(int x, int y, const std::string& windowClass) {
    const std::string script =
        "i=1; while [ $i -le 40 ]; do echo \"line $i: the quick brown fox jumps over the lazy dog, "
        "invoice $i paid\"; i=$((i+1)); done; exec sleep 3600";
    const std::string geometry = "80x24+" + std::to_string(x) + "+" + std::to_string(y);
    auto child = ChildProcess::start({"xterm", "-display", display->name(), "-class", windowClass, "-fa",
                                      "DejaVu Sans Mono", "-fs", "11", "-bg", "white", "-fg", "black", "+sb",
                                      "-geometry", geometry, "-e", "sh", "-c", script});
    if (!child) std::exit(1);
    terminals.push_back(std::move(*child));
  }
};

void waitForTerminals(Screen& screen) {
  const Atom clientList = XInternAtom(screen.connection.get(), "_NET_CLIENT_LIST", False);
  test::waitUntil(screen.connection.get(), 15s, [&] {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(screen.connection.get(), DefaultRootWindow(screen.connection.get()), clientList, 0, 1024, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return count >= screen.terminals.size();
  });
}

void BM_Observe(benchmark::State& state) {
  Screen& screen = Screen::sized(int(state.range(0)));
  waitForTerminals(screen);
  const double scale = double(state.range(1)) / 100;
  X11DisplayObserver observer(scale, {"keepassxc"}, screen.display->name());
  bench::SharedMemoryFloor floor(screen.connection.get());
  CaptureTimings sum;
  std::vector<double> grabs, floors;
  std::size_t calls = 0;
  for (auto _ : state) {
    std::vector<CaptureTimings> timings;
    auto shots = observer.observeDisplays({}, &timings);
    if (shots.empty() || timings.empty()) {
      state.SkipWithError("capture failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!floor.readRoot()) {
      state.SkipWithError("no MIT-SHM");
      break;
    }
    floors.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    grabs.push_back(timings[0].grabMilliseconds);
    sum.grabMilliseconds += timings[0].grabMilliseconds;
    sum.exclusionMilliseconds += timings[0].exclusionMilliseconds;
    sum.cursorMilliseconds += timings[0].cursorMilliseconds;
    sum.scaleMilliseconds += timings[0].scaleMilliseconds;
    sum.encodeMilliseconds += timings[0].encodeMilliseconds;
    sum.pngBytes = timings[0].pngBytes;
    ++calls;
  }
  if (calls == 0) return;
  const double grab = bench::summarize(grabs).median, floorMedian = bench::summarize(floors).median;
  state.counters["grab_ms"] = grab;
  state.counters["shm_floor_ms"] = floorMedian;
  state.counters["grab_ratio"] = floorMedian > 0 ? grab / floorMedian : 0;
  state.counters["exclude_ms"] = sum.exclusionMilliseconds / double(calls);
  state.counters["cursor_ms"] = sum.cursorMilliseconds / double(calls);
  state.counters["scale_ms"] = sum.scaleMilliseconds / double(calls);
  state.counters["png_ms"] = sum.encodeMilliseconds / double(calls);
  state.counters["png_KiB"] = double(sum.pngBytes) / 1024;
}

// The bare shared-memory read of the whole root, image and segment set up once.
void BM_SharedMemoryFloor(benchmark::State& state) {
  Screen& screen = Screen::sized(int(state.range(0)));
  waitForTerminals(screen);
  bench::SharedMemoryFloor floor(screen.connection.get());
  if (!floor.valid()) {
    state.SkipWithError("no MIT-SHM");
    return;
  }
  for (auto _ : state) {
    if (!floor.readRoot()) state.SkipWithError("XShmGetImage failed");
  }
}

// The observer's pixel read alone: a kept reader into a kept image.
void BM_ReadPixels(benchmark::State& state) {
  Screen& screen = Screen::sized(int(state.range(0)));
  Display* x = screen.connection.get();
  const int s = DefaultScreen(x);
  X11PixelReader reader(x);
  RGBAImage image;
  for (auto _ : state) {
    if (!reader.read(DefaultRootWindow(x), DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, DisplayWidth(x, s),
                     DisplayHeight(x, s), image)) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

BENCHMARK(BM_SharedMemoryFloor)->Arg(1440)->Arg(2880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixels)->Arg(1440)->Arg(2880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Observe)->ArgsProduct({{1440, 2880}, {100, 50}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
