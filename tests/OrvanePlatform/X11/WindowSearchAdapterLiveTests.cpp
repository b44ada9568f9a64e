// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <set>
#include <thread>

#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GeometryPrinting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TestWindow;
using test::XvfbDisplay;

// One 1440 × 900 server with openbox for the whole binary's live tests.
XvfbDisplay* searchDisplay() {
  static auto display = [] {
    XvfbDisplay::Options options;
    options.width = 1440;
    options.height = 900;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    return XvfbDisplay::start(options);
  }();
  return display ? display->get() : nullptr;
}

std::string startFailure() {
  XvfbDisplay::Options options;
  options.width = 64;
  options.height = 64;
  auto display = XvfbDisplay::start(options);
  return display ? "" : display.error();
}

// An xterm showing fixed lines of large text.
class Xterm {
 public:
  static std::unique_ptr<Xterm> start(Display* connection, const std::string& displayName, const std::string& title,
                                      const std::vector<std::string>& lines, int x, int y, int columns = 44,
                                      int rows = 8) {
    std::string script = "printf '";
    for (const auto& line : lines) script += line + "\\n";
    script += "'; exec sleep 600";
    auto child = ChildProcess::start(
        {"xterm", "-display", displayName, "-fa", "DejaVu Sans Mono", "-fs", "14", "-bg", "white", "-fg", "black",
         "+sb", "-geometry", std::to_string(columns) + "x" + std::to_string(rows) + "+" + std::to_string(x) + "+" +
                                  std::to_string(y),
         "-T", title, "-xrm", "XTerm*allowTitleOps: false", "-xrm", "XTerm*cursorBlink: false", "-e", "sh", "-c",
         script});
    if (!child) return nullptr;
    auto xterm = std::unique_ptr<Xterm>(new Xterm(std::move(*child)));
    const Atom clientList = XInternAtom(connection, "_NET_CLIENT_LIST", False);
    test::waitUntil(connection, 10s, [&] {
      auto clients = readLongProperty(connection, DefaultRootWindow(connection), clientList, XA_WINDOW);
      if (!clients) return false;
      for (long id : *clients) {
        char* name = nullptr;
        if (XFetchName(connection, Window(id), &name) && name) {
          const bool match = title == name;
          XFree(name);
          XWindowAttributes attributes{};
          if (match && XGetWindowAttributes(connection, Window(id), &attributes) &&
              attributes.map_state == IsViewable) {
            xterm->window_ = Window(id);
            return true;
          }
        }
      }
      return false;
    });
    return xterm->window_ ? std::move(xterm) : nullptr;
  }

  Window window() const { return window_; }
  pid_t pid() const { return process_.pid(); }

 private:
  explicit Xterm(ChildProcess process) : process_(std::move(process)) {}
  ChildProcess process_;
  Window window_ = 0;
};

class WindowSearchAdapterLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = searchDisplay();
    ASSERT_NE(display_, nullptr) << "Xvfb with openbox did not start: " << startFailure();
    connection_ = display_->connect();
    ASSERT_TRUE(connection_);
    atoms_ = EwmhAtoms::intern(connection_.get());
  }

  Display* x() { return connection_.get(); }

  std::unique_ptr<Xterm> xterm(const std::string& title, const std::vector<std::string>& lines, int px, int py,
                               int columns = 44, int rows = 8) {
    auto term = Xterm::start(x(), display_->name(), title, lines, px, py, columns, rows);
    EXPECT_TRUE(term) << "xterm '" << title << "' did not appear";
    return term;
  }

  std::optional<WindowInfo> listed(EwmhWindowEnumerator& enumerator, Window window) {
    for (auto& info : enumerator.windows({})) {
      if (info.windowID == window) return info;
    }
    return std::nullopt;
  }

  std::optional<long> property(Window window, const char* name, Atom type = XA_CARDINAL) {
    auto values = readLongProperty(x(), window, XInternAtom(x(), name, False), type);
    if (!values || values->empty()) return std::nullopt;
    return (*values)[0];
  }

  void sendToRoot(Window window, const char* type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x(), type, False);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(x(), DefaultRootWindow(x()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(x(), False);
  }

  void moveToDesktop(Window window, long desktop) {
    sendToRoot(window, "_NET_WM_DESKTOP", {desktop, 2});
    ASSERT_TRUE(test::waitUntil(x(), 3s, [&] { return property(window, "_NET_WM_DESKTOP") == desktop; }));
  }

  void showDesktop(long desktop) {
    sendToRoot(DefaultRootWindow(x()), "_NET_CURRENT_DESKTOP", {desktop, 0});
    ASSERT_TRUE(test::waitUntil(x(), 3s,
                                [&] { return property(DefaultRootWindow(x()), "_NET_CURRENT_DESKTOP") == desktop; }));
  }

  void iconify(Window window) {
    XIconifyWindow(x(), window, DefaultScreen(x()));
    XSync(x(), False);
    ASSERT_TRUE(test::waitUntil(x(), 3s, [&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(x(), window, &attributes) && attributes.map_state != IsViewable;
    }));
  }

  std::optional<long> activeWindow() { return property(DefaultRootWindow(x()), "_NET_ACTIVE_WINDOW", XA_WINDOW); }

  XvfbDisplay* display_ = nullptr;
  DisplayHandle connection_;
  EwmhAtoms atoms_;
};

TEST_F(WindowSearchAdapterLiveTest, ListsTerminalsWithTheirFactsAndLeavesOutDocksAndOverrideRedirect) {
  auto a = xterm("alpha terminal", {"alpha"}, 40, 40);
  auto b = xterm("beta terminal", {"beta"}, 500, 40);
  auto c = xterm("gamma terminal", {"gamma"}, 40, 400);
  ASSERT_TRUE(a && b && c);
  auto dock = TestWindow::create(x(), {.geometry = Rect(0, 860, 1440, 40), .title = "a dock"});
  ASSERT_TRUE(dock) << dock.error();
  Atom dockType = XInternAtom(x(), "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(x(), (*dock)->id(), atoms_.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dockType), 1);
  auto popup = TestWindow::create(x(), {.geometry = Rect(900, 500, 100, 100), .title = "a popup", .overrideRedirect = true});
  ASSERT_TRUE(popup) << popup.error();
  XSync(x(), False);

  EwmhWindowEnumerator enumerator(display_->name());
  for (auto* term : {a.get(), b.get(), c.get()}) {
    auto info = listed(enumerator, term->window());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, term->pid());
    EXPECT_EQ(info->appName, "XTerm");
    EXPECT_EQ(info->bundleID, "xterm");
    EXPECT_TRUE(info->isOnScreen);
    EXPECT_FALSE(info->isMinimized);
  }
  auto alpha = listed(enumerator, a->window());
  EXPECT_EQ(alpha->title, "alpha terminal");
  // The outer frame: the client grown by the frame extents.
  Window child = 0;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(x(), a->window(), DefaultRootWindow(x()), 0, 0, &rootX, &rootY, &child);
  XWindowAttributes attributes{};
  XGetWindowAttributes(x(), a->window(), &attributes);
  auto extents = readLongProperty(x(), a->window(), atoms_.netFrameExtents, XA_CARDINAL);
  ASSERT_TRUE(extents && extents->size() == 4);
  EXPECT_EQ(alpha->frame, Rect(rootX - (*extents)[0], rootY - (*extents)[2],
                               attributes.width + (*extents)[0] + (*extents)[1],
                               attributes.height + (*extents)[2] + (*extents)[3]));

  // The dock becomes a dock once the window manager has read the type;
  // openbox reads it at map time, so it is mapped again.
  XUnmapWindow(x(), (*dock)->id());
  XSync(x(), False);
  XMapWindow(x(), (*dock)->id());
  XSync(x(), False);
  ASSERT_TRUE(test::waitUntil(x(), 3s, [&] {
    XWindowAttributes dockAttributes{};
    return XGetWindowAttributes(x(), (*dock)->id(), &dockAttributes) && dockAttributes.map_state == IsViewable;
  }));
  EXPECT_FALSE(listed(enumerator, (*dock)->id()));
  EXPECT_FALSE(listed(enumerator, (*popup)->id()));
}

TEST_F(WindowSearchAdapterLiveTest, WindowsOnAnotherDesktopOrIconifiedAreListedOffScreen) {
  auto away = xterm("away terminal", {"away"}, 60, 60);
  auto iconic = xterm("iconic terminal", {"iconic"}, 600, 60);
  ASSERT_TRUE(away && iconic);
  moveToDesktop(away->window(), 1);
  iconify(iconic->window());

  EwmhWindowEnumerator enumerator(display_->name());
  auto awayInfo = listed(enumerator, away->window());
  auto iconicInfo = listed(enumerator, iconic->window());
  ASSERT_TRUE(awayInfo && iconicInfo);
  EXPECT_FALSE(awayInfo->isOnScreen);
  EXPECT_FALSE(iconicInfo->isOnScreen);
  EXPECT_FALSE(iconicInfo->isMinimized);
}

TEST_F(WindowSearchAdapterLiveTest, RaisesTheBottomWindowAnotherDesktopsAndAnIconifiedOne) {
  auto bottom = xterm("bottom terminal", {"bottom"}, 100, 100);
  auto top = xterm("top terminal", {"top"}, 150, 150);
  ASSERT_TRUE(bottom && top);
  EwmhWindowEnumerator enumerator(display_->name());
  EwmhWindowFocuser focuser(display_->name());

  auto bottomInfo = listed(enumerator, bottom->window());
  ASSERT_TRUE(bottomInfo);
  EXPECT_TRUE(focuser.raise(*bottomInfo));
  EXPECT_EQ(activeWindow(), long(bottom->window()));

  // On desktop 2: the desktop is switched, then the window activated.
  moveToDesktop(top->window(), 1);
  auto awayInfo = listed(enumerator, top->window());
  ASSERT_TRUE(awayInfo);
  EXPECT_TRUE(focuser.raise(*awayInfo));
  EXPECT_EQ(activeWindow(), long(top->window()));
  EXPECT_EQ(property(DefaultRootWindow(x()), "_NET_CURRENT_DESKTOP"), 1);
  showDesktop(0);

  // Iconified: de-iconified and raised.
  iconify(bottom->window());
  auto iconicInfo = listed(enumerator, bottom->window());
  ASSERT_TRUE(iconicInfo);
  EXPECT_TRUE(focuser.raise(*iconicInfo));
  EXPECT_EQ(activeWindow(), long(bottom->window()));
  XWindowAttributes attributes{};
  XGetWindowAttributes(x(), bottom->window(), &attributes);
  EXPECT_EQ(attributes.map_state, IsViewable);
}

TEST_F(WindowSearchAdapterLiveTest, AWindowThatIsGoneIsNotRaised) {
  test::LogCapture log;
  EwmhWindowFocuser focuser(display_->name());
  WindowInfo gone{0x7fff01, 1, "xterm", "XTerm", "gone", Rect(0, 0, 10, 10), true, false};
  EXPECT_FALSE(focuser.raise(gone));
  EXPECT_EQ(log.count("window-search focuser could not resolve an X11 window for windowID 8388353"), 1u);
}

// ---- Capture and text recognition

bool containsLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(wanted) != std::string::npos; });
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + " | ";
  return out;
}

class CaptureTest : public WindowSearchAdapterLiveTest {
 protected:
  // Captures and reads the window until `done` holds for its lines (the
  // terminal may not have drawn yet), within a deadline.
  std::vector<std::string> readUntil(X11WindowCapturer& capturer, const WindowInfo& window,
                                     const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto image = capturer.snapshot(window, {});
      if (!image) {
        ADD_FAILURE() << "capture failed";
        return {};
      }
      lines = recognizer_.recognizeText(*image, {});
      if (done(lines)) return lines;
    }
    return lines;
  }

  TesseractTextRecognizer recognizer_;
};

const std::vector<std::string> lowerLines = {"ORCHARD BUDGET REVIEW", "PLUM HARVEST TOTALS", "CIDER PRESS SCHEDULE"};
const std::vector<std::string> upperLines = {"ZEBRA MIGRATION NOTES", "SAVANNA WATER HOLES"};

TEST_F(CaptureTest, ATerminalAtTheDefaultScaleIsCapturedWholeAndItsLinesRead) {
  auto term = xterm("plain capture", lowerLines, 300, 200);
  ASSERT_TRUE(term);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, term->window());
  ASSERT_TRUE(info);
  X11WindowCapturer capturer(WindowSearchConfiguration::defaultValue().captureScale, display_->name());
  auto image = capturer.snapshot(*info);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->windowRef, *info);
  EXPECT_EQ(image->scale, 1);
  EXPECT_TRUE(image->displayID);
  // Pixels, not PNG, left where the server wrote them: text recognition
  // reads them as they are.
  const auto pixels = image->handle.pixelRows();
  ASSERT_TRUE(pixels);
  ASSERT_TRUE(pixels->isWellFormed());
  EXPECT_EQ(pixels->order, PixelOrder::bgrx);
  EXPECT_EQ(pixels->width, int(info->frame.width()));
  EXPECT_EQ(pixels->height, int(info->frame.height()));
  auto lines = readUntil(capturer, *info, [](const auto& l) {
    return containsLine(l, "ORCHARD BUDGET REVIEW") && containsLine(l, "CIDER PRESS SCHEDULE");
  });
  EXPECT_TRUE(containsLine(lines, "ORCHARD BUDGET REVIEW")) << joined(lines);
  EXPECT_TRUE(containsLine(lines, "PLUM HARVEST TOTALS")) << joined(lines);
  EXPECT_TRUE(containsLine(lines, "CIDER PRESS SCHEDULE")) << joined(lines);

  // The same capture as the PNG a model would get reads the same, pixel for
  // pixel and line for line.
  auto settled = capturer.snapshot(*info);
  ASSERT_TRUE(settled && settled->handle.pixelRows());
  LibpngImageCodec codec;
  auto png = codec.encodePixels(*settled->handle.pixelRows());
  ASSERT_TRUE(png);
  EXPECT_EQ(codec.decode(*png), settled->handle.pixelRows()->toRGBA());
  CapturedImage asPNG = *settled;
  asPNG.handle = CapturedImage::ImageHandle::png(std::move(*png));
  EXPECT_EQ(recognizer_.recognizeText(asPNG, {}), recognizer_.recognizeText(*settled, {}));

  // A quarter of the stored scale: half the pixels on each side.
  X11WindowCapturer quarter(0.25, display_->name());
  auto small = quarter.snapshot(*info);
  ASSERT_TRUE(small);
  const RGBAImage* smallPixels = small->handle.pixelImage();
  ASSERT_TRUE(smallPixels);
  EXPECT_EQ(smallPixels->width, int(std::round(info->frame.width() / 2)));
  EXPECT_EQ(smallPixels->height, int(std::round(info->frame.height() / 2)));
}

TEST_F(CaptureTest, ACoveredTerminalIsReadWholeWithOrWithoutACompositor) {
  auto lower = xterm("covered lower", lowerLines, 200, 300, 44, 8);
  ASSERT_TRUE(lower);
  // The upper terminal covers the lower one's right half.
  auto upper = xterm("covering upper", upperLines, 430, 250, 40, 10);
  ASSERT_TRUE(upper);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, lower->window());
  ASSERT_TRUE(info);
  const auto readsWhole = [](const auto& l) {
    return containsLine(l, "ORCHARD BUDGET REVIEW") && containsLine(l, "CIDER PRESS SCHEDULE");
  };

  // Read as the screen shows it: the visible left half, nothing of the
  // window above, and a coverage that says so.
  X11WindowCapturer asShown(0.5, display_->name(), {}, X11WindowCapturer::CoveredWindows::asShown);
  EXPECT_FALSE(asShown.redirecting());
  auto lines = readUntil(asShown, *info, [](const auto& l) { return containsLine(l, "ORCHARD"); });
  EXPECT_TRUE(containsLine(lines, "ORCHARD")) << joined(lines);
  EXPECT_FALSE(containsLine(lines, "ZEBRA")) << joined(lines);
  EXPECT_FALSE(containsLine(lines, "SAVANNA")) << joined(lines);
  EXPECT_FALSE(containsLine(lines, "ORCHARD BUDGET REVIEW")) << joined(lines);
  auto half = asShown.snapshot(*info);
  ASSERT_TRUE(half);
  EXPECT_GT(half->coverage, 0.2);
  EXPECT_LT(half->coverage, 0.8);

  // Without a compositing manager the capturer redirects the windows itself;
  // the terminals, exposed by it, draw their covered parts again.
  X11WindowCapturer capturer(0.5, display_->name());
  EXPECT_TRUE(capturer.redirecting());
  auto whole = readUntil(capturer, *info, readsWhole);
  EXPECT_TRUE(readsWhole(whole)) << joined(whole);
  EXPECT_FALSE(containsLine(whole, "ZEBRA")) << joined(whole);
  EXPECT_EQ(capturer.snapshot(*info)->coverage, 1);

  // A compositing manager started afterwards redirects the windows itself:
  // ours is let go, and the window still reads whole.
  auto compositor = ChildProcess::start({"xcompmgr"}, {{"DISPLAY", display_->name()}});
  ASSERT_TRUE(compositor) << compositor.error();
  const Atom selection = XInternAtom(x(), "_NET_WM_CM_S0", False);
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] { return XGetSelectionOwner(x(), selection) != None; }));
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] { return !capturer.redirecting(); }));
  whole = readUntil(capturer, *info, readsWhole);
  EXPECT_TRUE(readsWhole(whole)) << joined(whole);

  // One started while a manager runs leaves the redirection to it.
  {
    X11WindowCapturer later(0.5, display_->name());
    EXPECT_FALSE(later.redirecting());
    whole = readUntil(later, *info, readsWhole);
    EXPECT_TRUE(readsWhole(whole)) << joined(whole);
  }

  // The manager gone, the capturer redirects again.
  compositor->stop();
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] { return XGetSelectionOwner(x(), selection) == None; }));
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] { return capturer.redirecting(); }));
  whole = readUntil(capturer, *info, readsWhole);
  EXPECT_TRUE(readsWhole(whole)) << joined(whole);
}

// A window this process moves is left out of the redirection while it moves
// (see X11CaptureWatch::MoveUnderWay): a capture then reads it as the screen
// shows it, with nothing of the window above it, and whole again once the
// move is over.
TEST_F(CaptureTest, ACoveredTerminalWhileMovedIsReadAsShownAndWholeOnceTheMoveEnds) {
  auto lower = xterm("moved lower", lowerLines, 200, 300, 44, 8);
  ASSERT_TRUE(lower);
  auto upper = xterm("covering upper", upperLines, 430, 250, 40, 10);
  ASSERT_TRUE(upper);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, lower->window());
  ASSERT_TRUE(info);
  const auto readsWhole = [](const auto& l) {
    return containsLine(l, "ORCHARD BUDGET REVIEW") && containsLine(l, "CIDER PRESS SCHEDULE");
  };
  X11WindowCapturer capturer(0.5, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  auto lines = readUntil(capturer, *info, readsWhole);
  ASSERT_TRUE(readsWhole(lines)) << joined(lines);
  {
    X11CaptureWatch::MoveUnderWay move(lower->window());
    std::expected<CapturedImage, CaptureError> shown = std::unexpected(CaptureError::captureFailed("not read"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      shown = capturer.snapshot(*info);
      ASSERT_TRUE(shown);
    } while (shown->coverage == 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(shown->coverage, 0.2);
    EXPECT_LT(shown->coverage, 0.8);
    lines = recognizer_.recognizeText(*shown, {});
    EXPECT_TRUE(containsLine(lines, "ORCHARD")) << joined(lines);
    EXPECT_FALSE(containsLine(lines, "ZEBRA")) << joined(lines);
    EXPECT_FALSE(containsLine(lines, "SAVANNA")) << joined(lines);
  }
  lines = readUntil(capturer, *info, readsWhole);
  EXPECT_TRUE(readsWhole(lines)) << joined(lines);
  EXPECT_FALSE(containsLine(lines, "ZEBRA")) << joined(lines);
  EXPECT_EQ(capturer.snapshot(*info)->coverage, 1);
}

// The image holds the window manager's frame, as the window's frame is what
// is captured; its text is read from the client's part only, so the title bar
// (the title again, and buttons read as stray words) is not taken for the
// window's contents. Whole or as shown, the part is where the client lies.
TEST_F(CaptureTest, TextIsReadFromTheClientNotTheFrameAroundIt) {
  auto term = xterm("MAGENTA LIGHTHOUSE", lowerLines, 100, 100);
  ASSERT_TRUE(term);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, term->window());
  ASSERT_TRUE(info);
  const auto extents =
      readLongProperty(x(), term->window(), XInternAtom(x(), "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
  ASSERT_TRUE(extents && extents->size() == 4);
  const long left = (*extents)[0], right = (*extents)[1], top = (*extents)[2], bottom = (*extents)[3];
  ASSERT_GT(top, 0) << "openbox draws a title bar";

  X11WindowCapturer whole(1.0, display_->name());
  X11WindowCapturer asShown(1.0, display_->name(), {}, X11WindowCapturer::CoveredWindows::asShown);
  for (X11WindowCapturer* capturer : {&whole, &asShown}) {
    SCOPED_TRACE(capturer == &whole ? "whole" : "as shown");
    auto image = capturer->snapshot(*info);
    ASSERT_TRUE(image);
    const auto pixels = image->handle.pixelRows();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, int(info->frame.width()));
    EXPECT_EQ(pixels->height, int(info->frame.height()));
    ASSERT_TRUE(image->content);
    EXPECT_EQ(*image->content, (CapturedImage::Region{int(left), int(top), pixels->width - int(left + right),
                                                      pixels->height - int(top + bottom)}));
    auto lines = readUntil(*capturer, *info, [](const auto& l) {
      return containsLine(l, "ORCHARD BUDGET REVIEW") && containsLine(l, "CIDER PRESS SCHEDULE");
    });
    EXPECT_TRUE(containsLine(lines, "ORCHARD BUDGET REVIEW")) << joined(lines);
    EXPECT_FALSE(containsLine(lines, "MAGENTA")) << joined(lines);
    EXPECT_FALSE(containsLine(lines, "LIGHTHOUSE")) << joined(lines);
    // A window manager tells the client where it lies on the screen with a
    // ConfigureNotify of its own, in root coordinates; the client's part of
    // the capture stays where the server has it in its frame.
    XEvent told{};
    told.xconfigure.type = ConfigureNotify;
    told.xconfigure.send_event = True;
    told.xconfigure.display = x();
    told.xconfigure.event = term->window();
    told.xconfigure.window = term->window();
    told.xconfigure.x = 700;
    told.xconfigure.y = 500;
    told.xconfigure.width = pixels->width - int(left + right);
    told.xconfigure.height = pixels->height - int(top + bottom);
    XSendEvent(x(), term->window(), False, StructureNotifyMask, &told);
    XSync(x(), False);
    auto again = capturer->snapshot(*info);
    ASSERT_TRUE(again && again->content);
    EXPECT_EQ(*again->content, *image->content);
  }
  // Half the scale: the part scales with the image.
  X11WindowCapturer half(0.25, display_->name());
  auto small = half.snapshot(*info);
  ASSERT_TRUE(small && small->content);
  EXPECT_NEAR(small->content->y, top / 2.0, 1);
  EXPECT_NEAR(small->content->width, (info->frame.width() - left - right) / 2.0, 1);
}

// Redirected windows are watched for drawing: one captured and left alone is
// known unchanged without asking the server, and drawing into it where
// another window covers it says otherwise.
TEST_F(CaptureTest, AWindowNotDrawnIntoSinceItsCaptureIsKnownUnchanged) {
  test::TestWindow::Options options;
  options.geometry = Rect(60, 480, 240, 120);
  options.title = "drawn into";
  auto drawn = test::TestWindow::create(x(), options);
  ASSERT_TRUE(drawn) << drawn.error();
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, (*drawn)->id());
  ASSERT_TRUE(info);
  // A window above covers the one drawn into.
  options.geometry = Rect(80, 500, 240, 120);
  options.title = "covering the drawn";
  auto cover = test::TestWindow::create(x(), options);
  ASSERT_TRUE(cover) << cover.error();
  X11WindowCapturer capturer(0.5, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  EXPECT_FALSE(capturer.unchangedSinceLastCapture(*info));  // never captured

  // Mapping, focus and the frames' decoration draw for a while: captured
  // until a capture holds.
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] {
    if (!capturer.snapshot(*info)) return false;
    std::this_thread::sleep_for(150ms);
    return capturer.unchangedSinceLastCapture(*info);
  }));
  EXPECT_TRUE(capturer.unchangedSinceLastCapture(*info));

  // Drawing under the cover is seen.
  GC gc = XCreateGC(x(), (*drawn)->id(), 0, nullptr);
  XSetForeground(x(), gc, 0x102030);
  XFillRectangle(x(), (*drawn)->id(), gc, 100, 60, 40, 40);
  XFreeGC(x(), gc);
  XSync(x(), False);
  EXPECT_TRUE(test::waitUntil(x(), 5s, [&] { return !capturer.unchangedSinceLastCapture(*info); }));
}

TEST_F(CaptureTest, AWindowThatTookOverTheIdOfOneCapturedIsNotKnownUnchanged) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  // A client may hand out its own ids again: the window made anew under the
  // id goes through the same steps, so its draw count comes to the same.
  xcb_connection_t* c = XGetXCBConnection(x());
  const xcb_window_t id = xcb_generate_id(c);
  const auto make = [&] {
    const std::uint32_t values[] = {0x406080, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, static_cast<xcb_window_t>(DefaultRootWindow(x())), 60, 300,
                      160, 90, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    XSync(x(), False);
  };
  make();
  WindowInfo info;
  info.windowID = std::uint32_t(id);
  ASSERT_TRUE(test::waitUntil(x(), 5s, [&] {
    if (!capturer.snapshot(info)) return false;
    std::this_thread::sleep_for(150ms);
    return capturer.unchangedSinceLastCapture(info);
  }));

  xcb_destroy_window(c, id);
  make();
  // Time for the watch to hear of both and of the new window's drawing.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(capturer.unchangedSinceLastCapture(info));
  xcb_destroy_window(c, id);
  XSync(x(), False);
}

TEST_F(CaptureTest, ConcurrentCapturesOfOneBurstAllSucceed) {
  auto term = xterm("concurrent capture", {"PARALLEL"}, 900, 500, 30, 5);
  ASSERT_TRUE(term);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, term->window());
  ASSERT_TRUE(info);
  X11WindowCapturer capturer(0.5, display_->name());
  std::atomic<int> succeeded{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto image = capturer.snapshot(*info, {});
        if (image && image->windowRef == *info && image->handle.pixelRows() &&
            image->handle.pixelRows()->isWellFormed()) {
          ++succeeded;
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(succeeded.load(), 40);
}

// Captures are handed out in the memory they were read into: one still held
// keeps its own window's pixels while later captures of the same size read
// other windows, and memory let go serves the next capture.
TEST_F(CaptureTest, HeldCapturesKeepTheirOwnPixels) {
  auto left = xterm("held left", {"LEFT LEFT LEFT"}, 40, 500, 30, 5);
  auto right = xterm("held right", {"RIGHT"}, 600, 500, 30, 5);
  ASSERT_TRUE(left && right);
  EwmhWindowEnumerator enumerator(display_->name());
  auto leftInfo = listed(enumerator, left->window());
  auto rightInfo = listed(enumerator, right->window());
  ASSERT_TRUE(leftInfo && rightInfo);
  X11WindowCapturer capturer(0.5, display_->name());
  auto first = capturer.snapshot(*leftInfo);
  ASSERT_TRUE(first && first->handle.pixelRows());
  // Nothing draws now, so captures of one window agree pixel for pixel.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto again = capturer.snapshot(*leftInfo);
    ASSERT_TRUE(again);
    if (again->handle.pixelRows()->samePixels(*first->handle.pixelRows())) break;
    first = std::move(again);
    std::this_thread::sleep_for(50ms);
  }
  const RGBAImage leftPixels = first->handle.pixelRows()->toRGBA();
  std::set<const std::uint8_t*> used{first->handle.pixelRows()->data};
  for (int i = 0; i < 6; ++i) {
    auto other = capturer.snapshot(*rightInfo);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->handle.pixelRows()->samePixels(*first->handle.pixelRows()));
    used.insert(other->handle.pixelRows()->data);
  }
  EXPECT_EQ(first->handle.pixelRows()->toRGBA(), leftPixels);
  // One capture let go at a time: one more buffer than the held one.
  EXPECT_EQ(used.size(), 2u);
  first->handle = {};  // lets the held capture go
  auto next = capturer.snapshot(*leftInfo);
  ASSERT_TRUE(next);
  EXPECT_TRUE(used.contains(next->handle.pixelRows()->data));
  EXPECT_EQ(next->handle.pixelRows()->toRGBA(), leftPixels);
}

// Where a window lies comes from the root's events, not from reading the
// list of windows with each capture: a terminal mapped after the capturer
// started is read in its frame, also at once, and a window moved from one
// frame into another without the root hearing of it is read from the frame
// it is in now.
TEST_F(CaptureTest, WindowsAreReadFromTheFramesTheyLieInNow) {
  X11WindowCapturer capturer(1.0, display_->name());
  auto term = xterm("mapped later", {"LATE ARRIVAL"}, 700, 560, 30, 5);
  ASSERT_TRUE(term);
  EwmhWindowEnumerator enumerator(display_->name());
  auto info = listed(enumerator, term->window());
  ASSERT_TRUE(info);
  auto image = capturer.snapshot(*info);
  ASSERT_TRUE(image);
  ASSERT_TRUE(image->handle.pixelRows());
  EXPECT_EQ(image->handle.pixelRows()->width, int(info->frame.width()));
  EXPECT_EQ(image->handle.pixelRows()->height, int(info->frame.height()));
  ASSERT_TRUE(image->content);
  EXPECT_GT(image->content->y, 0) << "the frame's title bar lies above the client";

  // Two stand-in frames of our own that the window manager leaves alone, and
  // a client taken into the first while the capturer hears it.
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const auto make = [&](int px, int py, int width, int height, unsigned long colour) {
    attributes.background_pixel = colour;
    const Window window = XCreateWindow(d, root, px, py, unsigned(width), unsigned(height), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(d, window);
    return window;
  };
  const Window first = make(40, 620, 300, 200, 0x204060);
  const Window second = make(420, 620, 360, 180, 0x604020);
  const Window client = make(0, 0, 120, 80, 0xC0C0C0);
  XReparentWindow(d, client, first, 10, 10);
  XMapWindow(d, client);
  XSync(d, False);
  WindowInfo moved;
  moved.windowID = std::uint32_t(client);
  const auto readSize = [&]() -> std::pair<int, int> {
    auto shot = capturer.snapshot(moved);
    if (!shot || !shot->handle.pixelRows()) return {0, 0};
    return {shot->handle.pixelRows()->width, shot->handle.pixelRows()->height};
  };
  EXPECT_EQ(readSize(), std::pair(300, 200));
  // Time for the watch to hear of it, so the next capture starts from what
  // it heard.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(readSize(), std::pair(300, 200));

  // From frame to frame: only the two frames and the client are told.
  XReparentWindow(d, client, second, 10, 10);
  XMapWindow(d, client);
  XSync(d, False);
  EXPECT_EQ(readSize(), std::pair(360, 180));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(readSize(), std::pair(360, 180));

  // Its frame destroyed, the client goes with it.
  XDestroyWindow(d, second);
  XSync(d, False);
  auto gone = capturer.snapshot(moved);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CaptureError::windowDisappeared(moved.windowID));
  XDestroyWindow(d, first);
  XSync(d, False);
}

// Stand-in frames and clients of the tests' own, which the window manager
// leaves alone.
Window overrideRedirectWindow(Display* d, Window parent, Rect where, unsigned long colour) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;
  const Window window = XCreateWindow(d, parent, int(where.origin.x), int(where.origin.y), unsigned(where.width()),
                                      unsigned(where.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(d, window);
  return window;
}

// A window left out of the redirection for a move is read as shown soon
// after the move is made, and whole again once it ends, however the captures
// fall around the moment it is let out: none keeps a pixmap named of it just
// before and reads it on as if it still followed what the window draws.
// Captures run all along on a thread of their own while many moves are made,
// so that some meet a move as it is being settled.
TEST_F(CaptureTest, AWindowLeftOutForAMoveIsNeverReadOnFromAPixmapOfBefore) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  const Window lower = overrideRedirectWindow(d, root, Rect(100, 500, 300, 200), 0x204060);
  const Window upper = overrideRedirectWindow(d, root, Rect(250, 550, 300, 200), 0x604020);
  XSync(d, False);
  WindowInfo info;
  info.windowID = std::uint32_t(lower);
  info.frame = Rect(100, 500, 300, 200);
  // The coverage of the last capture, and how many have been made.
  std::atomic<double> coverage{-1};
  std::atomic<int> captures{0};
  std::atomic<bool> failed{false};
  std::jthread capturing([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto shot = capturer.snapshot(info);
      if (!shot) failed = true;
      coverage = shot ? shot->coverage : -1;
      ++captures;
    }
  });
  // Whether a capture that started after this call reads `wanted` within a while.
  const auto readsSoon = [&](auto wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const int from = captures.load() + 1;
    while (std::chrono::steady_clock::now() < deadline) {
      if (captures.load() > from && wanted(coverage.load())) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  for (int move = 0; move < 20 && !HasFailure(); ++move) {
    SCOPED_TRACE(move);
    ASSERT_TRUE(readsSoon([](double c) { return c == 1; })) << "whole before the move";
    X11CaptureWatch::MoveUnderWay moving(lower);
    EXPECT_TRUE(readsSoon([](double c) { return c > 0 && c < 1; })) << "as shown while moved";
  }
  capturing.request_stop();
  capturing.join();
  EXPECT_FALSE(failed.load());
  XDestroyWindow(d, upper);
  XDestroyWindow(d, lower);
  XSync(d, False);
}

TEST_F(WindowSearchAdapterLiveTest, TheCaptureWatchNumbersAWindowAnewEachTimeItBecomesTopLevel) {
  auto watch = X11CaptureWatch::start(display_->name(), X11CaptureWatch::Redirect::never);
  ASSERT_TRUE(watch);
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  const Window holder = overrideRedirectWindow(d, root, Rect(30, 30, 200, 120), 0x102030);
  const Window window = overrideRedirectWindow(d, root, Rect(300, 30, 80, 60), 0x302010);
  XSync(d, False);
  const auto numbered = [&](Window w) { return test::waitUntil(d, 3s, [&] { return watch->topLevelSerial(w).has_value(); }); };
  const auto unnumbered = [&](Window w) { return test::waitUntil(d, 3s, [&] { return !watch->topLevelSerial(w); }); };
  ASSERT_TRUE(numbered(holder));
  ASSERT_TRUE(numbered(window));
  const std::uint64_t first = *watch->topLevelSerial(window);
  EXPECT_NE(*watch->topLevelSerial(holder), first);

  // Taken into another window it is no top-level window; let out again it is
  // one anew, which what was known of it before must not outlive.
  XReparentWindow(d, window, holder, 5, 5);
  XSync(d, False);
  EXPECT_TRUE(unnumbered(window));
  XReparentWindow(d, window, root, 300, 30);
  XSync(d, False);
  ASSERT_TRUE(numbered(window));
  EXPECT_NE(*watch->topLevelSerial(window), first);

  XDestroyWindow(d, window);
  XSync(d, False);
  EXPECT_TRUE(unnumbered(window));
  EXPECT_TRUE(watch->topLevelSerial(holder));
  XDestroyWindow(d, holder);
  XSync(d, False);
}

TEST_F(CaptureTest, AClientUnmappedInItsFrameOrAFrameMappedAgainIsReadAsItIsNow) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  const Window frame = overrideRedirectWindow(d, DefaultRootWindow(d), Rect(60, 600, 240, 160), 0x2050A0);
  const Window client = overrideRedirectWindow(d, frame, Rect(10, 10, 80, 60), 0xC0C0C0);
  XSync(d, False);
  WindowInfo info;
  info.windowID = std::uint32_t(client);
  // The frame's colour beside the client, or nothing when the capture failed.
  const auto besideClient = [&]() -> std::optional<std::array<std::uint8_t, 4>> {
    auto shot = capturer.snapshot(info);
    if (!shot || !shot->handle.pixelRows()) return std::nullopt;
    return shot->handle.pixelRows()->rgba(200, 120);
  };
  const std::array<std::uint8_t, 4> blue{0x20, 0x50, 0xA0, 0xFF}, green{0x30, 0xA0, 0x50, 0xFF};
  EXPECT_EQ(besideClient(), blue);
  // Time for the watch to hear of the frame: the next captures know it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(besideClient(), blue);

  // The frame stays up while its client is unmapped: nothing of the client is
  // kept, though the frame is known.
  XUnmapWindow(d, client);
  XSync(d, False);
  auto unmapped = capturer.snapshot(info);
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error(), CaptureError::uncapturable(info));
  XMapWindow(d, client);
  XSync(d, False);
  EXPECT_EQ(besideClient(), blue);

  // Mapped again, the frame has a pixmap of its own again, drawn anew: the
  // capture right after reads that one, not the one it had.
  XUnmapWindow(d, frame);
  XSetWindowBackground(d, frame, 0x30A050);
  XMapWindow(d, frame);
  XSync(d, False);
  EXPECT_EQ(besideClient(), green);
  XDestroyWindow(d, frame);
  XSync(d, False);
}

TEST_F(CaptureTest, WhatChangedWhileTheWatchRestsIsSeenByTheCaptureRightAfter) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  const Window first = overrideRedirectWindow(d, root, Rect(40, 620, 300, 200), 0x204060);
  const Window second = overrideRedirectWindow(d, root, Rect(420, 620, 360, 180), 0x604020);
  const Window client = overrideRedirectWindow(d, first, Rect(10, 10, 120, 80), 0xC0C0C0);
  const Window waker = overrideRedirectWindow(d, root, Rect(1000, 40, 60, 40), 0x101010);
  Window third = 0, created = 0;
  XSync(d, False);

  // The size of a window's capture, or nothing when it disappeared.
  const auto captured = [&](Window window) -> std::optional<std::pair<int, int>> {
    WindowInfo info;
    info.windowID = std::uint32_t(window);
    auto shot = capturer.snapshot(info);
    if (!shot) {
      EXPECT_EQ(shot.error(), CaptureError::windowDisappeared(info.windowID));
      return std::nullopt;
    }
    if (!shot->handle.pixelRows()) return std::pair(0, 0);
    return std::pair(shot->handle.pixelRows()->width, shot->handle.pixelRows()->height);
  };
  // Each change comes just after the watch read a move of the waker, so it
  // is news the watch has not read when the capture starts.
  struct Row {
    const char* name;
    std::function<Window()> change;  // the window then captured
    std::optional<std::pair<int, int>> expected;
  };
  const Row rows[] = {
      {"taken into another frame",
       [&] {
         XReparentWindow(d, client, second, 10, 10);
         XMapWindow(d, client);
         return client;
       },
       std::pair(360, 180)},
      {"taken into a frame made meanwhile",
       [&] {
         third = overrideRedirectWindow(d, root, Rect(800, 620, 200, 100), 0x406020);
         XReparentWindow(d, client, third, 10, 10);
         XMapWindow(d, client);
         return client;
       },
       std::pair(200, 100)},
      {"gone with its frame",
       [&] {
         XDestroyWindow(d, third);
         return client;
       },
       std::nullopt},
      {"made meanwhile", [&] { return created = overrideRedirectWindow(d, root, Rect(40, 400, 150, 90), 0x802040); },
       std::pair(150, 90)},
  };
  EXPECT_EQ(captured(client), std::pair(300, 200));
  int wakerX = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The watch hears all that came before, then is woken and rests.
    std::this_thread::sleep_for(150ms);
    wakerX += 5;
    XMoveWindow(d, waker, wakerX, 40);
    XSync(d, False);
    std::this_thread::sleep_for(20ms);
    const Window window = row.change();
    XSync(d, False);
    EXPECT_EQ(captured(window), row.expected);
  }
  for (Window window : {first, second, waker, created}) XDestroyWindow(d, window);
  XSync(d, False);
}

// What a capture of a window shows: its size and the colour at (100, 60).
struct Seen {
  int width = 0, height = 0;
  std::uint32_t colour = 0;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& seen, std::ostream* os) {
  *os << seen.width << " × " << seen.height << " #" << std::hex << seen.colour << std::dec;
}

// On both paths, from the root and from the pixmap: a window the watch has
// not read of yet, or has read of only as made on the root, is found where
// the capture's own connection heard it put, and is read from that frame, at
// its size and in its colour, also when it was put elsewhere since. Where
// the connection heard it put is where it lies, the capture needs neither the
// watch's news nor a walk up the tree.
TEST_F(CaptureTest, AWindowFramedWhileTheWatchRestsIsReadFromTheFrameItLiesInNow) {
  for (const auto covered : {X11WindowCapturer::CoveredWindows::asShown, X11WindowCapturer::CoveredWindows::whole}) {
    const bool whole = covered == X11WindowCapturer::CoveredWindows::whole;
    SCOPED_TRACE(whole ? "from the pixmap" : "from the root");
    X11WindowCapturer capturer(1.0, display_->name(), {}, covered);
    ASSERT_EQ(capturer.redirecting(), whole);
    Display* d = x();
    const Window root = DefaultRootWindow(d);
    const Window first = overrideRedirectWindow(d, root, Rect(40, 620, 300, 200), 0x204060);
    const Window second = overrideRedirectWindow(d, root, Rect(420, 620, 360, 180), 0x604020);
    const Window waker = overrideRedirectWindow(d, root, Rect(1000, 40, 60, 40), 0x101010);
    std::vector<Window> made{first, second, waker};
    XSync(d, False);

    // The size and middle colour of a window's capture, listed at `listedAt`
    // as the window list would have it; nothing when it disappeared.
    const auto seen = [&](Window window, Rect listedAt) -> std::optional<Seen> {
      WindowInfo info;
      info.windowID = std::uint32_t(window);
      info.frame = listedAt;
      auto shot = capturer.snapshot(info);
      if (!shot) {
        EXPECT_EQ(shot.error(), CaptureError::windowDisappeared(info.windowID));
        return std::nullopt;
      }
      if (!shot->handle.pixelRows()) return Seen{};
      const PixelRows rows = *shot->handle.pixelRows();
      const auto p = rows.rgba(rows.width / 2, rows.height / 2);
      return Seen{rows.width, rows.height, std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]};
    };
    // The capturer's connection hears the root's events from its first capture on.
    ASSERT_EQ(seen(first, Rect(40, 620, 300, 200)), (Seen{300, 200, 0x204060}));

    // Each row makes a client the watch has not heard of, or has heard of
    // only on the root, and frames it.
    const auto client = [&] {
      const Window made = overrideRedirectWindow(d, root, Rect(0, 0, 60, 40), 0xC0C0C0);
      XUnmapWindow(d, made);
      return made;
    };
    const auto frame = [&](Window window, Window into) {
      XReparentWindow(d, window, into, 20, 20);
      XMapWindow(d, window);
    };
    Window later = 0, early = 0;
    struct Row {
      const char* name;
      std::function<void()> before;    // before the watch reads, if anything
      std::function<Window()> change;  // the window then captured
      Rect listedAt;                   // where the list of windows says its frame is
      std::optional<Seen> expected;
      bool placedByEvents;             // the connection's events tell where it lies now
    };
    const Row rows[] = {
        {"taken into a frame", {},
         [&] {
           const Window w = client();
           frame(w, first);
           return w;
         },
         Rect(40, 620, 300, 200), Seen{300, 200, 0x204060}, true},
        {"made on the root before the watch read, then taken into a frame", [&] { early = client(); },
         [&] {
           frame(early, second);
           return early;
         },
         Rect(420, 620, 360, 180), Seen{360, 180, 0x604020}, true},
        // The root does not hear of the second move.
        {"taken into a frame, then into another", {},
         [&] {
           const Window w = client();
           frame(w, first);
           frame(w, second);
           return w;
         },
         Rect(40, 620, 300, 200), Seen{360, 180, 0x604020}, false},
        {"taken into a frame, back to the root and into a frame made meanwhile", {},
         [&] {
           const Window w = client();
           frame(w, first);
           XReparentWindow(d, w, root, 0, 0);
           later = overrideRedirectWindow(d, root, Rect(800, 620, 200, 100), 0x406020);
           made.push_back(later);
           frame(w, later);
           return w;
         },
         Rect(40, 620, 300, 200), Seen{200, 100, 0x406020}, true},
        {"taken into a frame that is gone", {},
         [&] {
           const Window w = client();
           frame(w, later);
           XDestroyWindow(d, later);
           std::erase(made, later);
           return w;
         },
         Rect(800, 620, 200, 100), std::nullopt, false},
    };
    int wakerX = 1000;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      if (row.before) row.before();
      // The watch hears all that came before, then is woken and rests.
      std::this_thread::sleep_for(150ms);
      wakerX += 5;
      XMoveWindow(d, waker, wakerX, 40);
      XSync(d, False);
      std::this_thread::sleep_for(20ms);
      const Window window = row.change();
      XSync(d, False);
      const auto lookups = capturer.placementLookups();
      EXPECT_EQ(seen(window, row.listedAt), row.expected);
      if (row.placedByEvents) EXPECT_EQ(capturer.placementLookups(), lookups);
    }
    for (Window window : made) XDestroyWindow(d, window);
    XSync(d, False);
  }
}

// A window read from its pixmap is read from the same pixmap next time,
// without asking about it, until its own events say the pixmap is no longer
// its own. Each change comes while the watch rests, so the capture right
// after starts from answers that have not heard of it.
TEST_F(CaptureTest, AWindowReadAgainAfterAChangeShowsItsSizeAndPixelsOfNow) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  xcb_connection_t* c = XGetXCBConnection(d);
  const Window root = DefaultRootWindow(d);
  const Window waker = overrideRedirectWindow(d, root, Rect(1000, 40, 60, 40), 0x101010);
  constexpr std::uint32_t blue = 0x2050A0, green = 0x30A050;
  // A top-level window of the test's own, made under an id it can use again.
  const auto make = [&](xcb_window_t id, int width, int height, std::uint32_t colour) {
    const std::uint32_t values[] = {colour, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, static_cast<xcb_window_t>(root), 60, 560, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, id);
    XSync(d, False);
  };
  const auto recolour = [&](Window window, std::uint32_t colour) {
    XSetWindowBackground(d, window, colour);
    XClearWindow(d, window);
  };
  const auto seen = [&](Window window) -> std::optional<Seen> {
    WindowInfo info;
    info.windowID = std::uint32_t(window);
    auto shot = capturer.snapshot(info);
    if (!shot || !shot->handle.pixelRows()) return std::nullopt;
    const PixelRows rows = *shot->handle.pixelRows();
    const auto p = rows.rgba(100, 60);
    return Seen{rows.width, rows.height, std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]};
  };
  // Each step is a change and what the capture right after it shows.
  struct Step {
    std::function<void(xcb_window_t)> change;
    Seen expected;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const auto shrink = [&](std::uint32_t colour) {
    return [&, colour](xcb_window_t id) {
      XResizeWindow(d, id, 200, 120);
      recolour(id, colour);
    };
  };
  const Row rows[] = {
      // Its pixmap kept would show the old pixels cut to the new size.
      {"resized smaller", {{shrink(green), {200, 120, green}}}},
      {"unmapped and mapped again",
       {{[&](xcb_window_t id) {
           XUnmapWindow(d, id);
           XSetWindowBackground(d, id, green);
           XMapWindow(d, id);
         },
         {240, 160, green}}}},
      // The window made under the id is watched anew: its own changes are
      // heard too.
      {"destroyed and its id taken by another",
       {{[&](xcb_window_t id) {
           xcb_destroy_window(c, id);
           make(id, 240, 160, green);
         },
         {240, 160, green}},
        {shrink(blue), {200, 120, blue}}}},
      // A move keeps the pixmap, which goes on showing what is drawn.
      {"moved and drawn into",
       {{[&](xcb_window_t id) {
           XMoveWindow(d, id, 90, 580);
           recolour(id, green);
         },
         {240, 160, green}}}},
  };
  int wakerX = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const xcb_window_t id = xcb_generate_id(c);
    make(id, 240, 160, blue);
    Seen now{240, 160, blue};
    ASSERT_EQ(seen(id), now);
    for (const Step& step : row.steps) {
      // Read again once the watch has heard of it: this capture reads what
      // the one before kept.
      std::this_thread::sleep_for(150ms);
      ASSERT_EQ(seen(id), now);
      // The watch reads a move of the waker and rests; the change comes
      // before it reads again.
      wakerX += 5;
      XMoveWindow(d, waker, wakerX, 40);
      XSync(d, False);
      std::this_thread::sleep_for(20ms);
      step.change(id);
      XSync(d, False);
      EXPECT_EQ(seen(id), step.expected);
      now = step.expected;
    }
    xcb_destroy_window(c, id);
    XSync(d, False);
  }
  XDestroyWindow(d, waker);
  XSync(d, False);
}

// A window's first capture from its pixmap, while another client resizes it
// back and forth, each size in a colour of its own and under a server grab,
// so no moment shows one size in the other's colour. Where the capture takes
// the window's size from events it has read, a resize it had not read yet
// when it sent its read would give the pixels of one size cut to the other;
// each capture instead shows one of the two as it was, or says the window
// changed under it.
TEST_F(CaptureTest, AWindowResizedWhileItsFirstCaptureRunsIsReadAtOneSizeInItsColour) {
  Display* d = x();
  const auto clients = [&] {
    int count = 0;
    XResClient* listed = nullptr;
    if (XResQueryClients(d, &count, &listed)) XFree(listed);
    return count;
  };
  const int clientsBefore = clients();
  {
    X11WindowCapturer capturer(1.0, display_->name());
    ASSERT_TRUE(capturer.redirecting());
    const Window root = DefaultRootWindow(d);
    // The capturer's connection is opened, and hears the root, before the
    // windows below are made.
    const Window opener = overrideRedirectWindow(d, root, Rect(1000, 40, 60, 40), 0x101010);
    XSync(d, False);
    WindowInfo openerInfo;
    openerInfo.windowID = std::uint32_t(opener);
    ASSERT_TRUE(capturer.snapshot(openerInfo).has_value());
    constexpr std::uint32_t blue = 0x2050A0, green = 0x30A050;
    const Seen large{240, 160, blue}, small{200, 120, green};
    DisplayHandle resizing = display_->connect();
    ASSERT_TRUE(resizing);
    int shown = 0;
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(round);
      const Window window = overrideRedirectWindow(d, root, Rect(60, 560, large.width, large.height), large.colour);
      XSync(d, False);
      std::atomic<bool> stop{false};
      std::jthread resizer([&] {
        Display* r = resizing.get();
        for (bool toSmall = true; !stop.load(); toSmall = !toSmall) {
          const Seen& next = toSmall ? small : large;
          XGrabServer(r);
          XResizeWindow(r, window, unsigned(next.width), unsigned(next.height));
          XSetWindowBackground(r, window, next.colour);
          XClearWindow(r, window);
          XUngrabServer(r);
          XSync(r, False);
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
      WindowInfo info;
      info.windowID = std::uint32_t(window);
      info.frame = Rect(60, 560, large.width, large.height);
      auto shot = capturer.snapshot(info);
      stop = true;
      resizer.join();
      if (shot) {
        ASSERT_TRUE(shot->handle.pixelRows());
        const PixelRows rows = *shot->handle.pixelRows();
        const auto p = rows.rgba(100, 60);
        const Seen got{rows.width, rows.height, std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]};
        EXPECT_TRUE(got == large || got == small) << ::testing::PrintToString(got);
        ++shown;
      } else {
        EXPECT_TRUE(std::holds_alternative<CaptureError::CaptureFailed>(shot.error().value)) << shot.error().message();
      }
      XDestroyWindow(d, window);
      XSync(d, False);
    }
    // A capture that only ever failed would show nothing either.
    EXPECT_GE(shown, 5);
    XDestroyWindow(d, opener);
    XSync(d, False);
  }
  // The capturer's connections and the resizing one are closed before the
  // next test counts the server's clients.
  EXPECT_TRUE(test::waitUntil(d, 2s, [&] { return clients() == clientsBefore; })) << clients();
}

// A window's first capture from its pixmap, when its connection heard the
// window made and a change to it came while the watch rests: the events
// the capture reads to find the window are applied only while the server
// answers, so where and how large they last said the frame is may be older
// than the news read with them. The capture shows the window as it is now.
TEST_F(CaptureTest, AWindowChangedWhileTheWatchRestsIsReadFirstAsItIsNow) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  const Window waker = overrideRedirectWindow(d, root, Rect(1000, 40, 60, 40), 0x101010);
  XSync(d, False);
  WindowInfo wakerInfo;
  wakerInfo.windowID = std::uint32_t(waker);
  constexpr std::uint32_t blue = 0x2050A0, green = 0x30A050;
  struct Row {
    const char* name;
    Rect to;  // where and how large the window is made by the change
    Seen expected;
  };
  const Row rows[] = {
      {"made larger", Rect(60, 560, 320, 200), {320, 200, green}},
      {"made smaller", Rect(60, 560, 200, 120), {200, 120, green}},
      {"moved and made larger", Rect(90, 520, 300, 180), {300, 180, green}},
      {"moved only", Rect(120, 580, 240, 160), {240, 160, green}},
  };
  int wakerX = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rect made(60, 560, 240, 160);
    const Window window = overrideRedirectWindow(d, root, made, blue);
    XSync(d, False);
    // The watch reads of the window; a capture of another takes in the
    // connection's events, so it knows where the window was made and how large.
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(capturer.snapshot(wakerInfo).has_value());
    // The watch reads a move of the waker and rests; the change comes
    // before it reads again.
    wakerX += 5;
    XMoveWindow(d, waker, wakerX, 40);
    XSync(d, False);
    std::this_thread::sleep_for(20ms);
    XMoveResizeWindow(d, window, int(row.to.origin.x), int(row.to.origin.y), unsigned(row.to.width()),
                      unsigned(row.to.height()));
    XSetWindowBackground(d, window, green);
    XClearWindow(d, window);
    XSync(d, False);
    // Listed where it was made, as a list read before the change has it.
    WindowInfo info;
    info.windowID = std::uint32_t(window);
    info.frame = made;
    auto shot = capturer.snapshot(info);
    ASSERT_TRUE(shot.has_value()) << shot.error().message();
    ASSERT_TRUE(shot->handle.pixelRows());
    const PixelRows pixels = *shot->handle.pixelRows();
    const auto p = pixels.rgba(100, 60);
    EXPECT_EQ((Seen{pixels.width, pixels.height, std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]}),
              row.expected);
    XDestroyWindow(d, window);
    XSync(d, False);
  }
  XDestroyWindow(d, waker);
  XSync(d, False);
}

// A capture as the screen shows it: the size, the colour at (150, 80), the
// coverage in thousandths and the client's part.
struct Shown {
  int width = 0, height = 0;
  std::uint32_t colour = 0;
  long coverage = 0;
  std::optional<CapturedImage::Region> content;
};
bool operator==(const Shown& a, const Shown& b) {
  const auto region = [](const std::optional<CapturedImage::Region>& r) {
    return r ? std::tuple(true, r->x, r->y, r->width, r->height) : std::tuple(false, 0, 0, 0, 0);
  };
  return a.width == b.width && a.height == b.height && a.colour == b.colour && a.coverage == b.coverage &&
         region(a.content) == region(b.content);
}
void PrintTo(const Shown& shown, std::ostream* os) {
  *os << shown.width << " × " << shown.height << " #" << std::hex << shown.colour << std::dec << " coverage "
      << shown.coverage << "‰";
  if (shown.content) {
    *os << " client " << shown.content->x << "," << shown.content->y << " " << shown.content->width << " × "
        << shown.content->height;
  }
}

// Read as the screen shows it, a window is cut from the root with what the
// capture connection's own events tell of the windows above it, its frame
// and its client: the capture right after each change shows it, though no
// window is asked about again.
TEST_F(CaptureTest, AWindowReadAsShownRightAfterAChangeShowsWhatLiesAboveItNow) {
  X11WindowCapturer capturer(1.0, display_->name(), {}, X11WindowCapturer::CoveredWindows::asShown);
  ASSERT_FALSE(capturer.redirecting());
  Display* d = x();
  const Window root = DefaultRootWindow(d);
  const Window frame = overrideRedirectWindow(d, root, Rect(60, 560, 240, 160), 0x2050A0);
  const Window client = overrideRedirectWindow(d, frame, Rect(10, 10, 80, 60), 0xC0C0C0);
  XSync(d, False);
  WindowInfo info;
  info.windowID = std::uint32_t(client);
  const auto shown = [&]() -> std::optional<Shown> {
    auto shot = capturer.snapshot(info);
    if (!shot || !shot->handle.pixelRows()) return std::nullopt;
    const PixelRows rows = *shot->handle.pixelRows();
    const auto p = rows.rgba(150, 80);
    return Shown{rows.width, rows.height, std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2],
                 std::lround(shot->coverage * 1000), shot->content};
  };
  constexpr std::uint32_t blue = 0x2050A0, grey = 0x808080;
  const CapturedImage::Region clientPart{10, 10, 80, 60};
  ASSERT_EQ(shown(), (Shown{240, 160, blue, 1000, clientPart}));
  // Time for the watch to hear of the frame: the captures from here on take
  // its placement.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(shown(), (Shown{240, 160, blue, 1000, clientPart}));

  // The window above covers 80 × 60 of the frame, over (150, 80).
  Window above = 0;
  const auto placeAbove = [&] { XMoveWindow(d, above, 60 + 130, 560 + 60); };
  struct Step {
    const char* name;
    std::function<void()> change;
    Shown expected;
  };
  const Step steps[] = {
      {"created over it", [&] { above = overrideRedirectWindow(d, root, Rect(190, 620, 80, 60), 0x30A050); },
       {240, 160, grey, 875, clientPart}},
      {"moved off it", [&] { XMoveWindow(d, above, 600, 560); }, {240, 160, blue, 1000, clientPart}},
      {"moved back", placeAbove, {240, 160, grey, 875, clientPart}},
      {"lowered below it", [&] { XLowerWindow(d, above); }, {240, 160, blue, 1000, clientPart}},
      {"raised over it", [&] { XRaiseWindow(d, above); }, {240, 160, grey, 875, clientPart}},
      {"unmapped", [&] { XUnmapWindow(d, above); }, {240, 160, blue, 1000, clientPart}},
      {"mapped again", [&] { XMapWindow(d, above); }, {240, 160, grey, 875, clientPart}},
      // Not its old size, and what lies above it counted against the new one.
      {"the frame resized", [&] { XResizeWindow(d, frame, 200, 120); }, {200, 120, grey, 825, clientPart}},
      {"the frame moved", [&] { XMoveWindow(d, frame, 90, 580); }, {200, 120, grey, 800, clientPart}},
      {"the client moved in its frame", [&] { XMoveWindow(d, client, 20, 30); },
       {200, 120, grey, 800, CapturedImage::Region{20, 30, 80, 60}}},
      {"destroyed", [&] { XDestroyWindow(d, above); }, {200, 120, blue, 1000, CapturedImage::Region{20, 30, 80, 60}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    XSync(d, False);
    EXPECT_EQ(shown(), step.expected);
    // And again once everything has been heard of.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shown(), step.expected);
  }

  // The client unmapped in its frame shows nothing of it.
  XUnmapWindow(d, client);
  XSync(d, False);
  auto unmapped = capturer.snapshot(info);
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error(), CaptureError::uncapturable(info));
  XDestroyWindow(d, frame);
  XSync(d, False);
}

// A window's pixmap goes with the redirection that made it, which no event
// on the window tells: a manager come and gone leaves the window with
// another pixmap, drawn anew.
TEST_F(CaptureTest, AWindowReadAgainAfterTheRedirectionChangedHandsShowsItsPixelsOfNow) {
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  Display* d = x();
  const Window window = overrideRedirectWindow(d, DefaultRootWindow(d), Rect(60, 560, 240, 160), 0x2050A0);
  XSync(d, False);
  WindowInfo info;
  info.windowID = std::uint32_t(window);
  const auto colour = [&]() -> std::optional<std::array<std::uint8_t, 4>> {
    auto shot = capturer.snapshot(info);
    if (!shot || !shot->handle.pixelRows()) return std::nullopt;
    return shot->handle.pixelRows()->rgba(100, 60);
  };
  const std::array<std::uint8_t, 4> blue{0x20, 0x50, 0xA0, 0xFF}, green{0x30, 0xA0, 0x50, 0xFF};
  EXPECT_EQ(colour(), blue);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(colour(), blue);

  auto compositor = ChildProcess::start({"xcompmgr"}, {{"DISPLAY", display_->name()}});
  ASSERT_TRUE(compositor) << compositor.error();
  ASSERT_TRUE(test::waitUntil(d, 5s, [&] { return !capturer.redirecting(); }));
  EXPECT_EQ(colour(), blue);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(colour(), blue);
  compositor->stop();
  ASSERT_TRUE(test::waitUntil(d, 5s, [&] { return capturer.redirecting(); }));
  XSetWindowBackground(d, window, 0x30A050);
  XClearWindow(d, window);
  XSync(d, False);
  EXPECT_EQ(colour(), green);
  XDestroyWindow(d, window);
  XSync(d, False);
}

// A pixmap kept of a window holds the server's memory for it: once the
// window is gone, it is let go as soon as the watch hears of it, not at the
// next capture on the connection that kept it. Whether the first read was
// made where the window list put the window (in the write of the questions,
// from the pixmap then kept), or made again after that guess was wrong, no
// other name of the pixmap is left behind.
TEST_F(CaptureTest, APixmapKeptOfAWindowGoneIsLetGoWithoutAnotherCapture) {
  Display* d = x();
  const auto clients = [&] {
    std::set<XID> bases;
    int count = 0;
    XResClient* listed = nullptr;
    if (XResQueryClients(d, &count, &listed)) {
      for (int i = 0; i < count; ++i) bases.insert(listed[i].resource_base);
      XFree(listed);
    }
    return bases;
  };
  const std::set<XID> before = clients();
  X11WindowCapturer capturer(1.0, display_->name());
  ASSERT_TRUE(capturer.redirecting());
  const Rect where(60, 100, 800, 600);
  struct Row {
    const char* name;
    Rect listedAt;  // where the list of windows says the window is
  };
  const Row rows[] = {
      {"not listed", Rect()},
      {"listed where it is", where},
      {"listed at another size", Rect(60, 100, 640, 480)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Window window = overrideRedirectWindow(d, DefaultRootWindow(d), where, 0x2050A0);
    XSync(d, False);
    WindowInfo info;
    info.windowID = std::uint32_t(window);
    info.frame = row.listedAt;
    {
      auto shot = capturer.snapshot(info);
      ASSERT_TRUE(shot);
      ASSERT_TRUE(shot->handle.pixelRows());
      EXPECT_EQ(shot->handle.pixelRows()->width, 800);
      EXPECT_EQ(shot->handle.pixelRows()->height, 600);
    }
    // The capturer's connections: those that came with it.
    std::vector<XID> ours;
    for (XID base : clients()) {
      if (!before.contains(base)) ours.push_back(base);
    }
    ASSERT_FALSE(ours.empty());
    const auto pixmapBytes = [&] {
      unsigned long total = 0;
      for (XID base : ours) {
        unsigned long bytes = 0;
        if (XResQueryClientPixmapBytes(d, base, &bytes)) total += bytes;
      }
      return total;
    };
    // The server counts a pixmap's bytes shared among those who hold it: half
    // to the window and half to the name kept of it, and all of them to the
    // names once the window is gone.
    constexpr unsigned long windowBytes = 800ul * 600 * 4;
    // The name kept goes out with the connection's next write, which the
    // next capture makes: that one reads the pixmap kept, and keeps it.
    ASSERT_TRUE(capturer.snapshot(info));
    EXPECT_TRUE(test::waitUntil(d, 2s, [&] { return pixmapBytes() >= windowBytes / 2; }))
        << "the window's pixmap is kept: " << pixmapBytes();
    XDestroyWindow(d, window);
    XSync(d, False);
    EXPECT_TRUE(test::waitUntil(d, 2s, [&] { return pixmapBytes() < windowBytes / 2; })) << pixmapBytes();
  }
}

TEST_F(CaptureTest, UnmappedGoneAndDeniedWindowsGiveTheirErrors) {
  auto iconic = xterm("iconic capture", {"ICONIC"}, 700, 100);
  auto doomed = xterm("doomed capture", {"DOOMED"}, 700, 400);
  ASSERT_TRUE(iconic && doomed);
  EwmhWindowEnumerator enumerator(display_->name());
  auto iconicInfo = listed(enumerator, iconic->window());
  auto doomedInfo = listed(enumerator, doomed->window());
  ASSERT_TRUE(iconicInfo && doomedInfo);
  X11WindowCapturer capturer(0.5, display_->name());
  // The content list is fetched while both exist, then one is destroyed.
  ASSERT_TRUE(capturer.snapshot(*doomedInfo));
  iconify(iconic->window());
  XKillClient(x(), doomed->window());
  XSync(x(), False);
  ASSERT_TRUE(test::waitUntil(x(), 3s, [&] {
    XWindowAttributes attributes{};
    return !XGetWindowAttributes(x(), doomed->window(), &attributes);
  }));

  auto unmapped = capturer.snapshot(*iconicInfo);
  ASSERT_FALSE(unmapped);
  EXPECT_EQ(unmapped.error(), CaptureError::uncapturable(*iconicInfo));
  auto gone = capturer.snapshot(*doomedInfo);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CaptureError::windowDisappeared(doomedInfo->windowID));

  // Without a display the Screen Recording check fails first.
  X11WindowCapturer nowhere(0.5, ":29999.7");
  auto denied = nowhere.snapshot(*iconicInfo);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), CaptureError::screenRecordingDenied());
}

}  // namespace
}  // namespace orvane
