// What keeping covered windows readable costs: the capturer's automatic
// redirection of the top-level windows (X11CaptureWatch) against none, on
// a private Xvfb (1440 × 900, no window manager) the benchmark starts itself.
//   build/bench/WindowRedirectionCostBench [windows] [repaints]
// Prints the X server's resident memory with `windows` mapped 800 × 600
// windows, unredirected and redirected, per window against the 4 bytes per
// pixel an off-screen copy takes; then the median time of one repaint of a
// whole window, sent and waited for (XSync), for three kinds of drawing:
// a fill, a 24-line text screen (what a terminal draws) and a whole-window
// image, redirected against not (the peer), and the ratio.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/LatencyFigures.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int windowWidth = 800, windowHeight = 600;

// The resident kilobytes of the Xvfb serving `display` (":N").
long serverResidentKB(const std::string& display) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string arguments((std::istreambuf_iterator<char>(cmdline)), {});
    if (arguments.rfind("Xvfb", 0) != 0 && arguments.find("/Xvfb") == std::string::npos) continue;
    std::string::size_type at = 0;
    bool ours = false;
    for (std::string::size_type next; (next = arguments.find('\0', at)) != std::string::npos; at = next + 1) {
      if (arguments.substr(at, next - at) == display) ours = true;
    }
    if (!ours) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

struct Repaints {
  std::vector<double> fill, text, image;
};

// Draws every window whole once, so each off-screen copy is touched.
void paintAll(Display* x, const std::vector<Window>& windows, GC gc) {
  for (Window w : windows) XFillRectangle(x, w, gc, 0, 0, windowWidth, windowHeight);
  XSync(x, False);
}

Repaints repaint(Display* x, Window w, GC gc, XImage* picture, int count) {
  Repaints out;
  const std::string line(80, 'x');
  for (int i = 0; i < count; ++i) {
    XSetForeground(x, gc, (i & 1) ? 0x204060 : 0xE0E0E0);
    auto start = Clock::now();
    XFillRectangle(x, w, gc, 0, 0, windowWidth, windowHeight);
    XSync(x, False);
    out.fill.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    for (int row = 0; row < 24; ++row) XDrawImageString(x, w, gc, 4, 20 + row * 24, line.data(), int(line.size()));
    XSync(x, False);
    out.text.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    XPutImage(x, w, gc, picture, 0, 0, 0, 0, windowWidth, windowHeight);
    XSync(x, False);
    out.image.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int repaints = argc > 2 ? std::max(5, std::atoi(argv[2])) : 200;
  test::XvfbDisplay::Options options;
  options.width = 1440;
  options.height = 900;
  auto display = test::XvfbDisplay::start(options);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
    return 1;
  }
  const std::string name = (*display)->name();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  const Window root = DefaultRootWindow(x);
  std::vector<Window> windows;
  for (int i = 0; i < count; ++i) {
    const Window w = XCreateSimpleWindow(x, root, (i * 19) % 640, (i * 11) % 300, windowWidth, windowHeight, 0, 0,
                                         0xFFFFFF);
    XMapWindow(x, w);
    windows.push_back(w);
  }
  GC gc = XCreateGC(x, root, 0, nullptr);
  XFontStruct* font = XLoadQueryFont(x, "fixed");
  if (font) XSetFont(x, gc, font->fid);
  std::vector<char> bytes(std::size_t(windowWidth) * windowHeight * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31);
  XImage* picture = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), DefaultDepth(x, DefaultScreen(x)), ZPixmap, 0,
                                 bytes.data(), windowWidth, windowHeight, 32, 0);
  paintAll(x, windows, gc);
  std::this_thread::sleep_for(300ms);
  const long plainKB = serverResidentKB(name);
  // The topmost window: no other window lies above it in either run.
  const Repaints plain = repaint(x, windows.back(), gc, picture, repaints);

  auto redirection = X11CaptureWatch::start(name, X11CaptureWatch::Redirect::whileNoCompositor);
  if (!redirection || !redirection->redirecting()) {
    std::fprintf(stderr, "the windows could not be redirected\n");
    return 1;
  }
  paintAll(x, windows, gc);
  std::this_thread::sleep_for(300ms);
  const long redirectedKB = serverResidentKB(name);
  const Repaints redirected = repaint(x, windows.back(), gc, picture, repaints);
  picture->data = nullptr;  // the bytes are the vector's
  XDestroyImage(picture);

  const double copyKB = windowWidth * windowHeight * 4 / 1024.0;
  std::printf("%d windows of %dx%d, %d repaints each, Xvfb at 1440x900x24\n", count, windowWidth, windowHeight,
              repaints);
  std::printf("server resident: %ld KB unredirected, %ld KB redirected: %.0f KB per window (a copy is %.0f KB)\n",
              plainKB, redirectedKB, double(redirectedKB - plainKB) / count, copyKB);
  const auto row = [](const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    const double a = bench::summarize(ours).median, b = bench::summarize(peer).median;
    std::printf("repaint %-6s redirected %7.3f ms   unredirected %7.3f ms   ratio %.2f\n", what, a, b, b > 0 ? a / b : 0);
  };
  row("fill", redirected.fill, plain.fill);
  row("text", redirected.text, plain.text);
  row("image", redirected.image, plain.image);
  return 0;
}
