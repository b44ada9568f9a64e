// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "OrvaneApp/Overlays/CoordinateSpace.h"
#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/GeometryPrinting.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::XvfbDisplay;

// The engine's zone frames on this 1280 × 800 display.
Rect zoneFrame(SnapZone zone) { return frame(zone, Rect(0, 0, 1280, 800), Size{}, 0, SideFraction::half); }

// Channels are 0 to 255, kept as plain int so that near() can subtract them without wrapping.
struct Pixel {
  int r, g, b;
};

// Copies the whole root window, with the windows on it, so several checks can look at one moment.
// The shifts expect 8 bits per channel with red highest.
QImage grabRoot(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  XGetWindowAttributes(dpy, root, &attributes);
  XImage* image = XGetImage(dpy, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  QImage result(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      result.setPixel(x, y, qRgb(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)));
    }
  }
  // The pixels were copied into `result` one by one, so the returned picture does not depend on
  // the XImage.
  XDestroyImage(image);
  return result;
}

// Fetches a single pixel afresh from the server, cheap enough to poll inside qWaitFor. The point
// must lie on the root window, or XGetImage raises BadMatch.
Pixel pixelAt(Display* dpy, int x, int y) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

// Compares each channel on its own, not a summed distance. For the blue (0, 122, 255) the default
// 40 accepts red up to 40, green 82 to 162 and blue from 215.
bool near(Pixel p, QColor c, int tolerance = 40) {
  return std::abs(p.r - c.red()) <= tolerance && std::abs(p.g - c.green()) <= tolerance &&
         std::abs(p.b - c.blue()) <= tolerance;
}

// XGetGeometry gives a position relative to the parent, which may be a window manager's frame, so
// the window's own (0, 0) is translated to the root instead. A failed query gives an empty Rect,
// which equals no zone frame.
Rect rootGeometry(Display* dpy, Window window) {
  Window root = None, child = None;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, window, &root, &x, &y, &w, &h, &border, &depth)) return {};
  XTranslateCoordinates(dpy, window, root, 0, 0, &rx, &ry, &child);
  return Rect(rx, ry, w, h);
}

// IsViewable also requires every ancestor to be mapped. If the query fails, the && stops before
// the unfilled attributes are read.
bool viewable(Display* dpy, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
}

// Reads the overlay back through an X connection of its own, so the tests check what the server
// holds and not only what the widget reports. Qt's window ids are used on this connection, so both
// must be on the same display.
class SnapOverlayTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests use display_ and
  // connection_ without checking them.
  void SetUp() override {
    auto shared = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
    ASSERT_TRUE(shared) << shared.error();
    display_ = *shared;
    ASSERT_TRUE(test::qtTestApplication());
    connection_ = display_->connect();
    ASSERT_TRUE(connection_);
  }

  Display* dpy() { return connection_.get(); }
  // winId() creates the native window if there is none yet, so this also works on an overlay that
  // has not been shown.
  Window overlayWindow(const SnapOverlay& overlay) { return Window(overlay.widget()->winId()); }

  // Waits, running Qt's events, until the overlay's X window is viewable at `frame`.
  bool waitShownAt(const SnapOverlay& overlay, const Rect& frame) {
    return QTest::qWaitFor([&] {
      // The round trip brings the server's pending events over to this connection. False keeps
      // them queued; True would throw away the UnmapNotify that a later check looks for.
      XSync(dpy(), False);
      const Window w = overlayWindow(overlay);
      return viewable(dpy(), w) && rootGeometry(dpy(), w) == frame;
    }, 3000);
  }

  // Borrowed from XvfbDisplay::shared() and not deleted here.
  XvfbDisplay* display_ = nullptr;
  DisplayHandle connection_;
};

TEST_F(SnapOverlayTest, NothingShowsUntilAZoneIsPreviewedAndHidingIsHarmless) {
  SnapOverlay overlay;
  EXPECT_FALSE(overlay.isVisible());
  overlay.hide();
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_TRUE(overlay.labelText().isEmpty());
}

TEST_F(SnapOverlayTest, ShowsAtTheZoneFrameWithItsLabelWithoutTakingFocus) {
  auto below = TestWindow::create(dpy(), {.geometry = Rect(700, 100, 300, 200)});
  ASSERT_TRUE(below) << below.error();
  // The focus is put on a known window before the overlay exists, so a different focus owner
  // afterwards points to the overlay.
  XSetInputFocus(dpy(), (*below)->id(), RevertToParent, CurrentTime);
  XSync(dpy(), False);

  SnapOverlay overlay;
  const Rect frame = zoneFrame(SnapZone::rightHalf);
  // Half of 1280 is 640, so the zone covers columns 640 to 1279, and the border is probed below in
  // column 1279, its last.
  ASSERT_EQ(frame, Rect(640, 0, 640, 800));
  overlay.show({SnapZone::rightHalf, frame});
  ASSERT_TRUE(waitShownAt(overlay, frame)) << rootGeometry(dpy(), overlayWindow(overlay)).origin.x;
  EXPECT_TRUE(overlay.isVisible());
  EXPECT_EQ(overlay.labelText(), "Right");
  EXPECT_EQ(overlay.color(), QColor(0, 122, 255));

  XWindowAttributes attributes;
  XGetWindowAttributes(dpy(), overlayWindow(overlay), &attributes);
  EXPECT_TRUE(attributes.override_redirect) << "the window manager must leave the overlay alone";
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy(), &focus, &revert);
  EXPECT_EQ(focus, (*below)->id());
  // The border is drawn along the zone's edge, in the zone's colour.
  EXPECT_TRUE(QTest::qWaitFor([&] { return near(pixelAt(dpy(), 1279, 400), overlay.color()); }, 3000));
}

TEST_F(SnapOverlayTest, AnotherZoneRecoloursRelabelsAndMovesWithoutHiding) {
  SnapOverlay overlay;
  overlay.show({SnapZone::leftHalf, zoneFrame(SnapZone::leftHalf)});
  ASSERT_TRUE(waitShownAt(overlay, zoneFrame(SnapZone::leftHalf)));
  const Window w = overlayWindow(overlay);
  // Selected after the first show and before the second. An unmap followed at once by a map still
  // leaves an event, which polling viewable() could miss. Event masks belong to each client, so
  // Qt's own selection on the window is untouched.
  XSelectInput(dpy(), w, StructureNotifyMask);
  XSync(dpy(), False);

  overlay.show({SnapZone::topLeft, zoneFrame(SnapZone::topLeft)});
  ASSERT_TRUE(waitShownAt(overlay, Rect(0, 0, 640, 400)));
  EXPECT_EQ(overlay.labelText(), "Top-Left Quarter");
  EXPECT_EQ(overlay.color(), QColor(89, 173, 196));
  XEvent event;
  // This does not block: it searches the events that the XSync in waitShownAt has already brought
  // in.
  EXPECT_FALSE(XCheckTypedWindowEvent(dpy(), w, UnmapNotify, &event)) << "hidden between two zones";
  EXPECT_TRUE(QTest::qWaitFor([&] { return near(pixelAt(dpy(), 0, 200), overlay.color()); }, 3000));

  overlay.hide();
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    XSync(dpy(), False);
    // Asks about the id saved earlier, so it is the very window shown before that must be
    // unmapped.
    return !viewable(dpy(), w);
  }, 3000));
  overlay.hide();
}

TEST_F(SnapOverlayTest, EveryZoneHasItsTextAndFamilyColour) {
  // Halves share blue and quarters share teal, while maximize and center have a colour each.
  const QColor blue(0, 122, 255), teal(89, 173, 196), green(40, 205, 65), purple(175, 82, 222);
  const std::pair<SnapZone, SnapOverlay::ZoneStyle> rows[] = {
      {SnapZone::leftHalf, {"Left", blue}},
      {SnapZone::rightHalf, {"Right", blue}},
      {SnapZone::topHalf, {"Top", blue}},
      {SnapZone::bottomHalf, {"Bottom", blue}},
      {SnapZone::topLeft, {"Top-Left Quarter", teal}},
      {SnapZone::topRight, {"Top-Right Quarter", teal}},
      {SnapZone::bottomLeft, {"Bottom-Left Quarter", teal}},
      {SnapZone::bottomRight, {"Bottom-Right Quarter", teal}},
      {SnapZone::maximize, {"Maximize", green}},
      {SnapZone::center, {"Center", purple}},
  };
  for (const auto& [zone, expected] : rows) {
    SCOPED_TRACE(expected.text.toStdString());
    EXPECT_EQ(SnapOverlay::style(zone).text, expected.text);
    EXPECT_EQ(SnapOverlay::style(zone).color, expected.color);
  }
}

TEST_F(SnapOverlayTest, AClickAtItsCentreReachesTheWindowBelow) {
  // The zone is (0, 400, 1280, 400), so its centre is (640, 600). That lies inside the window
  // created next, which spans 300 to 900 across and 450 to 750 down. The label sits there too, so
  // the click has to pass through it as well.
  const Rect frame = zoneFrame(SnapZone::bottomHalf);
  auto below = TestWindow::create(dpy(), {.geometry = Rect(300, 450, 600, 300)});
  ASSERT_TRUE(below) << below.error();
  SnapOverlay overlay;
  overlay.show({SnapZone::bottomHalf, frame});
  ASSERT_TRUE(waitShownAt(overlay, frame));

  test::xtest::moveTo(dpy(), int(frame.midX()), int(frame.midY()));
  test::xtest::click(dpy(), 1);
  XEvent event;
  EXPECT_TRUE(test::waitUntil(dpy(), 3s, [&] {
    return XCheckTypedWindowEvent(dpy(), (*below)->id(), ButtonPress, &event) == True;
  }));
  overlay.hide();
}

TEST_F(SnapOverlayTest, TheWindowUnderThePointerIsFoundThroughIt) {
  // A resize chord pressed while a move previews a zone grabs the window under
  // the overlay, never the overlay.
  auto below = TestWindow::create(dpy(), {.geometry = Rect(100, 100, 300, 200)});
  ASSERT_TRUE(below) << below.error();
  SnapOverlay overlay;
  overlay.show({SnapZone::topLeft, zoneFrame(SnapZone::topLeft)});
  ASSERT_TRUE(waitShownAt(overlay, zoneFrame(SnapZone::topLeft)));
  EwmhWindowController controller(display_->name());
  // (250, 200) is inside both the 640 × 400 zone and the window. (600, 350) is inside the zone
  // only, so a result there could only be the overlay.
  EXPECT_EQ(controller.clientWindowAt({250, 200}), (*below)->id());
  EXPECT_EQ(controller.windowUnderCursor({600, 350}), nullptr);  // the desktop, under the overlay
  overlay.hide();
}

TEST_F(SnapOverlayTest, ThePendingZoneHandlerWorksFromAnyThreadAndOutlivesTheOverlay) {
  auto overlay = std::make_unique<SnapOverlay>();
  auto handler = overlay->pendingZoneHandler();
  const Rect frame = zoneFrame(SnapZone::maximize);
  // join() blocks the Qt thread until the handler returns, so a handler that waited for that
  // thread would deadlock. The overlay changes once waitShownAt runs events.
  std::thread([&] { handler(ZonePreview{SnapZone::maximize, frame}); }).join();
  ASSERT_TRUE(waitShownAt(*overlay, frame));
  EXPECT_EQ(overlay->labelText(), "Maximize");
  // An empty optional means that no zone is pending, and it hides the overlay.
  std::thread([&] { handler(std::nullopt); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 3000));

  overlay.reset();
  // The handler runs after the overlay is destroyed, so it must not rely on a bare pointer to it.
  // Joining first makes sure its call is already posted when events are processed.
  std::thread([&] { handler(ZonePreview{SnapZone::leftHalf, zoneFrame(SnapZone::leftHalf)}); }).join();
  QCoreApplication::processEvents();  // the queued call finds no overlay and does nothing
}

// Puts the preview of the left half over a decorated window and checks what a
// person would see: the border in the zone colour, the label in the middle,
// and, with no compositor to blend the fill, the window below visible inside.
// With ORVANE_SCREENSHOT_DIR set the picture is kept there as overlay.png.
TEST_F(SnapOverlayTest, OverAWindowTheBorderAndLabelShowAndTheWindowStaysVisible) {
  QWidget notes;
  notes.setWindowTitle("Notes");
  notes.setStyleSheet("background: #fdfdf6; color: #202020; font-size: 16px;");
  // The layout belongs to `notes`, and addWidget gives it the label too, so both go when `notes`
  // leaves scope.
  auto* layout = new QVBoxLayout(&notes);
  layout->addWidget(new QLabel("Groceries\n  - bread\n  - olives\n  - coffee\n\nCall the plumber on Tuesday.\n"
                               "Renew the library books before Friday."));
  notes.setGeometry(120, 160, 560, 400);
  notes.show();
  const Window notesWindow = Window(notes.winId());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    XSync(dpy(), False);
    // Being viewable does not mean being painted, so the page colour is awaited as well. Otherwise
    // the "before" pixel could be read too early.
    return viewable(dpy(), notesWindow) && near(pixelAt(dpy(), 200, 450), QColor(0xfd, 0xfd, 0xf6), 4);
  }, 5000));
  // Both pixels are taken before the overlay is shown. (200, 450) lies in the zone and in the
  // notes window; (1000, 400) lies outside both.
  const Pixel insideBefore = pixelAt(dpy(), 200, 450);
  const Pixel outsideBefore = pixelAt(dpy(), 1000, 400);

  SnapOverlay overlay;
  const Rect frame = zoneFrame(SnapZone::leftHalf);
  overlay.show({SnapZone::leftHalf, frame});
  ASSERT_TRUE(waitShownAt(overlay, frame));
  const QColor blue = overlay.color();
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(pixelAt(dpy(), 0, 400), blue); }, 3000));
  // The label plate, above the glyphs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return near(pixelAt(dpy(), 320, 386), blue); }, 3000));

  const QImage shot = grabRoot(dpy());
  if (const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR")) {
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shot.save(QString::fromStdString((std::filesystem::path(folder) / "overlay.png").string())));
  }
  // The border runs along every edge of the zone.
  for (QPoint p : {QPoint(0, 400), QPoint(639, 400), QPoint(320, 0), QPoint(320, 799)}) {
    // Packs the point into one number for the failure message: (639, 400) reads 6390400.
    SCOPED_TRACE(p.x() * 10000 + p.y());
    const QColor c = shot.pixelColor(p);
    EXPECT_TRUE(near({c.red(), c.green(), c.blue()}, blue));
  }
  // The label is white on its plate in the middle of the zone.
  bool whiteText = false;
  // Scans 80 columns around the zone's centre, x = 320, along row 400. One pixel with all three
  // channels above 230 is enough; the plate's blue fails on red and green.
  for (int x = 280; x < 360 && !whiteText; ++x) {
    const QColor c = shot.pixelColor(x, 400);
    whiteText = c.red() > 230 && c.green() > 230 && c.blue() > 230;
  }
  EXPECT_TRUE(whiteText) << "no label text at the centre";
  // Inside the zone the window below is still seen; outside nothing changed.
  EXPECT_TRUE(near(pixelAt(dpy(), 200, 450), QColor(insideBefore.r, insideBefore.g, insideBefore.b), 2));
  // The tolerance is 2, not the default 40, because this spot should look just as it did before.
  EXPECT_TRUE(near(pixelAt(dpy(), 1000, 400), QColor(outsideBefore.r, outsideBefore.g, outsideBefore.b), 2));
  overlay.hide();
}

// One rectangle in both systems: `topLeft` in native pixels and `toolkit` in Qt's scaled units.
struct SpaceRow {
  const char* name;
  // A screen's origin is in native pixels but its size is in scaled units. A 1280 wide screen at
  // scale 2 covers 2560 native pixels, which is why its neighbour starts at 2560.
  std::vector<CoordinateSpace::Screen> screens;
  Rect topLeft;
  QRect toolkit;
};

// Only the distance from the screen's origin is scaled, not the origin itself. In the last row x
// is 1920 + (2120 - 1920) / 2 = 2020, y is 200 / 2 = 100, and the size 400 becomes 200.
TEST(CoordinateSpace, ScalesByTheScreenThatHoldsTheRectangle) {
  const SpaceRow rows[] = {
      {"unscaled: the identity", {{QRect(0, 0, 1280, 800), 1}}, Rect(640, 0, 640, 800), QRect(640, 0, 640, 800)},
      {"no screens: the identity", {}, Rect(10, 20, 30, 40), QRect(10, 20, 30, 40)},
      {"a screen scaled by 2", {{QRect(0, 0, 1280, 720), 2}}, Rect(100, 100, 400, 200), QRect(50, 50, 200, 100)},
      {"the second screen keeps its native origin",
       {{QRect(0, 0, 1280, 720), 2}, {QRect(2560, 0, 1280, 1024), 1}},
       Rect(2660, 100, 300, 300),
       QRect(2660, 100, 300, 300)},
      {"a scaled second screen scales about its origin",
       {{QRect(0, 0, 1920, 1080), 1}, {QRect(1920, 0, 1280, 720), 2}},
       Rect(2120, 200, 400, 400),
       QRect(2020, 100, 200, 200)},
  };
  for (const SpaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CoordinateSpace::toolkitFromTopLeft(row.topLeft, row.screens), row.toolkit);
    // The way back must give the exact start, so the rows use values that divide evenly by their
    // scale; QRect holds whole numbers only.
    EXPECT_EQ(CoordinateSpace::topLeftFromToolkit(row.toolkit, row.screens), row.topLeft);
  }
}

}  // namespace
}  // namespace orvane
