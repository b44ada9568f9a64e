// The agent's screenshot of a monitor on X11, on an Xvfb screen of 1440 × 900
// and one of 2880 × 1800 (each started by the benchmark, openbox, a screen of
// terminals full of text, one of them denylisted so the exclusion has work),
// and on one of 2880 × 900 shared by two monitors side by side:
//
// - One observation at capture scale 1.0 and 0.5, with the grab, exclusion,
//   cursor, scaling and PNG encoding reported apart (ms per call) and the PNG
//   size. `ours_ms` is the whole call, everything the agent waits for before
//   it writes its request. Where the observer reads the rows in strips and
//   compresses each while the next comes, `grab_ms` is its wait for rows and
//   `png_ms` the rest of the call but the exclusion, pointer and scaling.
// - Between observations the screen changes as an agent's action changes it:
//   not at all (changed 0), a quarter of it (changed 1: a window of new text
//   over the top-left quarter, as after a click that opens a page), or all of
//   it (changed 2: new text on every line of a window over the whole screen).
//   `rows_read_pct` is the share of the monitor's rows the observer read
//   again: only those the server's damage said were drawn since the last
//   observation, and those it painted the pointer into.
// - The floor: XShmGetImage of the same rectangle into an image attached once,
//   in the same iterations as the observation, the two taking turns going
//   first. The whole observation should
//   stay within 3× of it and the grab alone (pixels from the server into the
//   image the observer keeps) within 1.5×; ours, the floor and the ratios of
//   the medians are printed as counters, with the load average.
// - The same in processor time, which other programs on the machine do not
//   stretch: the benchmark's threads (the observer's and its encoder's) and
//   the X server's, each summed over the observation and over the floor's
//   read. `cpu_ratio` is ours over the floor's; `ours_client_cpu_ms` the
//   benchmark's threads' part of ours.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "OrvanePlatform/Image/BandedPNGEncoder.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/X11PixelReader.h"
#include <png.h>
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
  bool settled = false;  // the terminals have drawn what they print

  // A screen `width` wide, one monitor, or two side by side that share it.
  static Screen& sized(int width, int monitors = 1) {
    static std::map<std::pair<int, int>, Screen> screens;
    auto found = screens.find({width, monitors});
    if (found != screens.end()) return found->second;
    Screen& screen = screens[{width, monitors}];
    XvfbDisplay::Options options;
    options.width = width;
    options.height = width * 5 / 8 / monitors;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    if (monitors == 2) {
      options.monitors = {Rect(0, 0, width / 2, options.height), Rect(width / 2, 0, width / 2, options.height)};
    }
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
  // Mapped is not drawn: the terminals load their fonts and print their
  // lines a moment later, which would load the machine under the first
  // figures. Settled once the screen stays the same for a quarter second.
  if (screen.settled) return;
  bench::SharedMemoryFloor rows(screen.connection.get());
  std::vector<char> last;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int same = 0; same < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    if (!rows.readRoot()) break;
    const char* data = rows.image->data;
    const std::size_t bytes = std::size_t(rows.image->bytes_per_line) * std::size_t(rows.image->height);
    same = std::equal(last.begin(), last.end(), data, data + bytes) && last.size() == bytes ? same + 1 : 0;
    last.assign(data, data + bytes);
  }
  screen.settled = true;
}

double cpuMilliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The time a process's main thread has run, in milliseconds (the first field
// of its schedstat, in nanoseconds); the X server draws on that thread.
double threadRunMilliseconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  file >> nanoseconds;
  return nanoseconds / 1e6;
}

// Processor time spent by this process and the X server between start() and
// stop().
struct CPUSpent {
  pid_t server;
  double process = 0, serverStart = 0;
  void start() {
    process = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    serverStart = threadRunMilliseconds(server);
  }
  double stop() const { return ours() + threadRunMilliseconds(server) - serverStart; }
  // This process's part alone.
  double ours() const { return cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process; }
};

double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// A window of the benchmark's own, on top of everything, that shows new text
// on every line each time it is repainted: what an action changes on screen.
class ChangingArea {
public:
  ChangingArea(Display* display, int width, int height) : display_(display), width_(width), height_(height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, unsigned(width), unsigned(height), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    gc_ = XCreateGC(display, window_, 0, nullptr);
    XMapRaised(display, window_);
    repaint();
  }
  ~ChangingArea() {
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  ChangingArea(const ChangingArea&) = delete;
  ChangingArea& operator=(const ChangingArea&) = delete;

  // New text on every line; returns once the server has drawn it.
  void repaint() {
    ++step_;
    Display* d = display_;
    const int s = DefaultScreen(d);
    XSetForeground(d, gc_, WhitePixel(d, s));
    XFillRectangle(d, window_, gc_, 0, 0, unsigned(width_), unsigned(height_));
    XSetForeground(d, gc_, BlackPixel(d, s));
    for (int y = 14, line = 1; y < height_; y += 14, ++line) {
      for (int x = 4; x < width_; x += 480) {
        const std::string text = "step " + std::to_string(step_) + " line " + std::to_string(line) +
                                 ": the quick brown fox jumps over the lazy dog, invoice paid";
        XDrawString(d, window_, gc_, x, y, text.c_str(), int(text.size()));
      }
    }
    XSync(d, False);
  }

private:
  Display* display_;
  int width_, height_;
  Window window_ = 0;
  GC gc_ = nullptr;
  long step_ = 0;
};

// state.range: screen width, capture scale in percent, how much changes
// between observations (0 nothing, 1 a quarter, 2 everything).
void BM_Observe(benchmark::State& state) {
  Screen& screen = Screen::sized(int(state.range(0)));
  waitForTerminals(screen);
  const double scale = double(state.range(1)) / 100;
  const int change = int(state.range(2));
  Display* x = screen.connection.get();
  const int screenWidth = DisplayWidth(x, DefaultScreen(x)), screenHeight = DisplayHeight(x, DefaultScreen(x));
  std::optional<ChangingArea> area;
  if (change == 1) area.emplace(x, screenWidth / 2, screenHeight / 2);
  if (change == 2) area.emplace(x, screenWidth, screenHeight);
  X11DisplayObserver observer(scale, {"keepassxc"}, screen.display->name());
  bench::SharedMemoryFloor floor(screen.connection.get());
  CaptureTimings sum;
  std::vector<double> wholes, grabs, floors, oursCPU, clientCPU, floorCPU;
  CPUSpent spent{screen.display->serverProcess()};
  std::size_t calls = 0;
  int bands = 0, reused = 0;
  long rowsRead = 0, rowsShown = 0;
  bool floorFirst = false;
  observer.observeDisplays();  // connects and attaches its segments
  for (auto _ : state) {
    if (area) {
      state.PauseTiming();
      area->repaint();
      state.ResumeTiming();
    }
    // Ours and the floor take turns going first, so neither always meets a
    // server still busy drawing, or caches the other one warmed.
    const auto readFloor = [&] {
      spent.start();
      const auto start = std::chrono::steady_clock::now();
      if (!floor.readRoot()) return false;
      floors.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      floorCPU.push_back(spent.stop());
      return true;
    };
    if (floorFirst && !readFloor()) {
      state.SkipWithError("no MIT-SHM");
      break;
    }
    std::vector<CaptureTimings> timings;
    spent.start();
    const auto whole = std::chrono::steady_clock::now();
    auto shots = observer.observeDisplays({}, &timings);
    wholes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - whole).count());
    oursCPU.push_back(spent.stop());
    clientCPU.push_back(spent.ours());
    if (shots.empty() || timings.empty()) {
      state.SkipWithError("capture failed");
      break;
    }
    if (!floorFirst && !readFloor()) {
      state.SkipWithError("no MIT-SHM");
      break;
    }
    floorFirst = !floorFirst;
    grabs.push_back(timings[0].grabMilliseconds);
    sum.grabMilliseconds += timings[0].grabMilliseconds;
    sum.exclusionMilliseconds += timings[0].exclusionMilliseconds;
    sum.cursorMilliseconds += timings[0].cursorMilliseconds;
    sum.scaleMilliseconds += timings[0].scaleMilliseconds;
    sum.encodeMilliseconds += timings[0].encodeMilliseconds;
    sum.pngBytes = timings[0].pngBytes;
    bands += timings[0].bands;
    reused += timings[0].bandsReused;
    rowsRead += timings[0].rowsRead;
    rowsShown += screenHeight;
    ++calls;
  }
  if (calls == 0) return;
  const double ours = bench::summarize(wholes).median, grab = bench::summarize(grabs).median,
               floorMedian = bench::summarize(floors).median;
  state.counters["ours_ms"] = ours;
  state.counters["ours_p99_ms"] = bench::summarize(wholes).p99;
  state.counters["shm_floor_ms"] = floorMedian;
  state.counters["ratio"] = floorMedian > 0 ? ours / floorMedian : 0;
  state.counters["grab_ms"] = grab;
  state.counters["grab_ratio"] = floorMedian > 0 ? grab / floorMedian : 0;
  const double cpu = bench::summarize(oursCPU).median, floorCPUMedian = bench::summarize(floorCPU).median;
  state.counters["ours_cpu_ms"] = cpu;
  state.counters["floor_cpu_ms"] = floorCPUMedian;
  state.counters["cpu_ratio"] = floorCPUMedian > 0 ? cpu / floorCPUMedian : 0;
  state.counters["ours_client_cpu_ms"] = bench::summarize(clientCPU).median;
  state.counters["bands_reused_pct"] = bands > 0 ? 100.0 * reused / bands : 0;
  state.counters["rows_read_pct"] = rowsShown > 0 ? 100.0 * double(rowsRead) / double(rowsShown) : 0;
  state.counters["loadavg_1min"] = loadAverage();
  state.counters["exclude_ms"] = sum.exclusionMilliseconds / double(calls);
  state.counters["cursor_ms"] = sum.cursorMilliseconds / double(calls);
  state.counters["scale_ms"] = sum.scaleMilliseconds / double(calls);
  state.counters["png_ms"] = sum.encodeMilliseconds / double(calls);
  state.counters["png_KiB"] = double(sum.pngBytes) / 1024;
}

// Two monitors side by side on one 2880 × 900 screen, terminals over both:
// one observation of both monitors (both images, as the agent gets them)
// while nothing changes, or a quarter of the first monitor does, against
// the bare read of both, the whole root, in the same iterations.
// state.range: capture scale in percent, what changes (0 nothing, 1 a
// quarter of the first monitor).
void BM_ObserveTwoMonitors(benchmark::State& state) {
  Screen& screen = Screen::sized(2880, 2);
  waitForTerminals(screen);
  const double scale = double(state.range(0)) / 100;
  Display* x = screen.connection.get();
  std::optional<ChangingArea> area;
  if (state.range(1) == 1) area.emplace(x, 720, 450);
  X11DisplayObserver observer(scale, {"keepassxc"}, screen.display->name());
  bench::SharedMemoryFloor floor(x);
  std::vector<double> wholes, floors;
  long rowsRead = 0, rowsShown = 0;
  bool floorFirst = false;
  if (observer.observeDisplays().size() != 2) {
    state.SkipWithError("not two monitors");
    return;
  }
  for (auto _ : state) {
    if (area) {
      state.PauseTiming();
      area->repaint();
      state.ResumeTiming();
    }
    const auto readFloor = [&] {
      const auto start = std::chrono::steady_clock::now();
      if (!floor.readRoot()) return false;
      floors.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      return true;
    };
    if (floorFirst && !readFloor()) {
      state.SkipWithError("no MIT-SHM");
      break;
    }
    std::vector<CaptureTimings> timings;
    const auto whole = std::chrono::steady_clock::now();
    const auto shots = observer.observeDisplays({}, &timings);
    wholes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - whole).count());
    if (shots.size() != 2 || timings.size() != 2) {
      state.SkipWithError("capture failed");
      break;
    }
    if (!floorFirst && !readFloor()) {
      state.SkipWithError("no MIT-SHM");
      break;
    }
    floorFirst = !floorFirst;
    for (const auto& timing : timings) rowsRead += timing.rowsRead;
    rowsShown += 2 * DisplayHeight(x, DefaultScreen(x));
  }
  if (wholes.empty() || floors.empty()) return;
  const double ours = bench::summarize(wholes).median, floorMedian = bench::summarize(floors).median;
  state.counters["ours_ms"] = ours;
  state.counters["ours_p99_ms"] = bench::summarize(wholes).p99;
  state.counters["shm_floor_both_ms"] = floorMedian;
  state.counters["ratio"] = floorMedian > 0 ? ours / floorMedian : 0;
  state.counters["rows_read_pct"] = rowsShown > 0 ? 100.0 * double(rowsRead) / double(rowsShown) : 0;
  state.counters["loadavg_1min"] = loadAverage();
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

// One screenful of the terminals (the quarter of new text over them, as in
// changed 1) written three ways, each compressed whole: the observer's banded
// encoder, the single-threaded fast libpng writer it replaced (RGBA,
// unfiltered, zlib level 3) and libpng's defaults (filtered rows, zlib level
// 6), for the time and the size each costs. state.range(0): the screen width.
void BM_EncodeScreen(benchmark::State& state) {
  Screen& screen = Screen::sized(int(state.range(0)));
  waitForTerminals(screen);
  Display* x = screen.connection.get();
  ChangingArea area(x, DisplayWidth(x, DefaultScreen(x)) / 2, DisplayHeight(x, DefaultScreen(x)) / 2);
  bench::SharedMemoryFloor floor(x);
  if (!floor.readRoot()) {
    state.SkipWithError("no MIT-SHM");
    return;
  }
  const PixelRows rows{reinterpret_cast<const std::uint8_t*>(floor.image->data), floor.image->width,
                       floor.image->height, std::size_t(floor.image->bytes_per_line), PixelOrder::bgrx};
  BandedPNGEncoder banded;
  std::vector<double> bandedMs, fastMs, defaultMs;
  std::size_t bandedBytes = 0, fastBytes = 0, defaultBytes = 0;
  const auto timed = [](std::vector<double>& into, auto&& encode) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t bytes = encode();
    into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return bytes;
  };
  for (auto _ : state) {
    banded.forget();
    bandedBytes = timed(bandedMs, [&] { return banded.encode(rows).value_or(std::vector<std::uint8_t>{}).size(); });
    fastBytes = timed(fastMs, [&] {
      return LibpngImageCodec::encodeRows(rows.data, rows.width, rows.height, rows.bytesPerLine,
                                          LibpngImageCodec::RowOrder::bgrx)
          .value_or(std::vector<std::uint8_t>{})
          .size();
    });
    defaultBytes = timed(defaultMs, [&] {
      png_image header{};
      header.version = PNG_IMAGE_VERSION;
      header.width = png_uint_32(rows.width);
      header.height = png_uint_32(rows.height);
      header.format = PNG_FORMAT_BGRA;
      png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(header);
      std::vector<std::uint8_t> out(size);
      if (!png_image_write_to_memory(&header, out.data(), &size, 0, rows.data, png_int_32(rows.bytesPerLine),
                                     nullptr)) {
        size = 0;
      }
      png_image_free(&header);
      return std::size_t(size);
    });
  }
  state.counters["banded_ms"] = bench::summarize(bandedMs).median;
  state.counters["banded_KiB"] = double(bandedBytes) / 1024;
  state.counters["libpng_fast_ms"] = bench::summarize(fastMs).median;
  state.counters["libpng_fast_KiB"] = double(fastBytes) / 1024;
  state.counters["libpng_default_ms"] = bench::summarize(defaultMs).median;
  state.counters["libpng_default_KiB"] = double(defaultBytes) / 1024;
  state.counters["workers"] = double(BandedPNGEncoder::defaultWorkers());
  state.counters["loadavg_1min"] = loadAverage();
}

BENCHMARK(BM_EncodeScreen)->Arg(1440)->Arg(2880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedMemoryFloor)->Arg(1440)->Arg(2880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPixels)->Arg(1440)->Arg(2880)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Observe)
    ->ArgNames({"width", "scale", "changed"})
    ->ArgsProduct({{1440, 2880}, {100, 50}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObserveTwoMonitors)
    ->ArgNames({"scale", "changed"})
    ->ArgsProduct({{100, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
