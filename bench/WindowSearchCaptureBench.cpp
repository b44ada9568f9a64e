// Window search's per-window costs on X11, on an Xvfb (1440 × 900, openbox)
// the benchmark starts itself:
//
// - One capture (the pixels OCR reads; PNG is made later, only for a model or
//   a thumbnail) of a terminal of about 400 × 150, 800 × 600 and 1280 × 800,
//   with the app's own Screen Recording check: from the pixmap the capturer's
//   own redirection keeps ("redirected"), with that redirection off from the
//   root ("rootCrop"), and from the pixmap under xcompmgr ("compositor");
//   each warm, and after the list of windows changed ("afterChange": a window
//   mapped into a frame and destroyed before each capture, so the capturer
//   hears of it). Against the floor in the same iterations, ours and the
//   floor taking turns going first: one XShmGetImage of the same rectangle (of
//   the pixmap on those paths) into a segment attached once. Ours, the floor
//   and the ratio of the medians; the goal is at most 2×. The PNG encoding
//   alone.
// - Text recognition of the same pixels in process (a warm pooled engine),
//   with page segmentation 3 and 4 (the app's), against the tesseract command
//   on the same file, the peer, single-threaded each (see
//   BM_RecognizeSideBySide).
// - A window's first capture, right after it maps (BM_FirstCapture).
// - One enumeration of 20 windows.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "bench/LatencyFigures.h"
#include "bench/SharedMemoryFloor.h"

#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::XvfbDisplay;

struct Environment {
  std::unique_ptr<XvfbDisplay> display;
  DisplayHandle connection;
  std::map<int, ChildProcess> terminals;  // by width
  std::map<int, WindowInfo> windows;      // by width

  static Environment& shared() {
    static Environment environment = [] {
      Environment e;
      XvfbDisplay::Options options;
      options.width = 1440;
      options.height = 900;
      options.windowManager = XvfbDisplay::WindowManager::openbox;
      auto display = XvfbDisplay::start(options);
      if (!display) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
        std::exit(1);
      }
      e.display = std::move(*display);
      e.connection = e.display->connect();
      // DejaVu Sans Mono at 14 px: about 12 × 24 px per cell, so these
      // terminals come to about 800 × 600 and 1280 × 800 with their frames.
      e.startTerminal(800, "66x24+0+0");
      e.startTerminal(1280, "106x32+100+40");
      e.startTerminal(400, "32x5+900+700");
      return e;
    }();
    return environment;
  }

  void startTerminal(int width, const std::string& geometry) {
    const std::string title = "bench terminal " + std::to_string(width);
    const std::string script =
        "i=1; while [ $i -le 60 ]; do echo \"line $i: the quick brown fox jumps over the lazy dog, "
        "invoice $i paid\"; i=$((i+1)); done; exec sleep 3600";
    auto child = ChildProcess::start({"xterm", "-display", display->name(), "-fa", "DejaVu Sans Mono", "-fs", "14",
                                      "-bg", "white", "-fg", "black", "+sb", "-geometry", geometry, "-T", title,
                                      "-e", "sh", "-c", script});
    if (!child) std::exit(1);
    EwmhWindowEnumerator enumerator(display->name());
    Display* x = connection.get();
    std::optional<WindowInfo> found;
    test::waitUntil(x, 10s, [&] {
      for (auto& info : enumerator.windows({})) {
        if (info.title == title) found = info;
      }
      return found.has_value();
    });
    if (!found) std::exit(1);
    terminals.emplace(width, std::move(*child));
    windows.emplace(width, *found);
  }
};

using Clock = std::chrono::steady_clock;

double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

enum class Path { redirected, rootCrop, compositor };

void BM_Capture(benchmark::State& state, Path path, bool afterChange) {
  auto& e = Environment::shared();
  std::optional<ChildProcess> compositor;
  Display* x = e.connection.get();
  const bool composited = path != Path::rootCrop;
  if (path == Path::compositor) {
    compositor = *ChildProcess::start({"xcompmgr"}, {{"DISPLAY", e.display->name()}});
    const Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
    test::waitUntil(x, 5s, [&] { return XGetSelectionOwner(x, selection) != None; });
  }
  const auto& window = e.windows.at(int(state.range(0)));
  EwmhWindowFocuser(e.display->name()).raise(window);
  X11WindowCapturer capturer(0.5, e.display->name(), {},
                             path == Path::rootCrop ? X11WindowCapturer::CoveredWindows::asShown
                                                    : X11WindowCapturer::CoveredWindows::whole);
  if (path == Path::redirected && !capturer.redirecting()) state.SkipWithError("not redirected");
  // Redirected terminals draw again into their pixmaps.
  if (path == Path::redirected) std::this_thread::sleep_for(300ms);
  // The frame the capturer reads: the client's ancestor below the root.
  Window frame = Window(window.windowID);
  for (;;) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x, frame, &rootReturn, &parent, &children, &count);
    if (children) XFree(children);
    if (parent == rootReturn || parent == 0) break;
    frame = parent;
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(x, frame, &attributes);
  const int s = DefaultScreen(x);
  Pixmap pixmap = composited ? XCompositeNameWindowPixmap(x, frame) : 0;
  bench::SharedMemoryFloor floor(x, composited ? attributes.visual : DefaultVisual(x, s),
                          composited ? attributes.depth : DefaultDepth(x, s), attributes.width, attributes.height);
  std::vector<double> ours, floors;
  bool floorFirst = false;
  for (auto _ : state) {
    if (afterChange) {
      // A window mapped, which the window manager takes into a frame, and
      // destroyed: the capturer hears of it and of the windows the window
      // manager restacks.
      const Window passing = XCreateSimpleWindow(x, DefaultRootWindow(x), 1300, 10, 10, 10, 0, 0, 0);
      XMapWindow(x, passing);
      XSync(x, False);
      std::this_thread::sleep_for(20ms);
      XDestroyWindow(x, passing);
      XSync(x, False);
      std::this_thread::sleep_for(10ms);
    }
    // Ours and the floor take turns going first, so neither always meets a
    // server still busy with the change, or caches the other one warmed.
    const auto readFloor = [&] {
      const auto start = Clock::now();
      const bool read =
          composited ? floor.read(pixmap, 0, 0) : floor.read(DefaultRootWindow(x), attributes.x, attributes.y);
      floors.push_back(msSince(start));
      if (!read) state.SkipWithError("XShmGetImage failed");
    };
    if (floorFirst) readFloor();
    const auto start = Clock::now();
    auto image = capturer.snapshot(window, {});
    const double our = msSince(start);
    if (!image) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image);
    if (!floorFirst) readFloor();
    floorFirst = !floorFirst;
    ours.push_back(our);
    state.SetIterationTime(our / 1000);
  }
  if (pixmap) XFreePixmap(x, pixmap);
  const double ourMedian = bench::summarize(ours).median, floorMedian = bench::summarize(floors).median;
  state.counters["ours_ms"] = ourMedian;
  state.counters["shm_floor_ms"] = floorMedian;
  state.counters["ratio"] = floorMedian > 0 ? ourMedian / floorMedian : 0;
  state.SetLabel(std::to_string(attributes.width) + "x" + std::to_string(attributes.height));
}

// A window's first capture right after it maps, as a search meets every
// window opened since it last looked: each iteration maps a new 400 × 150
// window (openbox takes it into a frame), waits until it shows and is
// listed, and captures it once with a capturer that has captured other
// windows before. The floor, in the same iteration: one XShmGetImage of the
// same rectangle (of the frame's pixmap where windows are redirected) into
// a segment attached once. Ours, the floor and the ratio of the medians.
void BM_FirstCapture(benchmark::State& state, Path path) {
  auto& e = Environment::shared();
  Display* x = e.connection.get();
  const bool composited = path == Path::redirected;
  X11WindowCapturer capturer(0.5, e.display->name(), {},
                             composited ? X11WindowCapturer::CoveredWindows::whole
                                        : X11WindowCapturer::CoveredWindows::asShown);
  if (composited && !capturer.redirecting()) state.SkipWithError("not redirected");
  // Warm: the capturer has read other windows already.
  for (const auto& [width, window] : e.windows) (void)capturer.snapshot(window, {});
  EwmhWindowEnumerator enumerator(e.display->name());
  const int s = DefaultScreen(x);
  std::optional<bench::SharedMemoryFloor> floor;
  std::vector<double> ours, floors;
  bool floorFirst = false;
  int serial = 0;
  for (auto _ : state) {
    const std::string title = "first sight " + std::to_string(++serial);
    test::TestWindow::Options options;
    options.geometry = Rect(300 + 7 * (serial % 40), 200 + 5 * (serial % 40), 400, 150);
    options.title = title;
    options.background = 0x2040A0u + unsigned(serial);
    auto made = test::TestWindow::create(x, options);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    std::optional<WindowInfo> info;
    test::waitUntil(x, 5s, [&] {
      for (auto& listed : enumerator.windows({})) {
        if (listed.title == title) info = listed;
      }
      return info.has_value();
    });
    if (!info) {
      state.SkipWithError("the new window was never listed");
      break;
    }
    // Its frame, which the floor reads.
    Window frame = (*made)->id();
    for (;;) {
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XQueryTree(x, frame, &rootReturn, &parent, &children, &count);
      if (children) XFree(children);
      if (parent == rootReturn || parent == 0) break;
      frame = parent;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, frame, &attributes);
    if (!floor) {
      floor.emplace(x, composited ? attributes.visual : DefaultVisual(x, s),
                    composited ? attributes.depth : DefaultDepth(x, s), attributes.width, attributes.height);
    }
    const Pixmap pixmap = composited ? XCompositeNameWindowPixmap(x, frame) : 0;
    XSync(x, False);
    const auto readFloor = [&] {
      const auto start = Clock::now();
      const bool read =
          composited ? floor->read(pixmap, 0, 0) : floor->read(DefaultRootWindow(x), attributes.x, attributes.y);
      floors.push_back(msSince(start));
      if (!read) state.SkipWithError("XShmGetImage failed");
    };
    if (floorFirst) readFloor();
    const auto start = Clock::now();
    auto image = capturer.snapshot(*info, {});
    const double our = msSince(start);
    if (!image) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image);
    if (!floorFirst) readFloor();
    floorFirst = !floorFirst;
    ours.push_back(our);
    state.SetIterationTime(our / 1000);
    if (pixmap) XFreePixmap(x, pixmap);
  }
  const double ourMedian = bench::summarize(ours).median, floorMedian = bench::summarize(floors).median;
  state.counters["ours_ms"] = ourMedian;
  state.counters["ours_p99_ms"] = bench::summarize(ours).p99;
  state.counters["shm_floor_ms"] = floorMedian;
  state.counters["ratio"] = floorMedian > 0 ? ourMedian / floorMedian : 0;
  state.counters["loadavg_1min"] = loadAverage();
}

// One capture per terminal, taken once, so every recognition reads the same pixels.
std::vector<std::uint8_t> capturedPNG(int width) {
  static std::map<int, std::vector<std::uint8_t>> taken;
  if (auto found = taken.find(width); found != taken.end()) return found->second;
  auto& e = Environment::shared();
  // In front, so the text read is the whole window's.
  EwmhWindowFocuser(e.display->name()).raise(e.windows.at(width));
  X11WindowCapturer capturer(0.5, e.display->name(), [] { return true; },
                             X11WindowCapturer::CoveredWindows::asShown);
  auto image = capturer.snapshot(e.windows.at(width), {});
  if (!image || !image->handle.pixelRows()) return {};
  return taken[width] = LibpngImageCodec().encodePixels(*image->handle.pixelRows()).value_or(std::vector<std::uint8_t>{});
}

TesseractTextRecognizer::PageSegmentation segmentation(std::int64_t mode) {
  switch (mode) {
    case 4: return TesseractTextRecognizer::PageSegmentation::column;
    case 11: return TesseractTextRecognizer::PageSegmentation::sparse;
    default: return TesseractTextRecognizer::PageSegmentation::automatic;
  }
}

void BM_EncodePNG(benchmark::State& state) {
  LibpngImageCodec codec;
  auto pixels = codec.decode(capturedPNG(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(codec.encode(*pixels));
}

// Ours and the tesseract command on the same pixels, one after the other in
// each iteration, single-threaded each: ours with a warm engine, as the app
// runs it (with its margin, and with none: the command reads the bare
// capture); the command from process start, and less the cost of it reading
// a 1 × 1 image (start and initialisation), which is what recognition itself
// takes there.
void BM_RecognizeSideBySide(benchmark::State& state) {
  const int width = int(state.range(0));
  const std::string mode = std::to_string(state.range(1));
  TesseractTextRecognizer::Options options;
  options.segmentation = segmentation(state.range(1));
  options.maxEngines = 1;
  TesseractTextRecognizer recognizer(options);
  options.margin = 0;
  TesseractTextRecognizer bare(options);
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(capturedPNG(width));
  std::size_t lines = recognizer.recognizeText(image, {}).size();  // warms the pooled engines
  bare.recognizeText(image, {});

  const std::string path = "/tmp/orvane-bench-ocr-" + std::to_string(width) + ".png";
  const auto& png = image.handle.pngBytes();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  const std::string tiny = "/tmp/orvane-bench-ocr-1x1.png";
  RGBAImage dot{1, 1, {255, 255, 255, 255}};
  const auto dotPNG = *LibpngImageCodec().encode(dot);
  std::ofstream(tiny, std::ios::binary).write(reinterpret_cast<const char*>(dotPNG.data()), std::streamsize(dotPNG.size()));
  const std::string text = path + ".txt";
  const auto command = [&](const std::string& file, const std::string& out) {
    return "OMP_THREAD_LIMIT=1 tesseract " + file + " - --psm " + mode + " >" + out + " 2>/dev/null";
  };
  const std::string full = command(path, text), start = command(tiny, "/dev/null");

  std::vector<double> ours, oursBare, cli, cliStart;
  for (auto _ : state) {
    auto t = Clock::now();
    lines = recognizer.recognizeText(image, {}).size();
    ours.push_back(msSince(t));
    t = Clock::now();
    bare.recognizeText(image, {});
    oursBare.push_back(msSince(t));
    t = Clock::now();
    if (std::system(full.c_str()) != 0) state.SkipWithError("tesseract failed");
    cli.push_back(msSince(t));
    t = Clock::now();
    if (std::system(start.c_str()) != 0) state.SkipWithError("tesseract failed");
    cliStart.push_back(msSince(t));
  }
  std::ifstream read(text);
  int cliLines = 0;
  for (std::string line; std::getline(read, line);) cliLines += line.find_first_not_of(" \t") != std::string::npos;
  const double o = bench::summarize(ours).median, ob = bench::summarize(oursBare).median;
  const double c = bench::summarize(cli).median, cs = bench::summarize(cliStart).median;
  state.counters["ours_ms"] = o;
  state.counters["ours_no_margin_ms"] = ob;
  state.counters["tesseract_ms"] = c;
  state.counters["tesseract_recognition_ms"] = c - cs;
  state.counters["ratio"] = c > 0 ? o / c : 0;
  state.counters["ratio_to_recognition"] = c > cs ? o / (c - cs) : 0;
  state.counters["lines"] = double(lines);
  state.counters["tesseract_lines"] = cliLines;
  std::remove(text.c_str());
  std::remove(tiny.c_str());
  if (!std::getenv("ORVANE_BENCH_KEEP_PNG")) std::remove(path.c_str());
}

void BM_EnumerateTwentyWindows(benchmark::State& state) {
  auto& e = Environment::shared();
  std::vector<std::unique_ptr<test::TestWindow>> windows;
  for (int i = 0; windows.size() + e.windows.size() < 20; ++i) {
    test::TestWindow::Options options;
    options.geometry = Rect(20 + 30 * i, 20 + 20 * i, 200, 120);
    options.title = "bench window " + std::to_string(i);
    auto window = test::TestWindow::create(e.connection.get(), options);
    if (window) windows.push_back(std::move(*window));
  }
  EwmhWindowEnumerator enumerator(e.display->name());
  std::size_t count = 0;
  for (auto _ : state) count = enumerator.windows({}).size();
  state.counters["windows"] = double(count);
}

// The pixmap path last: a terminal redirected after it drew shows nothing
// until it draws again, and the windows are shared.
BENCHMARK(BM_EncodePNG)->Arg(800)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognizeSideBySide)->ArgsProduct({{800, 1280}, {3, 4}})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, rootCrop, Path::rootCrop, false)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, rootCropAfterChange, Path::rootCrop, true)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateTwentyWindows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, redirected, Path::redirected, false)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, redirectedAfterChange, Path::redirected, true)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstCapture, rootCrop, Path::rootCrop)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstCapture, redirected, Path::redirected)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, compositor, Path::compositor, false)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
