// Window search's per-window costs on X11, on an Xvfb (1440 × 900, openbox)
// the benchmark starts itself:
//
// - One capture (the pixels OCR reads; PNG is made later, only for a model or
//   a thumbnail) of a terminal of about 400 × 150, 800 × 600 and 1280 × 800, on
//   the root-crop path and on the pixmap path under xcompmgr, against the
//   floor in the same iterations: one XShmGetImage of the same rectangle (of
//   the pixmap on that path) into a segment attached once. Ours, the floor and
//   the ratio of the medians; the goal is at most 2×. The PNG encoding alone.
// - Text recognition of the same PNG in process (a warm pooled engine), with
//   page segmentation 3 and 11, against the Tesseract command line on the same
//   file (process start and initialisation included), which is the peer.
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

#include "bench/LatencyFigures.h"
#include "bench/SharedMemoryFloor.h"

#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/OCR/TesseractTextRecognizer.h"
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

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void BM_Capture(benchmark::State& state, bool composited) {
  auto& e = Environment::shared();
  std::optional<ChildProcess> compositor;
  Display* x = e.connection.get();
  if (composited) {
    compositor = *ChildProcess::start({"xcompmgr"}, {{"DISPLAY", e.display->name()}});
    const Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
    test::waitUntil(x, 5s, [&] { return XGetSelectionOwner(x, selection) != None; });
  }
  const auto& window = e.windows.at(int(state.range(0)));
  EwmhWindowFocuser(e.display->name()).raise(window);
  X11WindowCapturer capturer(0.5, e.display->name(), [] { return true; });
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
  for (auto _ : state) {
    auto start = Clock::now();
    auto image = capturer.snapshot(window, {});
    const double our = msSince(start);
    if (!image) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image);
    start = Clock::now();
    const bool read = composited ? floor.read(pixmap, 0, 0) : floor.read(DefaultRootWindow(x), attributes.x, attributes.y);
    floors.push_back(msSince(start));
    if (!read) state.SkipWithError("XShmGetImage failed");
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

std::vector<std::uint8_t> capturedPNG(int width) {
  auto& e = Environment::shared();
  // In front, so the text read is the whole window's.
  EwmhWindowFocuser(e.display->name()).raise(e.windows.at(width));
  X11WindowCapturer capturer(0.5, e.display->name(), [] { return true; });
  auto image = capturer.snapshot(e.windows.at(width), {});
  if (!image || !image->handle.pixelRows()) return {};
  return LibpngImageCodec().encodePixels(*image->handle.pixelRows()).value_or(std::vector<std::uint8_t>{});
}

void BM_EncodePNG(benchmark::State& state) {
  LibpngImageCodec codec;
  auto pixels = codec.decode(capturedPNG(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(codec.encode(*pixels));
}

void BM_RecognizeInProcess(benchmark::State& state) {
  TesseractTextRecognizer::Options options;
  options.segmentation = state.range(1) == 11 ? TesseractTextRecognizer::PageSegmentation::sparse
                                              : TesseractTextRecognizer::PageSegmentation::automatic;
  options.maxEngines = 1;
  TesseractTextRecognizer recognizer(options);
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(capturedPNG(int(state.range(0))));
  std::size_t lines = recognizer.recognizeText(image, {}).size();  // warms the pooled engine
  for (auto _ : state) lines = recognizer.recognizeText(image, {}).size();
  state.counters["lines"] = double(lines);
}

void BM_RecognizeCommandLine(benchmark::State& state) {
  const std::string path = "/tmp/orvane-bench-ocr-" + std::to_string(state.range(0)) + ".png";
  auto png = capturedPNG(int(state.range(0)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const std::string command = "OMP_THREAD_LIMIT=1 tesseract " + path + " - --psm " + std::to_string(state.range(1)) +
                              " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tesseract failed");
  }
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
BENCHMARK(BM_RecognizeInProcess)->ArgsProduct({{800, 1280}, {3, 11}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognizeCommandLine)->ArgsProduct({{800, 1280}, {3, 11}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Capture, rootCrop, false)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateTwentyWindows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, pixmap, true)->Arg(400)->Arg(800)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
