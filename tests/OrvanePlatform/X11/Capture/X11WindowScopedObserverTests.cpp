// gtest and Qt come before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <QImage>

#include <X11/Xlib.h>
#include <stdlib.h>

#include "OrvanePlatform/X11/Capture/X11WindowScopedObserver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using test::TestWindow;
using test::XvfbDisplay;

// Runs X11WindowScopedObserver against live windows on a virtual X display and checks what it
// captures, logs and refuses. The display starts on the first call and is then shared, so tests in
// one process draw on the same 1024 by 768 screen. The tests that observe make a plain-coloured
// window with solid(), describe it through infoFor() and hand that description to an observer with
// the server's name. Where pixels matter, decoded() and redPixels() judge the picture. Choosing a
// window by query is tested on plain values, without a display.
XvfbDisplay* windowDisplay() {
  static auto display = [] {
    XvfbDisplay::Options options;
    options.width = 1024;
    options.height = 768;
    return XvfbDisplay::start(options);
  }();
  // The result of the one start is kept, so a failed start is reported again in each test that
  // asks, and the null returned stops that test at its ASSERT_NE.
  EXPECT_TRUE(display) << (display ? "" : display.error());
  return display ? display->get() : nullptr;
}

// A failed create is recorded as a test failure and gives null, so callers assert on the result
// before using it.
std::unique_ptr<TestWindow> solid(Display* display, Rect geometry, unsigned long colour, std::string wmClass) {
  TestWindow::Options options;
  options.geometry = geometry;
  options.background = colour;
  options.wmClass = std::move(wmClass);
  auto made = TestWindow::create(display, options);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

// The frame is the caller's word, not read from the server, so it can go stale when the window
// moves. The bundle ID is the app name in lower case: "KeePassXC" gives "keepassxc", the form the
// denylists here use.
WindowInfo infoFor(const TestWindow& window, std::string app, Rect frame) {
  WindowInfo info;
  info.windowID = static_cast<std::uint32_t>(window.id());
  info.appName = app;
  info.bundleID = [&] {
    std::string id = app;
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  }();
  info.frame = frame;
  info.isOnScreen = true;
  return info;
}

// The observation must carry image data. Bytes that don't decode leave an empty image, in which
// redPixels() counts 0.
QImage decoded(const AgentObservation& observation) {
  QImage image;
  image.loadFromData(observation.imageData->data(), static_cast<int>(observation.imageData->size()));
  return image.convertToFormat(QImage::Format_RGB32);
}

int redPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // The margins accept a red that is slightly off 0xFF0000, while the blue of a covering
      // window fails on all three channels.
      count += qRed(p) > 240 && qGreen(p) < 20 && qBlue(p) < 20;
    }
  }
  return count;
}

TEST(X11WindowScopedObserver, ACoveredWindowGivesItsOwnPixelsAndItsFrameFollowsAMove) {
  auto* server = windowDisplay();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto target = solid(d, {100, 100, 200, 200}, 0xFF0000, "Painter");
  ASSERT_TRUE(target);
  X11WindowScopedObserver observer(infoFor(*target, "Painter", {100, 100, 200, 200}), 1, {}, server->name());
  // Created later, the cover lies on top and spans x 200 to 400, hiding the right half of the
  // target. Pixels read from the screen would give only 100 * 200 red ones, not 200 * 200.
  auto cover = solid(d, {200, 100, 200, 200}, 0x0000FF, "Cover");
  ASSERT_TRUE(cover);
  test::xtest::moveTo(d, 1000, 750);

  const auto seen = observer.observe({});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pixelSize, (Size{200, 200}));
  EXPECT_EQ(seen->displayBounds, (Rect{100, 100, 200, 200}));
  EXPECT_EQ(seen->scaleFactor, 1);
  EXPECT_EQ(redPixels(decoded(*seen)), 200 * 200);

  XMoveWindow(d, target->id(), 400, 300);
  // The observer is given only the server's name, not this connection, so the move must have
  // reached the server before it looks.
  XSync(d, False);
  const auto moved = observer.observe({});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->displayBounds, (Rect{400, 300, 200, 200}));
  // The new position shows in the observation alone; the target keeps the frame it was built with.
  EXPECT_EQ(observer.target().frame, (Rect{100, 100, 200, 200}));

  X11WindowScopedObserver half(observer.target(), 0.5, {}, server->name());
  const auto small = half.observe({});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->pixelSize, (Size{100, 100}));
  EXPECT_EQ(small->scaleFactor, 0.5);
}

TEST(X11WindowScopedObserver, VerboseMapsAndTheMissingWindowLine) {
  auto* server = windowDisplay();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto target = solid(connection.get(), {40, 60, 320, 240}, 0x00FF00, "Editor");
  ASSERT_TRUE(target);
  X11WindowScopedObserver observer(infoFor(*target, "Editor", {40, 60, 320, 240}), 0.5, {}, server->name());

  setenv("ORVANE_AGENT_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(observer.observe({}));
  std::string trace = testing::internal::GetCapturedStderr();
  // By the MAP line, image pixel (80,60) is global (80 / 0.5 + 40, 60 / 0.5 + 60), which is
  // (200,180).
  EXPECT_NE(trace.find("┌─ CAPTURE (window-scoped: Editor) ──────────────────\n"
                       "│ window frame (global pts): origin (40,60) size 320×240\n"
                       "│ SCKit contentRect (pts): origin (40,60) size 320×240  ·  backing 1.00\n"
                       "│ frame.size == contentRect.size? YES · captured 160×120px (expected ~160px wide)\n"
                       "│ image pixels: 160×120  ·  scaleFactor 0.5000\n"
                       "│ MAP: global = image / 0.5000 + WINDOW origin (40,60)\n"
                       "└────────────────────────────────────────────────────────────"),
            std::string::npos)
      << trace;

  test::LogCapture log;
  // Unmapping keeps the window and its ID but takes it off the screen, so the next capture must
  // fail.
  XUnmapWindow(connection.get(), target->id());
  XSync(connection.get(), False);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(observer.observe({}));
  trace = testing::internal::GetCapturedStderr();
  unsetenv("ORVANE_AGENT_VERBOSE");
  const std::string id = std::to_string(target->id());
  EXPECT_EQ(log.count("target window " + id + " not in shareable set"), 1u);
  // The number of shareable windows is left out of the match; the text on either side of it is
  // checked instead.
  EXPECT_NE(trace.find("⚠ window-scoped capture: target windowID " + id + " (Editor) NOT in the "), std::string::npos)
      << trace;
  EXPECT_NE(trace.find(" shareable windows. First 20: "), std::string::npos) << trace;
}

TEST(X11WindowScopedObserver, ADenylistedTargetIsRefusedBeforeAnyXRequest) {
  auto* server = windowDisplay();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto vault = solid(connection.get(), {10, 10, 100, 100}, 0xFF0000, "KeePassXC");
  ASSERT_TRUE(vault);
  test::LogCapture log;
  X11WindowScopedObserver observer(infoFor(*vault, "KeePassXC", {10, 10, 100, 100}), 1, {"keepassxc"},
                                   server->name());
  EXPECT_FALSE(observer.observe({}));
  EXPECT_EQ(log.count("refusing window-scoped capture of denylisted app KeePassXC"), 1u);
  // The window is mapped and could be captured, so the refusal rests on the denylist, and no
  // connection was opened to reach it.
  EXPECT_FALSE(observer.hasConnected());
}

TEST(X11WindowScopedObserver, PickWindowPrefersAppNamesThenAreaThenOrder) {
  const auto window = [](std::uint32_t id, std::string app, std::string title, double w, double h, bool onScreen = true) {
    WindowInfo info;
    info.windowID = id;
    info.appName = app;
    std::string bundle = app;
    for (char& c : bundle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    info.bundleID = bundle;
    info.title = title;
    info.frame = {0, 0, w, h};
    info.isOnScreen = onScreen;
    return info;
  };
  // KeePassXC has the largest area and "mail" in its title, so it would win that query if the
  // denylist were ignored.
  const std::vector<WindowInfo> windows = {
      window(1, "Terminal", "mail on server", 2000, 1000), window(2, "Thunderbird", "Inbox", 800, 600),
      window(3, "Thunderbird", "Compose", 900, 700),       window(4, "Thunderbird", "Compose 2", 900, 700),
      window(5, "KeePassXC", "mail passwords", 3000, 2000), window(6, "Files", "Pictures", 500, 500, false),
  };
  const std::set<std::string> denylist = {"keepassxc"};
  struct Case {
    const char* query;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"Thunderbird.app ", 3},  // largest app match; of equal areas the first
      {"thunder", 3},
      {"mail", 1},              // only titles match; the denylisted one never
      {"passwords", std::nullopt},
      {"inbox", 2},
      {"pictures", std::nullopt},  // off screen while others are on
      {"nothing like it", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto picked = X11WindowScopedObserver::pickWindow(c.query, windows, denylist);
    // Both sides are optionals, so a query without a match compares as nullopt rather than
    // dereferencing an empty pick.
    EXPECT_EQ(picked ? std::optional(picked->windowID) : std::nullopt, c.id) << c.query;
  }
  // Blanks at both ends go, and the suffix is dropped whatever its case.
  EXPECT_EQ(X11WindowScopedObserver::normalisedQuery("  Mail.APP\t"), "mail");
  // With nothing on screen every listed window is a candidate.
  EXPECT_EQ(X11WindowScopedObserver::pickWindow("files", {windows[5]}, denylist)->windowID, 6u);
}

}  // namespace
}  // namespace orvane
