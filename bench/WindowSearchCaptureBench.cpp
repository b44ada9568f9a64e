// Window search's per-window costs on X11, on an Xvfb (1440 × 900, openbox)
// the benchmark starts itself:
//
// - One capture (pixel read and PNG encoding) of a terminal of 800 × 600 and of
//   1280 × 800, on the root-crop path and on the pixmap path under xcompmgr;
//   the PNG encoding alone.
// - Text recognition of the same PNG in process (a warm pooled engine), with
//   page segmentation 3 and 11, against the Tesseract command line on the same
//   file (process start and initialisation included), which is the peer.
// - One enumeration of 20 windows.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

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

void BM_Capture(benchmark::State& state, bool composited) {
  auto& e = Environment::shared();
  std::optional<ChildProcess> compositor;
  if (composited) {
    compositor = *ChildProcess::start({"xcompmgr"}, {{"DISPLAY", e.display->name()}});
    const Atom selection = XInternAtom(e.connection.get(), "_NET_WM_CM_S0", False);
    test::waitUntil(e.connection.get(), 5s, [&] { return XGetSelectionOwner(e.connection.get(), selection) != None; });
  }
  const auto& window = e.windows.at(int(state.range(0)));
  EwmhWindowFocuser(e.display->name()).raise(window);
  X11WindowCapturer capturer(0.5, e.display->name(), [] { return true; });
  for (auto _ : state) {
    auto image = capturer.snapshot(window, {});
    if (!image) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(std::to_string(int(window.frame.width())) + "x" + std::to_string(int(window.frame.height())));
}

std::vector<std::uint8_t> capturedPNG(int width) {
  auto& e = Environment::shared();
  // In front, so the text read is the whole window's.
  EwmhWindowFocuser(e.display->name()).raise(e.windows.at(width));
  X11WindowCapturer capturer(0.5, e.display->name(), [] { return true; });
  auto image = capturer.snapshot(e.windows.at(width), {});
  return image ? *image->handle.pngBytes() : std::vector<std::uint8_t>{};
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
BENCHMARK_CAPTURE(BM_Capture, rootCrop, false)->Arg(800)->Arg(1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateTwentyWindows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, pixmap, true)->Arg(800)->Arg(1280)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
