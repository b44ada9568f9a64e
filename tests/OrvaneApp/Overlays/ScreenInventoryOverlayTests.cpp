// The screen inventory overlay on the shared openbox display, which has no
// compositing manager: the window is cut to its marks, so the pixels read
// from the root window are the marks' own or the windows' below.
// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TestWindow;

ScreenInventoryItem item(std::string label, Rect box, std::string source = "ui-inventory") {
  ScreenInventoryItem entry;
  entry.id = "ui-" + label;
  entry.label = std::move(label);
  entry.desktopBox = box;
  entry.desktopPoint = {box.midX(), box.midY()};
  entry.sourceTaskID = std::move(source);
  return entry;
}

ScreenInventorySnapshot snapshotOf(std::vector<ScreenInventoryItem> items, Rect bounds = Rect(0, 0, 1280, 800)) {
  ScreenInventorySnapshot snapshot;
  snapshot.profileID = "ui";
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = bounds;
  snapshot.pixelSize = bounds.size;
  snapshot.items = std::move(items);
  return snapshot;
}

QColor rootPixel(Display* dpy, int x, int y) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {};
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return QColor(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff));
}

QImage rootImage(Display* dpy) {
  XWindowAttributes attributes;
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &attributes);
  XImage* image =
      XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  QImage result(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      result.setPixel(x, y, qRgb(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)));
    }
  }
  XDestroyImage(image);
  return result;
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(QColor c) {
  return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

Rect rootGeometry(Display* dpy, Window window) {
  Window root = 0, child = 0;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, window, &root, &x, &y, &w, &h, &border, &depth)) return {};
  XTranslateCoordinates(dpy, window, root, 0, 0, &rx, &ry, &child);
  return Rect(rx, ry, w, h);
}

bool viewable(Display* dpy, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
}

// Runs Qt's events until `duration` has passed since `start`: the countdowns
// under test are measured in time, so time must pass.
void runEventsUntil(Clock::time_point start, std::chrono::milliseconds duration) {
  while (Clock::now() - start < duration) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const QColor kGreen(40, 205, 65), kBlue(0, 122, 255), kOrange(255, 149, 0), kPink(255, 45, 85),
    kTeal(89, 173, 196), kYellow(255, 204, 0);

// --- Layout of the marks, without a window ---

TEST(ScreenInventoryOverlayMarks, TheColourCycleIsTheSixSystemColoursInOrder) {
  ASSERT_TRUE(test::qtTestApplication());
  const auto& cycle = ScreenInventoryOverlay::colorCycle();
  const QColor expected[] = {kGreen, kBlue, kOrange, kPink, kTeal, kYellow};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cycle[i], expected[i]) << i;
}

TEST(ScreenInventoryOverlayMarks, ThinBoxesAreSkippedWithoutShiftingTheColoursOfLaterItems) {
  ASSERT_TRUE(test::qtTestApplication());
  std::vector<ScreenInventoryItem> items;
  for (int i = 0; i < 8; ++i) items.push_back(item("Item " + std::to_string(i + 1), Rect(40 + i * 140, 300, 100, 30)));
  items[1].desktopBox.size.width = 1;   // 1 point wide: no mark
  items[3].desktopBox.size.height = 0.5;
  items[4].desktopBox.size = {-3, 20};  // a flipped box keeps its extent
  const auto marks = ScreenInventoryOverlay::marks(snapshotOf(items), QSizeF(1280, 800));
  std::vector<int> numbers;
  for (const auto& mark : marks) numbers.push_back(mark.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 5, 6, 7, 8}));
  ASSERT_EQ(marks.size(), 6u);
  EXPECT_EQ(marks[0].color, kGreen);
  EXPECT_EQ(marks[1].color, kOrange);
  EXPECT_EQ(marks[2].color, kTeal);
  EXPECT_EQ(marks[4].color, kGreen) << "the seventh item is green whatever happened to the others";
  EXPECT_EQ(marks[4].badgeText, "7 Item 7");
  EXPECT_EQ(marks[2].box, QRectF(40 + 4 * 140 - 3, 300, 3, 20));
}

TEST(ScreenInventoryOverlayMarks, BoxesBadgesAndLineWidthsInViewCoordinates) {
  ASSERT_TRUE(test::qtTestApplication());
  // A snapshot over two displays that begins left of and above the primary.
  const Rect bounds(-1440, -200, 2720, 1100);
  const auto snapshot = snapshotOf({item("OK", Rect(-1400, 0, 16, 20)), item("Cancel", Rect(100, -195, 48, 30)),
                                    item("Toolbar", Rect(600, 300, 400, 40)),
                                    item("A label that needs a wide badge", Rect(1240, 400, 30, 30))},
                                   bounds);
  const QSizeF view(2720, 1100);
  const auto marks = ScreenInventoryOverlay::marks(snapshot, view);
  ASSERT_EQ(marks.size(), 4u);
  const double textHeight = marks[0].badge.height() - 6;
  ASSERT_GT(textHeight, 8);

  // Moved by the bounds' corner.
  EXPECT_EQ(marks[0].box, QRectF(40, 200, 16, 20));
  EXPECT_EQ(marks[0].lineWidth, 2) << "16 × 0.0625 is raised to 2";
  EXPECT_EQ(marks[1].lineWidth, 3);
  EXPECT_EQ(marks[2].lineWidth, 4) << "400 × 0.0625 is limited to 4";
  // The badge sits on the box's top edge, its text 6 right and 3 down.
  EXPECT_DOUBLE_EQ(marks[0].badge.left(), 40);
  EXPECT_DOUBLE_EQ(marks[0].badge.top(), 200 - textHeight - 6);
  EXPECT_EQ(marks[0].textOrigin, marks[0].badge.topLeft() + QPointF(6, 3));
  EXPECT_GE(marks[0].badge.width(), 28);
  // At the very top the badge goes to the top edge, over the box.
  EXPECT_DOUBLE_EQ(marks[1].badge.top(), 0);
  EXPECT_DOUBLE_EQ(marks[1].box.top(), 5);
  // Near the right edge the badge ends 4 before it, however long the text.
  EXPECT_DOUBLE_EQ(marks[3].box.left(), 2680);
  EXPECT_DOUBLE_EQ(marks[3].badge.width(), 36);
  EXPECT_DOUBLE_EQ(marks[3].badge.right(), view.width() - 4);
  // And never narrower than 28.
  const auto edge = ScreenInventoryOverlay::marks(snapshotOf({item("Close", Rect(1270, 400, 8, 8))}), QSizeF(1280, 800));
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_DOUBLE_EQ(edge[0].badge.width(), 28);

  const auto header = ScreenInventoryOverlay::header(snapshot);
  EXPECT_EQ(header.text, "UI Elements: 4 items");
  EXPECT_EQ(header.background.topLeft(), QPointF(12, 12));
  EXPECT_EQ(header.textOrigin, QPointF(21, 17));
  EXPECT_EQ(ScreenInventoryOverlay::header(snapshotOf({item("One", Rect(0, 0, 9, 9))})).text, "UI Elements: 1 items");
}

// --- On the display ---

class ScreenInventoryOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    connection_ = test::qtTestDisplay()->connect();
    ASSERT_TRUE(connection_);
  }

  Display* dpy() { return connection_.get(); }
  Window overlayWindow(const ScreenInventoryOverlay& overlay) { return Window(overlay.widget()->winId()); }

  bool waitShownAt(const ScreenInventoryOverlay& overlay, const Rect& frame) {
    return QTest::qWaitFor([&] {
      XSync(dpy(), False);
      const Window w = overlayWindow(overlay);
      return viewable(dpy(), w) && rootGeometry(dpy(), w) == frame;
    }, 5000);
  }
  bool waitHidden(const ScreenInventoryOverlay& overlay, int milliseconds = 5000) {
    return QTest::qWaitFor([&] {
      XSync(dpy(), False);
      return !overlay.isVisible() && !viewable(dpy(), overlayWindow(overlay));
    }, milliseconds);
  }

  DisplayHandle connection_;
};

TEST_F(ScreenInventoryOverlayTest, HiddenUntilShownAndHidingTwiceIsHarmless) {
  ScreenInventoryOverlay overlay;
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_FALSE(overlay.snapshot());
  overlay.hide();
  overlay.hide();
  EXPECT_FALSE(overlay.isVisible());
}

TEST_F(ScreenInventoryOverlayTest, MarksLieOverTheWindowsWhichStayVisibleAndClickableThroughThem) {
  auto notes = TestWindow::create(dpy(), {.geometry = Rect(100, 150, 400, 300), .background = 0xF4E8C1});
  ASSERT_TRUE(notes) << notes.error();
  auto editor = TestWindow::create(dpy(), {.geometry = Rect(650, 150, 500, 400), .background = 0xC8D8F0});
  ASSERT_TRUE(editor) << editor.error();
  // A strip under the header, so its plate shows against something light.
  auto strip = TestWindow::create(dpy(), {.geometry = Rect(0, 0, 400, 60), .background = 0xF4E8C1,
                                          .overrideRedirect = true});
  ASSERT_TRUE(strip) << strip.error();
  XSetInputFocus(dpy(), (*notes)->id(), RevertToParent, CurrentTime);
  XSync(dpy(), False);
  const QColor cream(0xF4, 0xE8, 0xC1), pale(0xC8, 0xD8, 0xF0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rootPixel(dpy(), 250, 300) == cream; }, 3000))
      << describe(rootPixel(dpy(), 250, 300)) << " " << (*notes)->clientRect().origin.x << "," << (*notes)->clientRect().origin.y;
  const QColor desktop = rootPixel(dpy(), 600, 700);

  ScreenInventoryOverlay overlay;
  const auto snapshot = snapshotOf({item("Notes text", Rect(150, 250, 200, 100)),
                                    item("Editor", Rect(700, 300, 300, 120), "windows"),
                                    item("Divider", Rect(1100, 300, 1, 50)),
                                    item("Status bar", Rect(700, 470, 100, 40))});
  overlay.show(snapshot, 30);
  ASSERT_TRUE(waitShownAt(overlay, Rect(0, 0, 1280, 800)));
  EXPECT_EQ(overlay.snapshot(), snapshot);

  XWindowAttributes attributes;
  XGetWindowAttributes(dpy(), overlayWindow(overlay), &attributes);
  EXPECT_TRUE(attributes.override_redirect);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy(), &focus, &revert);
  EXPECT_EQ(focus, (*notes)->id()) << "the overlay took the focus";

  // Item 1's outline is the cycle's green; inside it the window below shows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(rootPixel(dpy(), 150, 300), kGreen, 40); }, 3000))
      << describe(rootPixel(dpy(), 150, 300));
  EXPECT_EQ(rootPixel(dpy(), 250, 300), cream);
  EXPECT_TRUE(near(rootPixel(dpy(), 700, 360), kBlue, 40)) << describe(rootPixel(dpy(), 700, 360));
  // The thin divider has no mark, and the item after it keeps its own colour.
  EXPECT_EQ(rootPixel(dpy(), 1100, 320), pale);
  EXPECT_TRUE(near(rootPixel(dpy(), 700, 490), kPink, 40)) << describe(rootPixel(dpy(), 700, 490));
  EXPECT_EQ(rootPixel(dpy(), 850, 360), pale);
  // The header's plate is dark with white text on it, and nothing changed
  // away from the marks.
  const auto header = ScreenInventoryOverlay::header(snapshot);
  EXPECT_LT(rootPixel(dpy(), 15, 15).lightness(), 60) << describe(rootPixel(dpy(), 15, 15));
  EXPECT_EQ(rootPixel(dpy(), int(header.background.right()) + 3, 20), cream);
  bool whiteText = false;
  for (int x = 21; x < int(header.background.right()) - 9 && !whiteText; ++x) {
    for (int y = 17; y < int(header.background.bottom()) - 5 && !whiteText; ++y) {
      whiteText = rootPixel(dpy(), x, y).lightness() > 230;
    }
  }
  EXPECT_TRUE(whiteText) << "no header text";
  EXPECT_EQ(rootPixel(dpy(), 600, 700), desktop);

  if (const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR")) {
    std::filesystem::create_directories(folder);
    rootImage(dpy()).save(QString::fromUtf8(folder) + "/inventory-overlay.png");
  }

  // A click in the middle of a box, and one on a badge, reach the window below.
  const auto marks = ScreenInventoryOverlay::marks(snapshot, QSizeF(1280, 800));
  const struct {
    QPointF at;
    Window expected;
  } clicks[] = {{QPointF(250, 300), (*notes)->id()}, {marks[1].badge.center(), (*editor)->id()}};
  for (const auto& click : clicks) {
    test::xtest::moveTo(dpy(), int(click.at.x()), int(click.at.y()));
    test::xtest::click(dpy(), 1);
    XEvent event;
    EXPECT_TRUE(test::waitUntil(dpy(), 3s, [&] {
      return XCheckTypedWindowEvent(dpy(), click.expected, ButtonPress, &event) == True;
    })) << "at " << click.at.x() << ", " << click.at.y();
  }
  overlay.hide();
  EXPECT_TRUE(waitHidden(overlay));
  EXPECT_EQ(overlay.snapshot(), snapshot) << "hiding keeps the snapshot";
}

// The inventory panel sits over marked items; its rows and buttons stay
// visible, wherever it is moved.
TEST_F(ScreenInventoryOverlayTest, MarksLeaveTheKeptClearWindowUncovered) {
  QWidget panel(nullptr, Qt::Tool);
  panel.setAutoFillBackground(true);
  QPalette palette = panel.palette();
  const QColor panelColour(0x30, 0x60, 0x90);
  palette.setColor(QPalette::Window, panelColour);
  panel.setPalette(palette);
  panel.setGeometry(300, 200, 400, 300);
  panel.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rootPixel(dpy(), 500, 350) == panelColour; }, 5000));

  ScreenInventoryOverlay overlay;
  overlay.keepClearOf([&] { return &panel; });
  // The box's left edge runs through the panel and on below it.
  const auto snapshot = snapshotOf({item("Under the panel", Rect(400, 250, 200, 400))});
  overlay.show(snapshot, 30);
  ASSERT_TRUE(waitShownAt(overlay, Rect(0, 0, 1280, 800)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(rootPixel(dpy(), 400, 600), kGreen, 40); }, 3000))
      << describe(rootPixel(dpy(), 400, 600));
  EXPECT_EQ(rootPixel(dpy(), 400, 350), panelColour) << "the mark covers the panel";

  // Moved off the box, the panel no longer hides that part of it.
  panel.move(800, 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(rootPixel(dpy(), 400, 350), kGreen, 40); }, 3000))
      << describe(rootPixel(dpy(), 400, 350));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rootPixel(dpy(), 900, 350) == panelColour; }, 3000));
  overlay.hide();
  panel.hide();
}

TEST_F(ScreenInventoryOverlayTest, ADurationBelowHalfASecondHidesAfterHalfASecond) {
  ScreenInventoryOverlay overlay;
  const auto snapshot = snapshotOf({item("One", Rect(200, 200, 80, 30))});
  for (double seconds : {0.0, -3.0, 0.2}) {
    SCOPED_TRACE(seconds);
    const auto shownAt = Clock::now();
    overlay.show(snapshot, seconds);
    EXPECT_TRUE(overlay.isVisible());
    ASSERT_TRUE(waitHidden(overlay));
    EXPECT_GE(Clock::now() - shownAt, 490ms);
  }
}

TEST_F(ScreenInventoryOverlayTest, ASecondShowRestartsTheCountdown) {
  ScreenInventoryOverlay overlay;
  const auto first = snapshotOf({item("One", Rect(200, 200, 80, 30))});
  const auto second = snapshotOf({item("Two", Rect(400, 200, 80, 30)), item("Three", Rect(600, 200, 80, 30))});
  const auto firstShown = Clock::now();
  overlay.show(first, 1.0);
  ASSERT_TRUE(waitShownAt(overlay, Rect(0, 0, 1280, 800)));
  // Part way into the first countdown, the second snapshot.
  runEventsUntil(firstShown, 600ms);
  const auto secondShown = Clock::now();
  overlay.show(second, 1.0);
  EXPECT_EQ(overlay.snapshot(), second);
  // The first countdown's end passes without hiding it.
  runEventsUntil(firstShown, 1300ms);
  EXPECT_TRUE(overlay.isVisible()) << "the first countdown hid the second snapshot";
  ASSERT_TRUE(waitHidden(overlay));
  EXPECT_GE(Clock::now() - secondShown, 990ms);
}

TEST_F(ScreenInventoryOverlayTest, HidingOrGoingAwayBeforeTheCountdownEndsIsHarmless) {
  const auto snapshot = snapshotOf({item("One", Rect(200, 200, 80, 30))});
  {
    ScreenInventoryOverlay overlay;
    overlay.show(snapshot, 0.5);
    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());
    const auto hiddenAt = Clock::now();
    runEventsUntil(hiddenAt, 800ms);
    EXPECT_FALSE(overlay.isVisible());
    overlay.show(snapshot, 0.5);  // and it still shows again
    EXPECT_TRUE(overlay.isVisible());
  }
  // The overlay above went away with its countdown pending.
  const auto goneAt = Clock::now();
  runEventsUntil(goneAt, 800ms);
}

TEST_F(ScreenInventoryOverlayTest, WithACompositorTheWholeWindowBlendsOverWhatLiesBelow) {
  auto notes = TestWindow::create(dpy(), {.geometry = Rect(100, 150, 400, 300), .background = 0xF4E8C1});
  ASSERT_TRUE(notes) << notes.error();
  auto compositor = test::ChildProcess::start({"xcompmgr"}, {{"DISPLAY", test::qtTestDisplay()->name()}});
  ASSERT_TRUE(compositor) << compositor.error();
  const Atom selection = XInternAtom(dpy(), "_NET_WM_CM_S0", False);
  ASSERT_TRUE(test::waitUntil(dpy(), 5s, [&] { return XGetSelectionOwner(dpy(), selection) != 0; }));
  const QColor cream(0xF4, 0xE8, 0xC1);

  {
    ScreenInventoryOverlay overlay;
    overlay.show(snapshotOf({item("Notes text", Rect(150, 250, 200, 100))}), 30);
    ASSERT_TRUE(waitShownAt(overlay, Rect(0, 0, 1280, 800)));
    EXPECT_TRUE(overlay.widget()->mask().isEmpty()) << "cut to its marks under a compositor";
    // The outline blends its 0.92 alpha over the window; the inside is the
    // window itself, not a black sheet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(rootPixel(dpy(), 150, 300), kGreen, 40); }, 5000))
        << describe(rootPixel(dpy(), 150, 300));
    EXPECT_TRUE(near(rootPixel(dpy(), 250, 300), cream, 3)) << describe(rootPixel(dpy(), 250, 300));
    overlay.hide();
  }
  compositor->stop();
  EXPECT_TRUE(test::waitUntil(dpy(), 5s, [&] { return XGetSelectionOwner(dpy(), selection) == 0; }));
}

}  // namespace
}  // namespace orvane
