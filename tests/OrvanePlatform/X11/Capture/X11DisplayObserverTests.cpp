// gtest and Qt come before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <QImage>
#include "OrvanePlatform/X11/Capture/CaptureImaging.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using test::TestWindow;
using test::XvfbDisplay;

constexpr unsigned long red = 0xFF0000;

// Two 1440 × 900 monitors side by side on one screen, no window manager.
XvfbDisplay* twoMonitors() {
  static auto display = [] {
    XvfbDisplay::Options options;
    options.width = 2880;
    options.height = 900;
    options.monitors = {{0, 0, 1440, 900}, {1440, 0, 1440, 900}};
    return XvfbDisplay::start(options);
  }();
  EXPECT_TRUE(display) << (display ? "" : display.error());
  return display ? display->get() : nullptr;
}

// One 1440 × 900 monitor, no window manager.
XvfbDisplay* oneMonitor() {
  static auto display = [] {
    XvfbDisplay::Options options;
    options.width = 1440;
    options.height = 900;
    return XvfbDisplay::start(options);
  }();
  EXPECT_TRUE(display) << (display ? "" : display.error());
  return display ? display->get() : nullptr;
}

std::unique_ptr<TestWindow> solidWindow(Display* display, Rect geometry, unsigned long colour, std::string wmClass,
                                        std::optional<long> pid = std::nullopt) {
  TestWindow::Options options;
  options.geometry = geometry;
  options.background = colour;
  options.wmClass = std::move(wmClass);
  options.netWmPid = pid;
  auto made = TestWindow::create(display, options);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

QImage decoded(const AgentObservation& observation) {
  QImage image;
  if (observation.imageData) {
    image.loadFromData(observation.imageData->data(), static_cast<int>(observation.imageData->size()));
  }
  return image.convertToFormat(QImage::Format_RGB32);
}

// Counts the pure-red pixels of `area` (image pixels).
int redPixels(const QImage& image, QRect area) {
  int count = 0;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > 240 && qGreen(p) < 20 && qBlue(p) < 20) ++count;
    }
  }
  return count;
}

// Keeps the pointer out of the way of the pixels a test looks at.
void parkPointer(Display* display) { test::xtest::moveTo(display, 2870, 890); }

TEST(X11DisplayObserverOrder, RowsByTopEdgeThenLeftEdgeThenId) {
  struct Case {
    const char* name;
    std::vector<CaptureDisplay> displays;
    std::vector<std::int64_t> order;
  };
  const Case cases[] = {
      {"side by side", {{0, {1440, 0, 1440, 900}}, {1, {0, 0, 1440, 900}}}, {1, 0}},
      {"stacked, lower listed first", {{0, {0, 900, 1440, 900}}, {1, {0, 0, 1440, 900}}}, {1, 0}},
      {"top edges 1 point apart: one row", {{0, {1440, 0, 100, 100}}, {1, {0, 1, 100, 100}}}, {1, 0}},
      {"top edges 2 points apart: two rows", {{0, {1440, 0, 100, 100}}, {1, {0, 2, 100, 100}}}, {0, 1}},
      {"same origin within a point: by id", {{3, {0.5, 0, 10, 10}}, {1, {0, 0.5, 10, 10}}}, {1, 3}},
      // (y, x) a(0, 100), b(2, 0), c(1, 50): pairwise tolerance would cycle.
      {"non-transitive three", {{0, {100, 0, 10, 10}}, {1, {0, 2, 10, 10}}, {2, {50, 1, 10, 10}}}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    for (const auto& d : X11DisplayObserver::sortedDisplays(c.displays)) ids.push_back(d.id);
    EXPECT_EQ(ids, c.order) << c.name;
  }
}

TEST(X11DisplayObserverOrder, ScaleClampAndCaptureSize) {
  EXPECT_EQ(X11DisplayObserver::clampedScale(0), 0.1);
  EXPECT_EQ(X11DisplayObserver::clampedScale(-2), 0.1);
  EXPECT_EQ(X11DisplayObserver::clampedScale(3), 1);
  EXPECT_EQ(X11DisplayObserver::clampedScale(0.5), 0.5);
  EXPECT_EQ(X11DisplayObserver(0, {}).captureScale(), 0.1);
  EXPECT_EQ(X11DisplayObserver::captureSize({1920, 1080}, 0.5), (Size{960, 540}));
  EXPECT_EQ(X11DisplayObserver::captureSize({1512, 982}, 0.5), (Size{756, 491}));
  EXPECT_EQ(X11DisplayObserver::captureSize({5, 5}, 0.1), (Size{1, 1}));
  EXPECT_EQ(X11DisplayObserver::scaleFactorFor(720, {0, 0, 1440, 900}), 0.5);
  EXPECT_EQ(X11DisplayObserver::scaleFactorFor(720, {0, 0, 0, 900}), 1);
}

TEST(X11DisplayObserver, CapturesEachMonitorInDisplayOrderWithTheDefaultChain) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto target = solidWindow(connection.get(), {1500, 100, 100, 100}, red, "Painter");
  ASSERT_TRUE(target);
  parkPointer(connection.get());

  X11DisplayObserver observer(1, {}, server->name());
  const auto all = observer.observeDisplays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].displayBounds, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(all[1].displayBounds, (Rect{1440, 0, 1440, 900}));
  EXPECT_EQ(all[1].pixelSize, (Size{1440, 900}));
  EXPECT_EQ(all[1].scaleFactor, 1);
  EXPECT_FALSE(all[1].chain);

  // The default chain puts desktop (1550, 150) at image pixel (110, 150).
  const QImage right = decoded(all[1]);
  ASSERT_EQ(right.size(), QSize(1440, 900));
  EXPECT_EQ(redPixels(right, {60, 100, 100, 100}), 100 * 100);
  EXPECT_EQ(redPixels(right, {0, 0, 59, 900}), 0);
  EXPECT_EQ(redPixels(decoded(all[0]), {0, 0, 1440, 900}), 0);

  const auto first = observer.observe({});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->displayBounds, all[0].displayBounds);
  EXPECT_EQ(decoded(*first), decoded(all[0]));
}

TEST(X11DisplayObserver, HalfScaleHalvesTheImageAndTheCentreMapsToTheCentre) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto target = solidWindow(connection.get(), {1500, 100, 100, 100}, red, "Painter");
  ASSERT_TRUE(target);
  parkPointer(connection.get());

  X11DisplayObserver observer(0.5, {}, server->name());
  const auto all = observer.observeDisplays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].pixelSize, (Size{720, 450}));
  EXPECT_EQ(all[1].scaleFactor, 0.5);
  const auto& o = all[1];
  const Point centre{o.pixelSize.width / 2 / o.scaleFactor + o.displayBounds.origin.x,
                     o.pixelSize.height / 2 / o.scaleFactor + o.displayBounds.origin.y};
  EXPECT_EQ(centre, (Point{2160, 450}));
  // The red square is now 50 × 50 at (30, 50), give or take the smoothed edge.
  EXPECT_GE(redPixels(decoded(o), {30, 50, 50, 50}), 48 * 48);
}

// The monitor's image is the server's own pixels, whose fourth byte is 0: the
// PNG must still be the screen exactly (channel order, rows) and opaque, at
// full and at half scale.
TEST(X11DisplayObserver, TheScreenshotIsTheScreenPixelForPixelAndOpaque) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto a = solidWindow(d, {101, 33, 157, 91}, 0x123456, "Painter");
  auto b = solidWindow(d, {200, 90, 77, 201}, 0xABCDEF, "Painter");
  ASSERT_TRUE(a && b);
  parkPointer(d);

  XImage* screen = XGetImage(d, DefaultRootWindow(d), 0, 0, 1440, 900, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  X11DisplayObserver observer(1, {}, server->name());
  const auto all = observer.observeDisplays();
  ASSERT_EQ(all.size(), 2u);
  QImage left;
  ASSERT_TRUE(left.loadFromData(all[0].imageData->data(), static_cast<int>(all[0].imageData->size())));
  ASSERT_EQ(left.size(), QSize(1440, 900));
  int wrong = 0;
  QImage screenImage(1440, 900, QImage::Format_RGB32);
  for (int y = 0; y < 900; ++y) {
    for (int x = 0; x < 1440; ++x) {
      const unsigned long pixel = XGetPixel(screen, x, y);
      screenImage.setPixel(x, y, 0xFF000000u | static_cast<QRgb>(pixel & 0xFFFFFF));
      wrong += left.pixel(x, y) != screenImage.pixel(x, y);
    }
  }
  XDestroyImage(screen);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(left.pixel(101, 33), 0xFF123456u);
  EXPECT_EQ(left.pixel(276, 290), 0xFFABCDEFu);

  // At half scale each pixel is the mean of its 2 × 2 block of the screen,
  // however the rows came in.
  const QImage halvedScreen = capture::scaledTo(screenImage, 720, 450);
  X11DisplayObserver half(0.5, {}, server->name());
  const auto halves = half.observeDisplays();
  ASSERT_EQ(halves.size(), 2u);
  for (const auto& o : halves) {
    QImage image;
    ASSERT_TRUE(image.loadFromData(o.imageData->data(), static_cast<int>(o.imageData->size())));
    ASSERT_EQ(image.size(), QSize(720, 450));
    int translucent = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) translucent += qAlpha(image.pixel(x, y)) != 255;
    }
    EXPECT_EQ(translucent, 0);
  }
  const QImage leftHalf = decoded(halves[0]);
  int wrongHalf = 0;
  for (int y = 0; y < 450; ++y) {
    for (int x = 0; x < 720; ++x) wrongHalf += leftHalf.pixel(x, y) != (halvedScreen.pixel(x, y) | 0xFF000000u);
  }
  EXPECT_EQ(wrongHalf, 0);
}

TEST(X11DisplayObserver, VerboseTraceCarriesTheCaptureMap) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  setenv("ORVANE_AGENT_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  X11DisplayObserver observer(0.5, {}, server->name());
  const auto all = observer.observeDisplays();
  const std::string trace = testing::internal::GetCapturedStderr();
  unsetenv("ORVANE_AGENT_VERBOSE");
  ASSERT_EQ(all.size(), 2u);
  const std::string expected =
      "┌─ CAPTURE (full display) ───────────────────────────────────\n"
      "│ display bounds (global pts): origin (1440,0) size 1440×900\n"
      "│ image pixels: 720×450  ·  scaleFactor 0.5000\n"
      "│ MAP: global = image / 0.5000 + origin (1440,0)  ← offset is the display origin\n"
      "└────────────────────────────────────────────────────────────";
  EXPECT_NE(trace.find(expected), std::string::npos) << trace;
  EXPECT_EQ(X11DisplayObserver::captureMap({1440, 0, 1440, 900}, {720, 450}, 0.5), expected);
}

TEST(X11DisplayObserver, DenylistedAndOwnWindowsNeverShow) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto target = solidWindow(connection.get(), {100, 100, 100, 100}, red, "Painter");
  auto vault = solidWindow(connection.get(), {80, 80, 200, 200}, red, "KeePassXC");
  auto ours = solidWindow(connection.get(), {500, 500, 100, 100}, red, "Orvane", getpid());
  ASSERT_TRUE(target && vault && ours);
  parkPointer(connection.get());

  test::LogCapture log;
  X11DisplayObserver observer(1, {"keepassxc"}, server->name());
  const auto all = observer.observeDisplays();
  ASSERT_EQ(all.size(), 2u);
  const QImage left = decoded(all[0]);
  EXPECT_EQ(redPixels(left, {0, 0, 1440, 900}), 0);
  EXPECT_EQ(log.count("excluding 1 sensitive-app window(s) from agent capture"), 1u);

  // The denylist matches app ids exactly: without it the vault shows.
  X11DisplayObserver unguarded(1, {"KeePassXC"}, server->name());
  EXPECT_EQ(redPixels(decoded(unguarded.observeDisplays()[0]), {80, 80, 200, 200}), 200 * 200);
}

// A kept observer asks early for what its last look read; what it decides
// must still come from the desktop as it is now.
TEST(X11DisplayObserver, AKeptObserverJudgesEachLookByTheDesktopAsItIsThen) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto vault = solidWindow(d, {100, 100, 100, 100}, red, "KeePassXC");
  auto notes = solidWindow(d, {300, 100, 100, 100}, red, "Notes");
  ASSERT_TRUE(vault && notes);
  parkPointer(d);
  const auto setClass = [&](Window window, const char* name) {
    XClassHint hint{const_cast<char*>("x"), const_cast<char*>(name)};
    XSetClassHint(d, window, &hint);
    XSync(d, False);
  };

  X11DisplayObserver observer(1, {"keepassxc"}, server->name());
  const auto look = [&] { return decoded(observer.observeDisplays()[0]); };
  QImage seen = look();
  EXPECT_EQ(redPixels(seen, {100, 100, 100, 100}), 0);
  EXPECT_EQ(redPixels(seen, {300, 100, 100, 100}), 100 * 100);
  // Unchanged: the same again.
  seen = look();
  EXPECT_EQ(redPixels(seen, {100, 100, 100, 100}), 0);
  EXPECT_EQ(redPixels(seen, {300, 100, 100, 100}), 100 * 100);

  // Classes swapped: the vault's window shows, the other one is covered.
  setClass(vault->id(), "Notes");
  setClass(notes->id(), "KeePassXC");
  seen = look();
  EXPECT_EQ(redPixels(seen, {100, 100, 100, 100}), 100 * 100);
  EXPECT_EQ(redPixels(seen, {300, 100, 100, 100}), 0);

  // Moved: covered where it is now.
  XMoveWindow(d, notes->id(), 600, 400);
  XSync(d, False);
  seen = look();
  EXPECT_EQ(redPixels(seen, {600, 400, 100, 100}), 0);
  EXPECT_EQ(redPixels(seen, {300, 100, 100, 100}), 0);

  // Closed, and a new denylisted window opened: covered from its first look.
  notes.reset();
  auto another = solidWindow(d, {900, 100, 100, 100}, red, "KeePassXC");
  ASSERT_TRUE(another);
  seen = look();
  EXPECT_EQ(redPixels(seen, {900, 100, 100, 100}), 0);
  EXPECT_EQ(redPixels(seen, {100, 100, 100, 100}), 100 * 100);
}

TEST(X11DisplayObserver, ThePointerIsDrawnWhereItIs) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto plain = solidWindow(d, {600, 600, 100, 100}, red, "Painter");
  ASSERT_TRUE(plain);
  X11DisplayObserver observer(1, {}, server->name());
  test::xtest::moveTo(d, 650, 650);
  XSync(d, False);
  EXPECT_LT(redPixels(decoded(observer.observeDisplays()[0]), {600, 600, 100, 100}), 100 * 100);
  parkPointer(d);
  XSync(d, False);
  EXPECT_EQ(redPixels(decoded(observer.observeDisplays()[0]), {600, 600, 100, 100}), 100 * 100);
}

// The rows come in strips and the pointer is drawn into each as it comes: at
// every height, across the edges of strips too, it looks as drawn at once
// over the whole screen.
TEST(X11DisplayObserver, ThePointerLooksTheSameAtEveryHeight) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto plain = solidWindow(d, {600, 60, 100, 300}, red, "Painter");
  ASSERT_TRUE(plain);
  X11DisplayObserver observer(1, {}, server->name());
  for (int y = 80; y < 340; y += 7) {
    SCOPED_TRACE(testing::Message() << "pointer at row " << y);
    test::xtest::moveTo(d, 650, y);
    XSync(d, False);
    XImage* screen = XGetImage(d, DefaultRootWindow(d), 0, 0, 1440, 900, AllPlanes, ZPixmap);
    XFixesCursorImage* pointer = XFixesGetCursorImage(d);
    ASSERT_TRUE(screen && pointer);
    QImage expected(1440, 900, QImage::Format_RGB32);
    for (int row = 0; row < 900; ++row) {
      for (int x = 0; x < 1440; ++x) expected.setPixel(x, row, 0xFF000000u | QRgb(XGetPixel(screen, x, row) & 0xFFFFFF));
    }
    std::vector<std::uint32_t> words(std::size_t(pointer->width) * pointer->height);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint32_t(pointer->pixels[i]);
    capture::drawCursorImage(words.data(), pointer->width, pointer->height, QPoint(pointer->xhot, pointer->yhot),
                             QPoint(pointer->x, pointer->y), QRect(0, 0, 1440, 900), expected);
    const QRect sprite(pointer->x - pointer->xhot, pointer->y - pointer->yhot, pointer->width, pointer->height);
    XFree(pointer);
    XDestroyImage(screen);
    const QImage got = decoded(observer.observeDisplays()[0]);
    ASSERT_EQ(got.size(), expected.size());
    int wrong = 0, drawn = 0;
    for (int row = sprite.top(); row <= sprite.bottom(); ++row) {
      for (int x = sprite.left(); x <= sprite.right(); ++x) {
        wrong += got.pixel(x, row) != expected.pixel(x, row);
        drawn += expected.pixel(x, row) != 0xFFFF0000u;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(drawn, 0);  // the pointer shows over the red at all
  }
  parkPointer(d);
  XSync(d, False);
}

// A monitor (the first unless told) as a look must show it: the server's
// pixels, the pointer drawn over them, and `covered` (root pixels) in the
// exclusion fill.
QImage expectedLook(Display* d, const std::vector<QRect>& covered, QRect monitor = QRect(0, 0, 1440, 900)) {
  XImage* screen = XGetImage(d, DefaultRootWindow(d), monitor.x(), monitor.y(), unsigned(monitor.width()),
                             unsigned(monitor.height()), AllPlanes, ZPixmap);
  XFixesCursorImage* pointer = XFixesGetCursorImage(d);
  QImage expected(monitor.size(), QImage::Format_RGB32);
  if (!screen || !pointer) {
    ADD_FAILURE() << "no screen or pointer image";
    if (screen) XDestroyImage(screen);
    if (pointer) XFree(pointer);
    return expected;
  }
  for (int row = 0; row < monitor.height(); ++row) {
    for (int x = 0; x < monitor.width(); ++x) {
      expected.setPixel(x, row, 0xFF000000u | QRgb(XGetPixel(screen, x, row) & 0xFFFFFF));
    }
  }
  for (const QRect& area : covered) {
    const QRect inside = area.intersected(monitor).translated(-monitor.topLeft());
    for (int row = inside.top(); row <= inside.bottom(); ++row) {
      for (int x = inside.left(); x <= inside.right(); ++x) expected.setPixel(x, row, 0xFF303030u);
    }
  }
  std::vector<std::uint32_t> words(std::size_t(pointer->width) * pointer->height);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint32_t(pointer->pixels[i]);
  capture::drawCursorImage(words.data(), pointer->width, pointer->height, QPoint(pointer->xhot, pointer->yhot),
                           QPoint(pointer->x, pointer->y), monitor, expected);
  XFree(pointer);
  XDestroyImage(screen);
  return expected;
}

// Pixels of the look that differ from what it should show, at its scale.
int wrongPixels(const QImage& look, const QImage& expected) {
  const QImage want = look.width() == expected.width() ? expected : capture::scaledTo(expected, look.width(), look.height());
  if (look.size() != want.size()) return look.width() * look.height() + 1;
  int wrong = 0;
  for (int y = 0; y < look.height(); ++y) {
    for (int x = 0; x < look.width(); ++x) wrong += look.pixel(x, y) != (want.pixel(x, y) | 0xFF000000u);
  }
  return wrong;
}

// A kept observer reads again only the rows something was drawn in (or it
// painted the pointer or a cover over): after each change to the desktop,
// its look is still the screen as it is, pixel for pixel.
TEST(X11DisplayObserver, AKeptObserverReadsAgainOnlyWhatChangedAndShowsTheScreenAsItIs) {
  auto* server = oneMonitor();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  const auto setClass = [&](Window window, const char* name) {
    XClassHint hint{const_cast<char*>("x"), const_cast<char*>(name)};
    XSetClassHint(d, window, &hint);
  };
  // Window search redirects the windows into pixmaps of their own, which the
  // server then draws on the screen: the damage must be heard through that too.
  struct Setting {
    double scale;
    bool redirected;
  };
  for (const auto [scale, redirected] : {Setting{1.0, false}, Setting{0.5, false}, Setting{1.0, true}}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale << (redirected ? ", windows redirected" : ""));
    if (redirected) XCompositeRedirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectAutomatic);
    auto painter = solidWindow(d, {100, 100, 300, 200}, 0x123456, "Painter");
    auto vault = solidWindow(d, {800, 500, 200, 150}, red, "KeePassXC");
    ASSERT_TRUE(painter && vault);
    std::unique_ptr<TestWindow> opened;
    GC gc = XCreateGC(d, painter->id(), 0, nullptr);
    QRect painterAt(100, 100, 300, 200), vaultAt(800, 500, 200, 150);
    bool painterCovered = false, vaultCovered = true;
    test::xtest::moveTo(d, 700, 50);
    XSync(d, False);

    X11DisplayObserver observer(scale, {"keepassxc"}, server->name());
    struct Step {
      const char* name;
      std::function<void()> change;
      bool rowsKept;  // fewer rows than the monitor's read again
    };
    const Step steps[] = {
        {"first look", [] {}, false},
        {"nothing changed", [] {}, true},
        {"drawn into a window",
         [&] {
           XSetForeground(d, gc, 0x00FF00);
           XFillRectangle(d, painter->id(), gc, 20, 30, 50, 40);
         },
         true},
        {"the pointer moved", [&] { test::xtest::moveTo(d, 400, 700); }, true},
        {"a window moved",
         [&] {
           XMoveWindow(d, painter->id(), 300, 400);
           painterAt.moveTo(300, 400);
         },
         true},
        {"a window opened", [&] { opened = solidWindow(d, {1000, 100, 120, 80}, 0x884422, "Painter"); }, true},
        {"a window closed", [&] { opened.reset(); }, true},
        {"a window became denylisted, no pixel changed",
         [&] {
           setClass(painter->id(), "KeePassXC");
           painterCovered = true;
         },
         true},
        {"a denylisted window let go",
         [&] {
           setClass(vault->id(), "Notes");
           vaultCovered = false;
         },
         true},
        {"nothing changed after all that", [] {}, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.change();
      XSync(d, False);
      std::vector<CaptureTimings> timings;
      const auto looks = observer.observeDisplays({}, &timings);
      ASSERT_EQ(looks.size(), 1u);
      ASSERT_EQ(timings.size(), 1u);
      std::vector<QRect> covered;
      if (painterCovered) covered.push_back(painterAt);
      if (vaultCovered) covered.push_back(vaultAt);
      EXPECT_EQ(wrongPixels(decoded(looks[0]), expectedLook(d, covered)), 0);
      if (step.rowsKept) {
        EXPECT_LT(timings[0].rowsRead, 900);
      } else {
        EXPECT_EQ(timings[0].rowsRead, 900);
      }
    }
    // Over an unchanged desktop only the pointer's rows are read again.
    std::vector<CaptureTimings> timings;
    ASSERT_EQ(observer.observeDisplays({}, &timings).size(), 1u);
    EXPECT_LE(timings[0].rowsRead, 64);
    XFreeGC(d, gc);
    if (redirected) XCompositeUnredirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectAutomatic);
  }
  parkPointer(d);
  XSync(d, False);
}

// With two monitors each keeps its own rows: a look at both reads again, on
// each, only what changed there, and a monitor left out of a look (only the
// first was asked for) is read whole the next time, having missed what was
// drawn on it meanwhile.
TEST(X11DisplayObserver, WithTwoMonitorsEachReadsAgainOnlyWhatChangedOnIt) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  const QRect monitors[] = {QRect(0, 0, 1440, 900), QRect(1440, 0, 1440, 900)};
  auto left = solidWindow(d, {100, 100, 300, 200}, 0x123456, "Painter");
  auto right = solidWindow(d, {1700, 300, 400, 250}, 0x654321, "Painter");
  auto vault = solidWindow(d, {2400, 500, 200, 150}, red, "KeePassXC");
  ASSERT_TRUE(left && right && vault);
  GC gc = XCreateGC(d, right->id(), 0, nullptr);
  const std::vector<QRect> covered = {QRect(2400, 500, 200, 150)};
  test::xtest::moveTo(d, 700, 50);
  XSync(d, False);

  X11DisplayObserver observer(1.0, {"keepassxc"}, server->name());
  // How many rows of each monitor may be read again: `whole` or at most `few`.
  constexpr int whole = 900, few = 64, someButNotAll = -1;
  struct Step {
    const char* name;
    std::function<void()> change;
    int leftRows, rightRows;
    bool firstOnly = false;  // the look asks for the first monitor alone
  };
  const Step steps[] = {
      {"first look", [] {}, whole, whole},
      {"nothing changed", [] {}, few, few},
      {"drawn on the right",
       [&] {
         XSetForeground(d, gc, 0x00FF00);
         XFillRectangle(d, right->id(), gc, 20, 30, 50, 40);
       },
       few, someButNotAll},
      {"a window moved from the left to the right", [&] { XMoveWindow(d, left->id(), 1500, 600); }, someButNotAll,
       someButNotAll},
      {"the first monitor alone, after drawing on the right",
       [&] {
         XSetForeground(d, gc, 0x0000FF);
         XFillRectangle(d, right->id(), gc, 100, 100, 80, 60);
       },
       few, 0, true},
      {"both again: the right missed a drawing", [] {}, few, whole},
      {"nothing changed after all that", [] {}, few, few},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    XSync(d, False);
    std::vector<CaptureTimings> timings;
    std::vector<AgentObservation> looks;
    if (step.firstOnly) {
      auto look = observer.observe({});
      ASSERT_TRUE(look);
      looks.push_back(std::move(*look));
    } else {
      looks = observer.observeDisplays({}, &timings);
      ASSERT_EQ(looks.size(), 2u);
      ASSERT_EQ(timings.size(), 2u);
    }
    for (std::size_t i = 0; i < looks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "monitor " << i);
      EXPECT_EQ(wrongPixels(decoded(looks[i]), expectedLook(d, covered, monitors[i])), 0);
      if (timings.empty()) continue;
      const int rows = i == 0 ? step.leftRows : step.rightRows;
      if (rows == whole) {
        EXPECT_EQ(timings[i].rowsRead, whole);
      } else if (rows == someButNotAll) {
        EXPECT_GT(timings[i].rowsRead, 0);
        EXPECT_LT(timings[i].rowsRead, whole);
      } else {
        EXPECT_LE(timings[i].rowsRead, rows);
      }
    }
  }
  XFreeGC(d, gc);
  parkPointer(d);
  XSync(d, False);
}

// The shared memory this process has attached, in bytes: the observer's
// readers hold a segment for each monitor they read.
long attachedSharedMemory() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  long total = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, size = 0, creator = 0;
    if (fields >> key >> id >> perms >> size >> creator && creator == getpid()) total += size;
  }
  return total;
}

// A monitor taken away with XRandR takes its reader, and the segment that
// holds its rows, with it; one added again is read whole.
TEST(X11DisplayObserver, AMonitorRemovedLetsGoOfItsRows) {
  XvfbDisplay::Options options;
  options.width = 2880;
  options.height = 900;
  options.monitors = {{0, 0, 1440, 900}, {1440, 0, 1440, 900}};
  auto server = XvfbDisplay::start(options);
  ASSERT_TRUE(server) << server.error();
  auto connection = (*server)->connect();
  Display* d = connection.get();
  auto window = solidWindow(d, {1700, 300, 400, 250}, 0x654321, "Painter");
  ASSERT_TRUE(window);
  XSync(d, False);
  const Window root = DefaultRootWindow(d);
  const Atom second = XInternAtom(d, "M1", False);
  const long monitorBytes = 1440L * 900 * 4;

  X11DisplayObserver observer(1.0, {}, (*server)->name());
  const long before = attachedSharedMemory();
  std::vector<CaptureTimings> timings;
  ASSERT_EQ(observer.observeDisplays({}, &timings).size(), 2u);
  const long withTwo = attachedSharedMemory();
  EXPECT_GE(withTwo - before, 2 * monitorBytes);

  XRRDeleteMonitor(d, root, second);
  XSync(d, False);
  // The event reaches the observer's connection after the server's reply.
  std::vector<AgentObservation> looks;
  for (int attempt = 0; attempt < 50 && looks.size() != 1; ++attempt) {
    looks = observer.observeDisplays({}, &timings);
    if (looks.size() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_LE(attachedSharedMemory(), withTwo - monitorBytes) << "the removed monitor's segment is still attached";

  XRRMonitorInfo* again = XRRAllocateMonitor(d, 0);
  again->name = second;
  again->automatic = False;
  again->x = 1440;
  again->width = 1440;
  again->height = 900;
  again->mwidth = 381;
  again->mheight = 238;
  XRRSetMonitor(d, root, again);
  XRRFreeMonitors(again);
  XSync(d, False);
  for (int attempt = 0; attempt < 50 && looks.size() != 2; ++attempt) {
    timings.clear();
    looks = observer.observeDisplays({}, &timings);
    if (looks.size() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(looks.size(), 2u);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[1].rowsRead, 900);
  EXPECT_EQ(wrongPixels(decoded(looks[1]), expectedLook(d, {}, QRect(1440, 0, 1440, 900))), 0);
}

// Another client draws while looks are taken, over and over the same rows,
// so some of its drawing lands between a look's questions and its reads:
// once it stops, the next look shows its last drawing, not an older one.
TEST(X11DisplayObserver, DrawingDuringLooksNeverLeavesAnOlderRowBehind) {
  auto* server = oneMonitor();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  test::xtest::moveTo(d, 1430, 890);
  auto canvas = solidWindow(d, {0, 0, 1440, 700}, 0xFFFFFF, "Painter");
  ASSERT_TRUE(canvas);
  XSync(d, False);
  X11DisplayObserver observer(1, {}, server->name());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
      auto own = server->connect();
      Display* x = own.get();
      GC gc = XCreateGC(x, canvas->id(), 0, nullptr);
      for (unsigned long step = 1; !stop.load(); ++step) {
        // Bands of rows in colours that change with every step.
        XSetForeground(x, gc, (step * 0x10305 + round * 0x40000) & 0xFFFFFF);
        XFillRectangle(x, canvas->id(), gc, 0, int(step * 37 % 600), 1440, 100);
        // Each step waits for the server, so the steps spread over the looks.
        XSync(x, False);
      }
      XFreeGC(x, gc);
      XSync(x, False);
    });
    for (int look = 0; look < 25; ++look) ASSERT_EQ(observer.observeDisplays().size(), 1u);
    stop = true;
    drawer.join();
    XSync(d, False);
    const auto last = observer.observeDisplays();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(wrongPixels(decoded(last[0]), expectedLook(d, {})), 0);
  }
}

TEST(X11DisplayObserver, UnderACompositorTheWindowBelowShowsThrough) {
  auto* server = twoMonitors();
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* d = connection.get();
  auto target = solidWindow(d, {1600, 300, 100, 100}, red, "Painter");
  auto vault = solidWindow(d, {1580, 280, 200, 200}, 0x0000FF, "KeePassXC");
  ASSERT_TRUE(target && vault);
  parkPointer(d);

  // Act as the compositing manager for the test.
  const Window root = DefaultRootWindow(d);
  const Window selectionOwner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
  XSetSelectionOwner(d, selection, selectionOwner, CurrentTime);
  XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
  XSync(d, False);

  X11DisplayObserver observer(1, {"keepassxc"}, server->name());
  const auto all = observer.observeDisplays();

  XCompositeUnredirectSubwindows(d, root, CompositeRedirectAutomatic);
  XSetSelectionOwner(d, selection, None, CurrentTime);
  XDestroyWindow(d, selectionOwner);
  XSync(d, False);

  ASSERT_EQ(all.size(), 2u);
  const QImage right = decoded(all[1]);
  EXPECT_EQ(redPixels(right, {160, 300, 100, 100}), 100 * 100);
  int blue = 0;
  for (int y = 280; y < 480; ++y) {
    for (int x = 140; x < 340; ++x) blue += qBlue(right.pixel(x, y)) > 240 && qRed(right.pixel(x, y)) < 20;
  }
  EXPECT_EQ(blue, 0);
}

}  // namespace
}  // namespace orvane
