// The panel's window and views under Xvfb and openbox, read through the
// widgets and driven with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelViews.h"
#include "tests/OrvaneApp/ScreenInventory/InventoryFixtures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/QtTestApplication.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Loading = ScreenInventoryLoadingView;

// Checks the loading view, the preview and the whole panel by reading their widgets and sending
// them real clicks and X events. A manual clock supplies the time that elapsed texts are computed
// from, while Qt's own timers still run in real time, so tests advance the clock and then wait for
// a redraw. The panel tests feed in loading, progress, status or a snapshot and look at which
// content, texts and buttons result. For window placement, a second X connection asks the server
// where the window really is, next to what Qt believes.
std::string text(const QLabel* label) { return label->text().toStdString(); }

// Shown means shown on screen: the widget and all its parents.
bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()) && widget->window()->isVisible(); }

// With ORVANE_SCREENSHOT_DIR set, the test screen goes to a PNG there.
void saveScreenshot(const char* name) {
  const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  // Lets pending paint events run first, so the picture shows the state just set. Window 0 below
  // stands for the whole screen.
  QApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/" + name);
}

// Where the X server has the window's client area, in root coordinates.
QPoint serverPosition(Display* dpy, const QWidget* window) {
  // Waits until the server has handled earlier requests on this connection, such as a move. False
  // keeps queued events.
  XSync(dpy, False);
  int x = 0, y = 0;
  ::Window child = 0;
  // Translates the client area's own origin, so the result compares with geometry().topLeft() and
  // not with the frame's corner.
  XTranslateCoordinates(dpy, ::Window(window->winId()), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y};
}

class PanelTest : public ::testing::Test {
 protected:
  // A QApplication has to exist before a widget is made.
  void SetUp() override { ASSERT_TRUE(test::qtTestApplication()); }

  // Waits until the window is mapped and painted.
  bool waitShown(ScreenInventoryPanel& panel) {
    // isVisible() turns true before the server has mapped anything, so exposure is needed too. It
    // is tested first because windowHandle() can be null until the window has been created.
    return test::waitForQt([&] { return panel.isVisible() && panel.window()->windowHandle()->isExposed(); }, 5s);
  }

  // Moves just when a test advances it, so an elapsed text cannot drift while a test waits.
  test::ManualClock clock;
};

// --- The loading view ---

TEST(ScreenInventoryLoadingView, StepTextNamesTheStepUnderWayAndNeverPassesTheTotal) {
  struct Case {
    int completed, total;
    std::string step;
  };
  // The step under way is completed + 1, capped at the total: 3 of 5 gives step 4, while 5 and 7
  // both give step 5. A total of 0 means an unknown length and gives no text.
  const Case cases[] = {{0, 5, "Step 1 of 5"}, {3, 5, "Step 4 of 5"}, {5, 5, "Step 5 of 5"},
                        {7, 5, "Step 5 of 5"}, {0, 1, "Step 1 of 1"}, {2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(Loading::stepText(ScreenInventoryProgress("t", "d", c.completed, c.total)), c.step);
  }
  EXPECT_EQ(Loading::stepText(std::nullopt), "");
}

TEST(ScreenInventoryLoadingView, ElapsedTextCountsWholeSecondsAndNeverGoesBelowZero) {
  const Clock::WallTime now = Clock::WallTime{} + 1000h;
  EXPECT_EQ(Loading::elapsedText(std::nullopt, now), "0s");
  EXPECT_EQ(Loading::elapsedText(now, now), "0s");
  // 75.9 seconds show as 75, because a part of a second is dropped and not rounded.
  EXPECT_EQ(Loading::elapsedText(now - 75s - 900ms, now), "75s");
  EXPECT_EQ(Loading::elapsedText(now + 10s, now), "0s");
  // Long times stay in seconds and are not split into hours: 3 * 3600 = 10800.
  EXPECT_EQ(Loading::elapsedText(now - 3h, now), "10800s");
}

TEST_F(PanelTest, TheLoadingViewShowsTheBarStepAndItemCountOfEachProgress) {
  struct Case {
    const char* name;
    std::optional<ScreenInventoryProgress> progress;
    bool bar;
    int barValue;  // of 1000
    std::string step;
    std::string items;  // empty: hidden
    std::string title, detail;
  };
  // The bar runs to 1000, so 3 of 5 gives 600, and 7 of 5 is held at 1000. An empty detail falls
  // back to "Working.". A missing item count hides its label, whereas a count of 0 is shown.
  const Case cases[] = {
      {"no progress", std::nullopt, false, 0, "", "", "Building screen inventory", "Working."},
      {"0 of 5", ScreenInventoryProgress("Scanning", "Display 1", 0, 5), true, 0, "Step 1 of 5", "", "Scanning",
       "Display 1"},
      {"3 of 5", ScreenInventoryProgress("Scanning", "Display 2", 3, 5, 1), true, 600, "Step 4 of 5", "1 item so far",
       "Scanning", "Display 2"},
      {"5 of 5", ScreenInventoryProgress("Merging", "", 5, 5, 0), true, 1000, "Step 5 of 5", "0 items so far",
       "Merging", "Working."},
      {"7 of 5", ScreenInventoryProgress("Merging", "late", 7, 5, 42), true, 1000, "Step 5 of 5", "42 items so far",
       "Merging", "late"},
      {"unknown total", ScreenInventoryProgress("Starting", "Starting.", 0, 0), false, 0, "", "", "Starting",
       "Starting."},
  };
  // One view serves all the cases, so a state must also undo the one before it: the last case has
  // to hide the bar that "7 of 5" left showing.
  Loading view(clock);
  view.resize(600, 300);
  // shown() also asks whether the window is visible, so without this each of its answers would be
  // false.
  view.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.setState(c.progress, clock.wallNow());
    EXPECT_EQ(text(view.titleLabel()), c.title);
    EXPECT_EQ(text(view.detailLabel()), c.detail);
    EXPECT_EQ(shown(view.bar()), c.bar);
    EXPECT_EQ(shown(view.stepLabel()), c.bar);
    EXPECT_EQ(shown(view.waitingLabel()), !c.bar);
    EXPECT_EQ(text(view.waitingLabel()), "Waiting for the next inventory stage...");
    // The bar's value and the step text are compared just when they are on screen. The waiting
    // label takes their place otherwise.
    if (c.bar) {
      EXPECT_EQ(view.bar()->value(), c.barValue);
      EXPECT_EQ(text(view.stepLabel()), c.step);
    }
    EXPECT_EQ(shown(view.itemCountLabel()), !c.items.empty());
    if (!c.items.empty()) {
      EXPECT_EQ(text(view.itemCountLabel()), c.items);
    }
    EXPECT_EQ(text(view.elapsedLabel()), "Elapsed 0s");
  }
}

TEST_F(PanelTest, TheElapsedTimeTicksOnceASecondWhileTheLoadingViewIsShown) {
  Loading view(clock);
  // A start after the present must read as 0s and not as a negative time.
  view.setState(std::nullopt, clock.wallNow() + 30s);  // a start in the future
  view.show();
  ASSERT_TRUE(test::waitForQt([&] { return view.isVisible(); }));
  EXPECT_TRUE(view.isTicking());
  EXPECT_EQ(text(view.elapsedLabel()), "Elapsed 0s");

  // Restarts at the present moment, so the 75s advanced next are exactly the elapsed time
  // expected.
  view.setState(std::nullopt, clock.wallNow());
  clock.advance(75s);
  // Nothing redraws it but its own tick.
  EXPECT_TRUE(test::waitForQt([&] { return text(view.elapsedLabel()) == "Elapsed 75s"; }, 3s))
      << text(view.elapsedLabel());
  // A second change shows that the timer repeats. The 3s limit leaves room for a one-second tick
  // to arrive late.
  clock.advance(1s);
  EXPECT_TRUE(test::waitForQt([&] { return text(view.elapsedLabel()) == "Elapsed 76s"; }, 3s));

  view.hide();
  // Checked straight after hide() without running the event loop, so the timer must stop as part
  // of hiding.
  EXPECT_FALSE(view.isTicking());
}

// --- The panel and its views ---

TEST_F(PanelTest, TheWindowIsAToolWindowOfItsSizeTitledScreenInventoryBuiltOnFirstUse) {
  ScreenInventoryPanel panel(clock);
  // Constructing the panel creates no window, and neither does hiding it. The first call with
  // something to show builds it.
  EXPECT_FALSE(panel.isWindowBuilt());
  panel.hide();  // before any window: nothing
  EXPECT_FALSE(panel.isWindowBuilt());

  panel.showLoading("Building screen inventory...");
  ASSERT_TRUE(waitShown(panel));
  QWidget* window = panel.window();
  EXPECT_EQ(window->windowTitle(), "Screen Inventory");
  EXPECT_EQ(window->windowType(), Qt::Tool);
  // 980 by 640 is the opening size. The minimum below it lets the user shrink the window but not
  // past 860 by 560.
  EXPECT_EQ(window->size(), QSize(980, 640));
  EXPECT_EQ(window->minimumSize(), QSize(860, 560));
  EXPECT_EQ(text(panel.view()->titleLabel()), "Screen Inventory");
  EXPECT_EQ(panel.view()->refreshButton()->text(), "Refresh");
}

TEST_F(PanelTest, WhileBuildingTheLoadingViewShowsWithASpinningStatusLine) {
  ScreenInventoryPanel panel(clock);
  panel.showLoading("Building screen inventory...");
  ASSERT_TRUE(waitShown(panel));
  ScreenInventoryPanelView* view = panel.view();
  Loading* loading = view->loadingView();
  EXPECT_EQ(view->currentContent(), loading);
  EXPECT_EQ(text(view->subtitleLabel()), "Building screen inventory...");
  EXPECT_EQ(text(loading->titleLabel()), "Building screen inventory...");
  EXPECT_EQ(text(loading->detailLabel()), "Starting.");
  // beginLoading reports a total of 0, so there is no fraction to draw and the waiting text stands
  // in for the bar.
  EXPECT_FALSE(shown(loading->bar()));
  EXPECT_TRUE(shown(loading->waitingLabel()));
  EXPECT_EQ(text(loading->elapsedLabel()), "Elapsed 0s");
  // This disabled button is what prevents a second build, since the model passes on each refresh()
  // call whatever its state.
  EXPECT_FALSE(view->refreshButton()->isEnabled());
  EXPECT_TRUE(shown(view->statusLine()));
  EXPECT_TRUE(shown(view->statusSpinner()));
  EXPECT_EQ(text(view->statusLabel()), "Building screen inventory...");
  saveScreenshot("inventory-panel-loading-start.png");

  panel.showProgress(ScreenInventoryProgress("Scanning displays", "Display 1 of 2: 14 elements", 2, 5, 14));
  // The start was set by showLoading and survives the progress step, so the 12s count from there.
  clock.advance(12s);
  ASSERT_TRUE(test::waitForQt([&] { return text(loading->elapsedLabel()) == "Elapsed 12s"; }, 3s));
  // The step's title goes to the subtitle and its detail to the status line. With 2 of 5 done the
  // step is 3 and the bar stands at 2 * 1000 / 5 = 400.
  EXPECT_EQ(text(view->subtitleLabel()), "Scanning displays");
  EXPECT_EQ(text(loading->stepLabel()), "Step 3 of 5");
  EXPECT_EQ(loading->bar()->value(), 400);
  EXPECT_EQ(text(loading->itemCountLabel()), "14 items so far");
  EXPECT_EQ(text(view->statusLabel()), "Display 1 of 2: 14 elements");
  saveScreenshot("inventory-panel-loading.png");

  panel.show(test::inventorySnapshot(3, 1));
  EXPECT_EQ(view->currentContent(), view->list());
  // Swapping in the list hides the loading view, and that stops its timer.
  EXPECT_FALSE(loading->isTicking());
}

TEST_F(PanelTest, ASnapshotListsItsRowsWithTextsBadgesAndButtons) {
  ScreenInventoryPanel panel(clock);
  // An area starting at x = -1440 makes a desktop position differ from a position shown: the point
  // 1512.7 set below is displayed as 2952.
  ScreenInventorySnapshot snapshot = test::inventorySnapshot(40, 2, Rect(-1440, 0, 4400, 1440));
  snapshot.items[0].desktopPoint = {1512.7, 40.2};
  snapshot.items[0].desktopBox = Rect(-1340, 50, 40, 20);
  snapshot.items[0].label = "Save";
  snapshot.items[0].previewImageData = test::solidPNG(QColor(200, 30, 30));
  panel.show(snapshot);
  ASSERT_TRUE(waitShown(panel));
  ScreenInventoryPanelView* view = panel.view();
  EXPECT_EQ(view->currentContent(), view->list());
  EXPECT_EQ(text(view->subtitleLabel()), "UI Elements - 42 items");
  EXPECT_TRUE(view->refreshButton()->isEnabled());
  // The status line counts per source, 40 + 2 = 42, while the subtitle above names the profile and
  // the total.
  EXPECT_EQ(text(view->statusLabel()), "42 visible item(s)  visual 40 windows 2");
  EXPECT_FALSE(shown(view->statusSpinner()));

  const auto& rows = view->rowViews();
  ASSERT_EQ(rows.size(), 42u);
  const ScreenInventoryRowView* first = rows.front();
  EXPECT_EQ(text(first->numberLabel()), "1");
  EXPECT_EQ(text(first->label()), "Save");
  EXPECT_EQ(text(first->badge()), "Visual");
  // The point's text and the bounds' text share one label, with two spaces between them.
  EXPECT_EQ(text(first->placeLabel()), "screen (2952, 40)  x 100, y 50, w 40, h 20");
  EXPECT_TRUE(first->preview()->showsImage());
  // The windows follow the detected elements in the snapshot, so the last row is number 42 and
  // carries the "Window" badge.
  EXPECT_EQ(text(rows.back()->numberLabel()), "42");
  EXPECT_EQ(text(rows.back()->badge()), "Window");

  // The order of titles is the order of the row's buttons, which the click test below relies on as
  // well.
  const char* titles[] = {"Move", "Click", "Double Click", "Right Click"};
  const char* tips[] = {"Move the pointer to item 42", "Left-click item 42", "Double-click item 42",
                        "Right-click item 42"};
  ASSERT_EQ(rows.back()->buttons().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows.back()->buttons()[i]->text(), titles[i]);
    EXPECT_EQ(rows.back()->buttons()[i]->toolTip(), tips[i]);
    EXPECT_TRUE(rows.back()->buttons()[i]->isEnabled());
  }
  saveScreenshot("inventory-panel-listing.png");
}

TEST_F(PanelTest, TheRowButtonsHandTheirActionToTheOwnerAndAreDisabledWhileAnActionRuns) {
  ScreenInventoryPanel panel(clock);
  std::vector<std::pair<ScreenInventoryCommand, std::size_t>> commands;
  panel.onCommand = [&](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot) {
    // The size is enough to tell that the whole snapshot came along, not just the clicked item.
    commands.emplace_back(command, snapshot.items.size());
  };
  int refreshes = 0;
  panel.onRefresh = [&] { ++refreshes; };
  panel.show(test::inventorySnapshot(3, 1));
  ASSERT_TRUE(waitShown(panel));
  ScreenInventoryPanelView* view = panel.view();
  // Must stay in the order of the row's buttons, because the loop pairs kinds[i] with
  // buttons()[i].
  const ScreenInventoryActionKind kinds[] = {ScreenInventoryActionKind::move, ScreenInventoryActionKind::click,
                                             ScreenInventoryActionKind::doubleClick,
                                             ScreenInventoryActionKind::rightClick};
  // Index 1 is the second row, so the four commands must carry item number 2.
  for (int i = 0; i < 4; ++i) QTest::mouseClick(view->rowViews()[1]->buttons()[i], Qt::LeftButton);
  ASSERT_EQ(commands.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(commands[i].first, (ScreenInventoryCommand{2, kinds[i]}));
    EXPECT_EQ(commands[i].second, 4u);
  }
  QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
  EXPECT_EQ(refreshes, 1);

  // An action under way keeps the list with everything disabled.
  panel.setStatus("Running click item 2. Hiding the panel briefly so the action lands on the screen item.", true);
  EXPECT_EQ(view->currentContent(), view->list());
  EXPECT_FALSE(view->refreshButton()->isEnabled());
  for (const ScreenInventoryRowView* row : view->rowViews()) {
    for (const QPushButton* button : row->buttons()) EXPECT_FALSE(button->isEnabled());
  }
  EXPECT_TRUE(shown(view->statusSpinner()));
  // Clicking disabled buttons must reach nobody, so both counts below are the same as before.
  QTest::mouseClick(view->rowViews()[0]->buttons()[1], Qt::LeftButton);
  QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
  EXPECT_EQ(commands.size(), 4u);
  EXPECT_EQ(refreshes, 1);

  // The list was kept during the action, so ending it just turns the buttons on again and hides
  // the spinner.
  panel.setStatus("Ran click item 2.", false);
  EXPECT_TRUE(view->rowViews()[0]->buttons()[1]->isEnabled());
  EXPECT_FALSE(shown(view->statusSpinner()));
}

TEST_F(PanelTest, AnEmptySnapshotShowsTheNotice) {
  ScreenInventoryPanel panel(clock);
  panel.show(test::inventorySnapshot(0, 0));
  ASSERT_TRUE(waitShown(panel));
  ScreenInventoryPanelView* view = panel.view();
  // A snapshot with no items is not shown as an empty list: the notice replaces it, although
  // subtitle and status still report 0 items.
  EXPECT_EQ(view->currentContent(), view->emptyNotice());
  EXPECT_EQ(text(view->subtitleLabel()), "UI Elements - 0 items");
  EXPECT_EQ(text(view->statusLabel()), "0 visible item(s)  ");
  std::vector<std::string> texts;
  // Collects the texts of all labels in the notice, so an extra or a missing line fails as well as
  // a changed one.
  for (const QLabel* label : view->emptyNotice()->findChildren<QLabel*>()) texts.push_back(text(label));
  EXPECT_EQ(texts, (std::vector<std::string>{"No numbered items", "Refresh after visible controls are on screen."}));

  // A build that produced nothing ends the same way, without a subtitle.
  panel.showLoading("Building screen inventory...");
  panel.setStatus("No screen inventory was produced. Check that the LocateAnything model is downloaded and try again.",
                  false);
  EXPECT_EQ(view->currentContent(), view->emptyNotice());
  // Loading dropped the snapshot, so there is no profile name or item count to put in a subtitle.
  EXPECT_FALSE(shown(view->subtitleLabel()));
  EXPECT_TRUE(view->refreshButton()->isEnabled());
}

TEST_F(PanelTest, LongTextsAreCutToOneLineAndTheStatusToTwo) {
  ScreenInventoryPanel panel(clock);
  ScreenInventorySnapshot snapshot = test::inventorySnapshot(1, 0);
  // Runs of 60 wide letters without a space make the label far wider than its row and leave few
  // places to wrap.
  snapshot.items[0].label = std::string(60, 'W') + " a label far too long for its row " + std::string(60, 'W');
  panel.show(snapshot);
  // Set after show(), because a snapshot writes its own status. The row stays listed, so both long
  // texts are on screen together.
  panel.setStatus(std::string(400, 'x') + " " + std::string(400, 'y') + " " + std::string(400, 'z'), false);
  ASSERT_TRUE(waitShown(panel));
  ScreenInventoryPanelView* view = panel.view();
  const QLabel* label = view->rowViews()[0]->label();
  // Anything under two line spacings counts as one line, which leaves room for the label's own
  // margins.
  EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() - 1) << "one line";
  EXPECT_LE(label->width(), panel.window()->width());
  // Two lines of text plus 2 pixels of slack. A third line would go past this.
  EXPECT_LE(view->statusLabel()->height(), 2 * view->statusLabel()->fontMetrics().lineSpacing() + 2);
  // The long texts must be cut instead of pushing the window taller than its opening size.
  EXPECT_LE(panel.window()->height(), 640);
}

TEST_F(PanelTest, AMissingOrBrokenPreviewShowsTheDashedSymbol) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> data;
    bool image;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"not an image", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3}, false},
      {"empty", std::vector<std::uint8_t>{}, false},
      {"a PNG crop", test::solidPNG(QColor(200, 30, 30), 40, 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenInventoryPreviewView preview(c.data);
    EXPECT_EQ(preview.size(), QSize(86, 54));
    EXPECT_EQ(preview.showsImage(), c.image);
    // grab() paints the widget into a pixmap without showing it, so no window or screenshot is
    // needed.
    const QImage drawn = preview.grab().toImage();
    // The middle of the 86 by 54 view, which falls inside the picture or inside the symbol.
    const QColor centre = drawn.pixelColor(43, 27);
    if (c.image) {
      // Wide limits around the crop's colour of 200, 30, 30, so scaling may shift it a little.
      EXPECT_GT(centre.red(), 150);
      EXPECT_LT(centre.green(), 80);
    } else {
      // The symbol's outline is in the secondary colour, lighter than the
      // dark box around it; its middle is the box itself.
      const QRectF symbol = ScreenInventoryPreviewView::symbolRect(QSizeF(86, 54));
      const QColor box = drawn.pixelColor(8, 27);
      int outlined = 0;
      // Walks along the symbol's top edge and leaves out 3 pixels at either end, away from the
      // corners.
      for (int x = int(symbol.left()) + 3; x < int(symbol.right()) - 3; ++x) {
        const QColor p = drawn.pixelColor(x, int(symbol.top()));
        if (std::abs(p.lightness() - box.lightness()) > 20) ++outlined;
      }
      EXPECT_GT(outlined, 4) << "no dashed outline";
      // The walk visits about width - 6 columns, and a solid line would mark them all. Fewer than
      // that but more than 4 means a line with gaps.
      EXPECT_LT(outlined, int(symbol.width()) - 6) << "the outline is not dashed";
      EXPECT_EQ(centre, box);
    }
  }
}

TEST_F(PanelTest, HideKeepsQuietWhileTheCloseButtonCallsOnCloseAndEitherWayItComesBackCentred) {
  ScreenInventoryPanel panel(clock);
  int closes = 0;
  panel.onClose = [&] { ++closes; };
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // A connection apart from Qt's own, used both to ask the server for the position and to act as
  // the user or the window manager.
  DisplayHandle connection = test::qtTestDisplay()->connect();
  ASSERT_TRUE(connection);
  // Qt and the server agree on where the window is, and that is `where`
  // (the frame's top-left; the screen's centre for the frame's centre).
  auto placed = [&](std::function<bool(const QRect& frame)> where) {
    return test::waitForQt([&] {
      QWidget* window = panel.window();
      // geometry() is the client area and so matches serverPosition(). Waiting for both to agree
      // keeps a move that Qt has not yet heard of from passing as settled.
      return window->isVisible() && serverPosition(connection.get(), window) == window->geometry().topLeft() &&
             where(window->frameGeometry());
    }, 5s);
  };
  auto centred = [&](const QRect& frame) { return (frame.center() - screenCentre).manhattanLength() <= 40; };
  // Between 40 and 100 pixels neither test holds, so a window can't count as both. An offset of
  // (20, 15) adds up to 35 and is centred, while (50, 20) adds up to 70 and is neither.
  auto away = [&](const QRect& frame) { return (frame.center() - screenCentre).manhattanLength() > 100; };
  // The user drags it to the corner: the move comes from the server's side.
  auto moveAway = [&] {
    XMoveWindow(connection.get(), ::Window(panel.window()->winId()), 30, 40);
    // XMoveWindow just queues the request in Xlib's buffer, and this sends it.
    XFlush(connection.get());
  };

  panel.showLoading("Building screen inventory...");
  ASSERT_TRUE(waitShown(panel));
  EXPECT_TRUE(placed(centred));
  // A step while visible does not move it.
  moveAway();
  ASSERT_TRUE(placed(away));
  // Read once Qt and the server agree, so it is the final corner and not one from the middle of
  // the move.
  const QPoint moved = panel.window()->pos();
  panel.showProgress(ScreenInventoryProgress("Scanning", "", 1, 3));
  EXPECT_TRUE(placed([&](const QRect& frame) { return frame.topLeft() == moved; }));

  panel.hide();
  EXPECT_FALSE(panel.isVisible());
  // Hiding from code stays silent, and onClose is kept for a close that comes from the user.
  EXPECT_EQ(closes, 0);
  panel.showLoading("Building screen inventory...");
  ASSERT_TRUE(waitShown(panel));
  // Showing again after hide() centres the window, although it was last seen in the corner.
  EXPECT_TRUE(placed(centred)) << panel.window()->frameGeometry().center().x();

  moveAway();
  ASSERT_TRUE(placed(away));
  // The window manager's close button.
  const WId before = panel.window()->winId();
  // A close button does not destroy the window. The window manager sends this WM_DELETE_WINDOW
  // message and leaves the closing to the program.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = ::Window(before);
  close.xclient.message_type = XInternAtom(connection.get(), "WM_PROTOCOLS", False);
  // 32 says that the data is read as longs, which is why data.l is filled.
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(XInternAtom(connection.get(), "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // here Qt.
  XSendEvent(connection.get(), ::Window(before), False, NoEventMask, &close);
  XFlush(connection.get());
  ASSERT_TRUE(test::waitForQt([&] { return closes == 1 && !panel.isVisible(); }, 5s));
  // The model is not reset by closing.
  EXPECT_TRUE(panel.model().isLoading());
  // A status arriving after the close opens the window again, in the centre and at its old size.
  panel.setStatus("No screen inventory was produced.", false);
  ASSERT_TRUE(waitShown(panel));
  EXPECT_TRUE(placed(centred)) << panel.window()->frameGeometry().center().x();
  EXPECT_EQ(panel.window()->size(), QSize(980, 640));
  EXPECT_EQ(panel.window()->winId(), before) << "closing kept the window";
  // Still 1, so opening the panel again did not report another close.
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace orvane
