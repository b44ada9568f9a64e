// Our own windows stay out of what window search and the screen inventory
// capture: live on Xvfb + openbox, a terminal with a known line under the
// query panel and under the inventory panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "OrvaneApp/Backend/QtOwnWindowsHider.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XtermWindow.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLine = "Dear Margaret, birthday card coming now.";

// Runs `job` on a thread of its own while the main thread serves Qt, as the
// capturing threads do in the app.
bool offMainThread(const std::function<void()>& job, std::chrono::milliseconds timeout = 20s) {
  std::atomic<bool> done{false};
  std::jthread worker([&] {
    job();
    done = true;
  });
  return test::waitForQt([&] { return done.load(); }, timeout);
}

bool holdsLine(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find(kLine) != std::string::npos; });
}

std::vector<std::string> recognise(const CapturedImage& image) {
  static TesseractTextRecognizer recognizer;
  return recognizer.recognizeText(image);
}

// Types one letter key, pressed and released.
void typeLetter(Display* display, char letter) {
  test::xtest::key(display, XK_a + (letter - 'a'), true);
  test::xtest::key(display, XK_a + (letter - 'a'), false);
}

// The class of the widget with Qt's keyboard focus, for failure messages.
std::string focusedClass() {
  QWidget* focused = QApplication::focusWidget();
  return focused ? focused->metaObject()->className() : "no widget";
}

WindowInfo windowInfo(Window window) {
  WindowInfo info;
  info.windowID = static_cast<std::uint32_t>(window);
  info.appName = "XTerm";
  return info;
}

// A terminal whose known line sits under where `panel` is, the panel on top.
class OwnWindowsHiderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    x_ = test::qtTestDisplay()->connect();
    ASSERT_TRUE(x_);
  }

  // Starts the terminal with its second line at `panelFrame`'s vertical middle.
  void terminalUnder(const QRect& panelFrame) {
    test::XtermWindow::Options options;
    options.title = "letters";
    options.lines = {"Notes for Saturday", kLine, "Bring the blue envelope."};
    options.columns = 48;
    options.rows = 5;
    options.fontSize = 14;
    options.x = std::max(0, panelFrame.center().x() - 260);
    options.y = std::max(0, panelFrame.center().y() - 60);
    auto terminal = test::XtermWindow::start(x_.get(), test::qtTestDisplay()->name(), options);
    ASSERT_TRUE(terminal) << terminal.error();
    terminal_ = std::move(*terminal);
    // The terminal draws its text a moment after it maps.
    X11WindowCapturer capturer(1.0, test::qtTestDisplay()->name());
    ASSERT_TRUE(test::waitForQt([&] {
      auto image = capturer.snapshot(windowInfo(terminal_->window()));
      return image && holdsLine(recognise(*image));
    }, 20s)) << "the terminal never showed its line";
  }

  DisplayHandle x_;
  std::unique_ptr<test::XtermWindow> terminal_;
};

TEST_F(OwnWindowsHiderTest, QueryPanelIsHiddenForTheCaptureAndComesBack) {
  WindowSearchInputPanel input;
  input.show("Search Windows", "e.g. github data processing", "", "Search", [](std::optional<std::string>) {});
  QDialog* panel = input.window();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::waitForQt([&] { return panel->isVisible() && panel->frameGeometry().width() > 1; }));
  const QRect where = panel->frameGeometry();
  panel->hide();
  ASSERT_NO_FATAL_FAILURE(terminalUnder(where));
  panel->show();
  panel->raise();
  panel->activateWindow();
  ASSERT_TRUE(test::waitForQt([&] { return panel->isActiveWindow(); }));

  // Read as the screen shows it: covered windows are otherwise read from
  // their own pixmaps, where no panel of ours can stand in for them.
  X11WindowCapturer capturer(1.0, test::qtTestDisplay()->name(), {}, X11WindowCapturer::CoveredWindows::asShown);
  const WindowInfo terminal = windowInfo(terminal_->window());
  // Without hiding, the panel's pixels stand in for part of the line (once the
  // panel has drawn itself: on a busy machine that comes after it is active).
  bool covered = false;
  test::waitForQt([&] {
    std::optional<CapturedImage> image;
    offMainThread([&] {
      if (auto snapshot = capturer.snapshot(terminal)) image = *snapshot;
    });
    covered = image && !holdsLine(recognise(*image));
    return covered;
  }, 10s);
  ASSERT_TRUE(covered) << "the panel does not cover the line; the test shows nothing";

  QtOwnWindowsHider hider;
  std::optional<CapturedImage> clear;
  double hideMs = 0, showMs = 0;
  ASSERT_TRUE(offMainThread([&] {
    auto start = Clock::now();
    hider.hide();
    hideMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (auto image = capturer.snapshot(terminal)) clear = *image;
    start = Clock::now();
    hider.show();
    showMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }));
  ASSERT_TRUE(clear);
  EXPECT_TRUE(holdsLine(recognise(*clear)));
  std::printf("hide %.1f ms, show %.1f ms\n", hideMs, showMs);
  RecordProperty("hideMs", std::to_string(hideMs));
  RecordProperty("showMs", std::to_string(showMs));

  // The panel is back, and it has the keyboard again.
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(test::waitForQt([&] { return panel->isActiveWindow(); }));
  Window focus = 0;
  int revert = 0;
  EXPECT_TRUE(test::waitForQt([&] {
    XGetInputFocus(x_.get(), &focus, &revert);
    return focus == static_cast<Window>(panel->winId());
  }));
  // A key typed now lands in the query field.
  auto* field = panel->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(test::waitForQt([&] { return field->hasFocus(); })) << focusedClass();
  typeLetter(x_.get(), 'z');
  EXPECT_TRUE(test::waitForQt([&] { return field->text() == "z"; })) << field->text().toStdString();

  // Capture after capture, a key typed the moment the panel is back (the
  // keyboard is given back only once the panel has it) still lands in the
  // field.
  std::string typed = "z";
  for (char letter : std::string("quarterly")) {
    ASSERT_TRUE(offMainThread([&] {
      hider.hide();
      hider.show();
      typeLetter(x_.get(), letter);
    }));
    typed += letter;
    EXPECT_TRUE(test::waitForQt([&] { return field->text().toStdString() == typed; }))
        << "after " << typed << ": " << field->text().toStdString() << ", focus on " << focusedClass();
  }
  panel->hide();
}

// The hot key opens the panel and window search captures at once: the panel
// goes off the screen while Qt is still taking in that it is active (its own
// activation request and the focus come back after the panel was hidden).
// Once back, the panel is the active window with the query field focused, and
// what is typed lands there, not on a button.
TEST_F(OwnWindowsHiderTest, QueryPanelOpenedAsACaptureStartsKeepsItsFieldFocused) {
  QtOwnWindowsHider hider;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WindowSearchInputPanel input;
    input.show("Search Windows", "e.g. github data processing", "", "Search", [](std::optional<std::string>) {});
    QDialog* panel = input.window();
    QLineEdit* field = input.field();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(offMainThread([&] {
      hider.hide();
      hider.show();
    }));
    ASSERT_TRUE(test::waitForQt([&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(x_.get(), &focus, &revert);
      return focus == static_cast<Window>(panel->winId());
    })) << "the panel never got the keyboard back";
    EXPECT_TRUE(test::waitForQt([&] { return panel->isActiveWindow(); }, 2s)) << "the panel has the keyboard, but Qt does not know";
    EXPECT_TRUE(test::waitForQt([&] { return field->hasFocus(); }, 1s)) << focusedClass();
    typeLetter(x_.get(), 'q');
    EXPECT_TRUE(test::waitForQt([&] { return field->text() == "q"; }, 2s))
        << field->text().toStdString() << ", focus on " << focusedClass();
  }
}

TEST_F(OwnWindowsHiderTest, InventoryPanelStaysOutOfTheDisplayCapture) {
  ScreenInventoryPanel inventory;
  inventory.showLoading("Building screen inventory...");
  QWidget* panel = inventory.window();
  ASSERT_TRUE(test::waitForQt([&] { return panel->isVisible() && panel->frameGeometry().width() > 1; }));
  const QRect where = panel->frameGeometry();
  inventory.hide();
  ASSERT_NO_FATAL_FAILURE(terminalUnder(where));
  inventory.showLoading("Building screen inventory...");
  ASSERT_TRUE(test::waitForQt([&] { return panel->isVisible(); }));

  // What the inventory crops as the thumbnail of the terminal: its frame in
  // the display capture.
  auto terminalCrop = [&](const AgentObservation& observation) -> std::optional<CapturedImage> {
    XWindowAttributes attributes;
    Window child = 0;
    int rootX = 0, rootY = 0;
    if (!XGetWindowAttributes(x_.get(), terminal_->window(), &attributes)) return std::nullopt;
    XTranslateCoordinates(x_.get(), terminal_->window(), DefaultRootWindow(x_.get()), 0, 0, &rootX, &rootY, &child);
    LibpngImageCodec codec;
    auto screen = codec.decode(*observation.imageData);
    if (!screen) return std::nullopt;
    const double s = observation.scaleFactor;
    RGBAImage crop;
    crop.width = int(attributes.width * s);
    crop.height = int(attributes.height * s);
    crop.pixels.resize(std::size_t(crop.width) * crop.height * 4);
    for (int y = 0; y < crop.height; ++y) {
      const int sy = std::min(screen->height - 1, int(rootY * s) + y);
      const int sx = std::min(screen->width - crop.width, int(rootX * s));
      std::copy_n(&screen->pixels[screen->offset(sx, sy)], std::size_t(crop.width) * 4, &crop.pixels[crop.offset(0, y)]);
    }
    CapturedImage image;
    image.handle = CapturedImage::ImageHandle::png(*codec.encode(crop));
    return image;
  };

  QtOwnWindowsHider hider;
  std::vector<AgentObservation> observations;
  ASSERT_TRUE(offMainThread([&] {
    OwnWindowsHidden hidden(&hider);
    observations = X11DisplayObserver(1.0, {}, test::qtTestDisplay()->name()).observeDisplays();
  }));
  ASSERT_FALSE(observations.empty());
  ASSERT_TRUE(observations[0].imageData);
  const auto crop = terminalCrop(observations[0]);
  ASSERT_TRUE(crop);
  EXPECT_TRUE(holdsLine(recognise(*crop)));
  EXPECT_TRUE(panel->isVisible());
  inventory.hide();
}

}  // namespace
}  // namespace orvane
