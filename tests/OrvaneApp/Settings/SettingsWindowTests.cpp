// The Settings window on the openbox test display: its size limits as the X
// server and the window manager see them, the sidebar over sets of registered
// features, routing from the tray menu, the agent's alert and the URL
// scheme, live sync with the coordinator, and the pane screenshots.
#include "OrvaneApp/Settings/SettingsWindowController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QToolBar>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "OrvaneApp/AppShell.h"
#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/AgentSettingsView.h"
#include "OrvaneApp/Settings/ModelsSettingsView.h"
#include "OrvaneApp/Settings/GesturesSettingsView.h"
#include "OrvaneApp/Settings/SettingsNavigationModel.h"
#include "OrvaneApp/Settings/SettingsView.h"
#include "OrvaneApp/Settings/VisionSettingsView.h"
#include "OrvaneApp/Settings/WheelGuard.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/UserTextScan.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CoordinatorHarness;

// Stands in for the desktop's list of applications, so what happens to be running on the test
// machine cannot reach the window. An app's name is simply its ID.
class NoRunningApplications final : public RunningApplicationListing {
 public:
  std::vector<RunningApplication> runningApplications() override { return {}; }
  std::string appName(const std::string& appID) override { return appID; }
};

// What the X server holds for a client window, read on a connection of our own.
class ServerView {
 public:
  // QWidget's own size and visibility can run ahead of the X server while a request is in flight.
  // Reading over a second connection gives the server's answer, not Qt's expectation.
  ServerView() : connection_(test::menuTestDisplay()->connect()) {}
  Display* display() const { return connection_.get(); }

  // On failure it returns a default QSize, which is -1 × -1. That equals none of the sizes the
  // tests wait for, so a pumpUntil on it goes on waiting instead of matching by accident.
  QSize size(WId window) const {
    ::Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    if (!XGetGeometry(display(), static_cast<::Window>(window), &root, &x, &y, &width, &height, &border, &depth)) {
      return {};
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
  }
  // IsViewable needs the window and its ancestors mapped. Under a window manager that puts a frame
  // around its clients, the frame must therefore be up too, not just Qt's window.
  bool viewable(WId window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), static_cast<::Window>(window), &attributes) &&
           attributes.map_state == IsViewable;
  }
  ::Window activeWindow() const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ::Window active = None;
    // The window manager publishes the focused window as a property of the root window. The length
    // 1 is in 32-bit units, so at most one window ID comes back. Xlib hands format-32 data over as
    // an array of longs, which is why the cast to ::Window below reads it correctly.
    if (XGetWindowProperty(display(), DefaultRootWindow(display()), XInternAtom(display(), "_NET_ACTIVE_WINDOW", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
      // A missing property gives a count of 0, and the result then stays None, which matches no
      // real window.
      if (count == 1) active = *reinterpret_cast<::Window*>(data);
      XFree(data);
    }
    return active;
  }
  // A resize asked by someone else (the user dragging, as the window manager gets it).
  void requestSize(WId window, int width, int height) const {
    // This request comes from a client that is not the window manager, so the server redirects it
    // there instead of applying it. The window manager then enforces the size hints, which
    // QWidget::resize would have applied inside Qt first.
    XResizeWindow(display(), static_cast<::Window>(window), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    // Xlib buffers requests, and this one has no reply to wait for. The flush sends it now instead
    // of with some later call on this connection.
    XFlush(display());
  }

 private:
  DisplayHandle connection_;
};

// Gives each test its own coordinator harness and settings controller. The tests drive the
// controller, let the harness pump events, and compare Qt's state with what server_ reads.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running. The application has to exist
    // before make(), since what it builds creates widgets.
    ASSERT_TRUE(test::menuTestApplication());
    make();
  }
  void TearDown() override {
    // The controller is built on the harness's coordinator, main thread and alerts, so it has to
    // go first.
    controller_.reset();
    harness_.reset();
  }
  // Tests may call this again midway to start over with other options or another starting
  // configuration. The old controller is dropped before the harness it uses is replaced, so
  // pointers to the earlier window or its panes are dead afterwards.
  void make(test::CoordinatorOptions options = {}, Configuration configuration = {}) {
    controller_.reset();
    harness_ = std::make_unique<CoordinatorHarness>(configuration, std::move(options));
    controller_ = std::make_unique<SettingsWindowController>(**harness_, harness_->mainThread, harness_->alerts,
                                                             ModelManagerController::RegistryFactory{},
                                                             std::make_shared<NoRunningApplications>());
  }
  // Before the first show there is no window and the answer is false at once. Otherwise events are
  // pumped until the server reports the window viewable, because mapping goes through the window
  // manager and is not finished when show() returns.
  bool shownOnServer() {
    QWidget* window = controller_->window();
    return window && harness_->pumpUntil([&] { return server_.viewable(window->winId()); });
  }
  // topLevelWidgets() includes hidden windows, so a second settings window would be counted even
  // if it never appeared. Each title comparison adds 0 or 1.
  int settingsWindowCount() const {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->windowTitle() == "Orvane Settings";
    return count;
  }

  std::unique_ptr<CoordinatorHarness> harness_;
  // Declared after harness_, so it is also destroyed before it by the default member order.
  std::unique_ptr<SettingsWindowController> controller_;
  // Connects when gtest constructs the fixture, which is before SetUp. The one connection lasts
  // the whole test, even when make() replaces the other two members.
  ServerView server_;
};

TEST_F(SettingsWindowTest, TheWindowResizesAboveItsMinimumAndOneWindowKeepsItsPane) {
  controller_->show();
  ASSERT_TRUE(shownOnServer());
  QWidget* window = controller_->window();
  EXPECT_EQ(window->windowTitle(), "Orvane Settings");
  EXPECT_EQ(controller_->view()->shownPane(), SettingsPane::general);
  EXPECT_EQ(controller_->view()->titleLabel()->text(), "General");
  // Taken once and used to the end of the test. The size and visibility checks after closing and
  // reopening therefore also depend on the native window staying the same.
  const WId id = window->winId();
  // Activation and the first size are settled by the window manager some time after the map, so
  // both are waited for, not read once.
  EXPECT_TRUE(harness_->pumpUntil([&] { return server_.activeWindow() == id; })) << "the window is not the active one";
  EXPECT_TRUE(harness_->pumpUntil([&] { return server_.size(id) == QSize(820, 640); })) << "content 820 × 640";

  // Only a minimum: the window manager keeps to it, and any larger size is taken.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(server_.display(), id, &hints, &supplied));
  EXPECT_EQ(QSize(hints.min_width, hints.min_height), QSize(640, 480));
  // Qt's own "no maximum" for a widget is 16777215, so a hint of 4000 or more counts as unlimited,
  // as does a missing flag or a zero. Only a maximum that a real screen could reach fails.
  EXPECT_FALSE((supplied & PMaxSize) && hints.max_width > 0 && hints.max_width < 4000) << "a maximum width of " << hints.max_width;
  // Asked size, then the size that must result. 1000 × 700 is above the minimum and is kept; 500 ×
  // 300 is below it both ways and comes back as 640 × 480.
  const std::pair<QSize, QSize> requests[] = {
      {QSize(1000, 700), QSize(1000, 700)},
      {QSize(500, 300), QSize(640, 480)},
  };
  for (const auto& [asked, kept] : requests) {
    server_.requestSize(id, asked.width(), asked.height());
    // Waits for both sides to agree: the server has the new size and Qt has processed the
    // notification of it. The init-capture gives the lambda its own copy of the structured
    // binding, which older language rules do not let a lambda capture directly.
    EXPECT_TRUE(harness_->pumpUntil([&, kept = kept] { return server_.size(id) == kept && window->size() == kept; }))
        << "asked " << asked.width() << "×" << asked.height() << ", have " << server_.size(id).width() << "×"
        << server_.size(id).height();
  }
  // A size that is neither the opening 820 × 640 nor the minimum, so the later check can tell a
  // kept size from one that was reset.
  server_.requestSize(id, 760, 700);
  ASSERT_TRUE(harness_->pumpUntil([&] { return server_.size(id) == QSize(760, 700) && window->height() == 700; }));

  // Choosing "Search" in the sidebar shows the window-search pane.
  QListWidget* sidebar = controller_->view()->sidebar();
  // With the features registered here the rows are General, Gestures, Dictation, Search, so index
  // 3 is Search. Changing the current row emits the same selection signal as a click.
  sidebar->setCurrentRow(3);
  EXPECT_EQ(sidebar->currentItem()->text(), "Search");
  EXPECT_EQ(controller_->pane(), SettingsPane::vision);
  EXPECT_EQ(controller_->view()->titleLabel()->text(), "Search");
  EXPECT_NE(dynamic_cast<VisionSettingsView*>(controller_->view()->paneView(SettingsPane::vision)), nullptr);
  // A QScrollArea reparents its widget to its viewport. Two steps up from the pane's view is
  // therefore the scroll area, which is the page the stack holds.
  EXPECT_EQ(controller_->view()->detail()->currentWidget(),
            controller_->view()->paneView(SettingsPane::vision)->parentWidget()->parentWidget());

  // A second show: the same window, its height kept.
  controller_->show();
  EXPECT_EQ(controller_->window(), window);
  EXPECT_EQ(settingsWindowCount(), 1);
  // Lets a resize that the second show might have caused arrive before the size is read. Without
  // it the old size could pass too early.
  harness_->pump();
  EXPECT_EQ(server_.size(id), QSize(760, 700));

  // Closing hides it; reopening brings the same window on the same pane.
  window->close();
  EXPECT_TRUE(harness_->pumpUntil([&] { return !server_.viewable(id); }));
  // The pointer is still the controller's window after close(), so closing must not delete it.
  // Both the reopening and the remembered pane depend on that.
  EXPECT_EQ(controller_->window(), window);
  controller_->show();
  ASSERT_TRUE(shownOnServer());
  EXPECT_EQ(controller_->pane(), SettingsPane::vision);
  EXPECT_EQ(controller_->view()->titleLabel()->text(), "Search");
}

// The shell's view over a settings model whose registered features each row sets.
TEST(SettingsViewSidebar, ListsThePanesOfTheRegisteredFeatures) {
  ASSERT_TRUE(test::qtTestApplication());
  struct Case {
    std::set<FeatureID> registered;
    std::vector<QString> rows;
    bool toolbar;
  };
  // The window manager feature adds no row of its own. Speech to text or the agent brings its own
  // pane plus Models, and the toolbar's actions go with Models: {agent} gives four rows and a
  // toolbar, {} gives two rows and none.
  const Case cases[] = {
      {{FeatureID::speechToText}, {"General", "Gestures", "Dictation", "Models"}, true},
      {{}, {"General", "Gestures"}, false},
      {{FeatureID::windowManager}, {"General", "Gestures"}, false},
      {{FeatureID::agent}, {"General", "Gestures", "Agent", "Models"}, true},
      {{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent, FeatureID::windowManager},
       {"General", "Gestures", "Dictation", "Search", "Agent", "Models"},
       true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, with the view last, so it is destroyed before the models and
    // navigation it was given.
    SettingsModel settings(Configuration::defaultValue());
    settings.setRegistered(c.registered);
    ModelManagerModel models;
    SettingsNavigationModel navigation;
    int appeared = 0;
    SettingsView view(settings, models, navigation, [&] { ++appeared; }, nullptr, nullptr);
    std::vector<QString> rows;
    for (int i = 0; i < view.sidebar()->count(); ++i) rows.push_back(view.sidebar()->item(i)->text());
    EXPECT_EQ(rows, c.rows) << c.registered.size();
    // Unlike a widget's, an action's isVisible() is its own flag and does not depend on a window
    // being on screen. It can be checked before view.show().
    EXPECT_EQ(view.refreshAction()->isVisible(), c.toolbar);
    EXPECT_EQ(view.revealAction()->isVisible(), c.toolbar);
    EXPECT_EQ(view.refreshAction()->text(), "Refresh");
    EXPECT_EQ(view.revealAction()->text(), "Show in File Manager");
    view.show();
    // Gives an appearance callback that is posted, not called directly, the chance to run before
    // the count is judged.
    QApplication::processEvents();
    EXPECT_EQ(appeared > 0, c.toolbar) << "showing asks the model manager to refresh only with a Models pane";
  }
}

TEST(SettingsViewSidebar, AnUnlistedSelectionShowsGeneralWithNoRowHighlighted) {
  ASSERT_TRUE(test::qtTestApplication());
  SettingsModel settings(Configuration::defaultValue());
  settings.setRegistered({FeatureID::speechToText});
  ModelManagerModel models;
  SettingsNavigationModel navigation;
  SettingsView view(settings, models, navigation, {}, nullptr, nullptr);
  EXPECT_EQ(view.sidebar()->currentRow(), 0);

  // The agent is not registered, so the selection and the shown pane part ways. The view falls
  // back to General, and row -1 keeps the sidebar from claiming that General was chosen.
  navigation.setSelection(SettingsPane::agent);
  EXPECT_EQ(view.shownPane(), SettingsPane::general);
  EXPECT_EQ(view.titleLabel()->text(), "General");
  EXPECT_EQ(view.sidebar()->currentRow(), -1);
  EXPECT_TRUE(view.sidebar()->selectedItems().isEmpty());
  EXPECT_EQ(navigation.selection(), SettingsPane::agent) << "the selection itself stays";

  // Registering the agent later lists it and shows it at once.
  settings.setRegistered({FeatureID::speechToText, FeatureID::agent});
  // Read with no event processing in between: the view has to react to setRegistered within the
  // call. This works because the selection was left on the agent above.
  EXPECT_EQ(view.shownPane(), SettingsPane::agent);
  EXPECT_EQ(view.sidebar()->currentItem()->text(), "Agent");

  // The toolbar's buttons run the model manager's callbacks; Refresh after
  // the click, and nothing while none is set.
  view.refreshAction()->trigger();
  // Drains whatever the first click deferred while no callback is set, so the counts below belong
  // to the second trigger alone.
  QApplication::processEvents();
  int refreshed = 0, revealed = 0;
  models.onRefresh = [&] { ++refreshed; };
  models.onReveal = [&] { ++revealed; };
  view.refreshAction()->trigger();
  // Still 0 right after the trigger, and 1 only once events run, which shows that Refresh is
  // deferred. Reveal, below, has to count within its own trigger() call.
  EXPECT_EQ(refreshed, 0);
  EXPECT_TRUE(test::waitForQt([&] { return refreshed == 1; }));
  view.revealAction()->trigger();
  EXPECT_EQ(revealed, 1);
}

TEST_F(SettingsWindowTest, OpenKeepsThePaneAndOtherActionsNeedAModelBearingFeature) {
  controller_->show(SettingsPane::gestures);
  controller_->window()->close();
  // "open" brings the closed window back but does not act on its pane argument: Gestures, chosen
  // before closing, stays.
  controller_->control("open", {{"pane", "agent"}});
  EXPECT_TRUE(controller_->window()->isVisible());
  EXPECT_EQ(controller_->pane(), SettingsPane::gestures);

  // An agent pane in a build without the agent: selected, General shown.
  make(test::CoordinatorOptions::withoutFeatures(false));
  controller_->show(SettingsPane::agent);
  EXPECT_EQ(controller_->pane(), SettingsPane::agent);
  EXPECT_EQ(controller_->view()->shownPane(), SettingsPane::general);
  // General and Gestures, the two rows that need no registered feature.
  EXPECT_EQ(controller_->view()->sidebar()->count(), 2);
  EXPECT_FALSE(controller_->view()->refreshAction()->isVisible());
  test::LogCapture log;
  controller_->control("refresh", {});
  controller_->control("download", {{"id", "x"}});
  // One line for each of the two actions, so neither is dropped silently.
  EXPECT_EQ(log.count("model-manager control ignored: no model-bearing features in this build"), 2u);
  // A refresh would finish later, on the event loop, so the loop is run before checking that none
  // took place.
  harness_->pump();
  EXPECT_EQ(controller_->modelManager().finishedRefreshes(), 0);
}

TEST_F(SettingsWindowTest, EachOpeningRefreshesTheModelsOnceWhateverThePanesVisited) {
  ModelManagerController& models = controller_->modelManager();
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    controller_->show(SettingsPane::general);
    // The window is already open during this loop. Moving through the panes, Models included, must
    // not count as another appearance: the total is 1 after the first opening and 2 after the
    // second.
    for (SettingsPane pane : allCases<SettingsPane>()) controller_->show(pane);
    harness_->pump();
    EXPECT_EQ(models.appearances(), opening);
    controller_->window()->close();
    // The close is fully processed before the next round, so the next show() is a true reopening.
    harness_->pump();
  }
}

TEST_F(SettingsWindowTest, TheWheelOverAControlWithoutFocusScrollsThePane) {
  controller_->show(SettingsPane::vision);
  // Short, so the Search pane scrolls.
  controller_->window()->resize(controller_->window()->width(), 420);
  ASSERT_TRUE(shownOnServer());
  QWidget* pane = controller_->view()->paneView(SettingsPane::vision);
  auto* area = qobject_cast<QScrollArea*>(pane->parentWidget()->parentWidget());
  ASSERT_TRUE(area);
  QScrollBar* bar = area->verticalScrollBar();
  // The rest of the test means nothing unless there is something to scroll, so it stops here
  // otherwise.
  ASSERT_GT(bar->maximum(), 0);
  const Configuration before = (*harness_)->currentConfiguration();

  // Sends the event straight to the control with no pointer involved. One wheel notch is 120 units
  // and negative is downwards, so 3 steps send -360. When a control ignores the event,
  // QApplication passes it to the parents, which is how it reaches the scroll area.
  auto wheel = [](QWidget* target, int steps) {
    const QPoint inside(target->width() / 2, target->height() / 2);
    QWheelEvent event(QPointF(inside), QPointF(target->mapToGlobal(inside)), QPoint(), QPoint(0, -120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
  };
  struct Kind {
    const char* name;
    QList<QWidget*> controls;
  };
  QList<QWidget*> combos, spins, sliders;
  for (auto* w : pane->findChildren<QComboBox*>()) combos << w;
  for (auto* w : pane->findChildren<QAbstractSpinBox*>()) spins << w;
  for (auto* w : pane->findChildren<QAbstractSlider*>()) {
    // QScrollBar derives from QAbstractSlider, so findChildren returns it along with the real
    // sliders.
    if (!qobject_cast<QScrollBar*>(w)) sliders << w;  // a text field's own scroll bars are for the wheel
  }
  const std::vector<Kind> kinds = {{"combo boxes", combos}, {"spin boxes", spins}, {"sliders", sliders}};
  int guarded = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (QWidget* control : kind.controls) {
      // Controls that the current settings hide are left out. isVisibleTo asks whether the control
      // would show if the pane did, so being scrolled out of view does not exclude it.
      if (!control->isVisibleTo(pane)) continue;
      ++guarded;
      // StrongFocus takes focus by Tab and click but not by wheel. With Qt::WheelFocus, the first
      // step over a control would focus it and the next ones could change its value.
      EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << control->objectName().toStdString();
      area->ensureWidgetVisible(control);
      // Back to the top before each control, so a value above the minimum can only come from this
      // control's wheel event.
      bar->setValue(bar->minimum());
      wheel(control, 3);
      EXPECT_GT(bar->value(), bar->minimum()) << "the pane scrolled";
    }
  }
  // Keeps the loop from passing with nothing checked, should the lists come back empty or hidden.
  EXPECT_GE(guarded, 2) << "the Search pane has combo boxes and spin boxes";
  EXPECT_EQ((*harness_)->currentConfiguration(), before) << "no wheel step changed a setting";
  // Comparing configurations alone would miss a save that wrote the same values back, so the log
  // is checked too.
  EXPECT_EQ(harness_->log.count("save"), 0);

  // The guard finds the control a wheel over it belongs to.
  auto* combo = qobject_cast<QComboBox*>(combos.front());
  ASSERT_TRUE(combo);
  EXPECT_EQ(WheelGuard::guardedControl(combo), combo);
}

TEST_F(SettingsWindowTest, ChangesElsewhereReachTheOpenWindowAtOnceAndTheClosedOneOnShow) {
  // Changes the configuration at the coordinator, past the settings window. config() returns a
  // copy with the edit applied, which is then sent as an ordinary ConfigChanged event.
  auto menuEdit = [this](bool move) {
    (*harness_)->send(AppStateMachine::ConfigChanged{(*harness_)->config([move](Configuration& c) { c.moveEnabled = move; })});
  };
  ASSERT_TRUE((*harness_)->currentConfiguration().moveEnabled);
  controller_->show(SettingsPane::gestures);
  auto* gestures = dynamic_cast<GesturesSettingsView*>(controller_->view()->paneView(SettingsPane::gestures));
  ASSERT_TRUE(gestures);
  EXPECT_TRUE(gestures->moveSwitch()->isChecked());
  menuEdit(false);
  // No pumping before these checks: an open window has to follow within the send itself.
  EXPECT_FALSE(controller_->settings().config().moveEnabled);
  EXPECT_FALSE(gestures->moveSwitch()->isChecked());

  controller_->window()->close();
  menuEdit(true);
  // The coordinator already has true here while the settings model still holds false. The next
  // show() has to fetch the current configuration and not rely on having been told.
  EXPECT_FALSE(controller_->settings().config().moveEnabled) << "no reports while closed";
  controller_->show();
  EXPECT_TRUE(controller_->settings().config().moveEnabled);
  EXPECT_TRUE(gestures->moveSwitch()->isChecked());

  // An edit in the window goes the one road: validated, saved, applied.
  gestures->moveSwitch()->click();
  EXPECT_FALSE((*harness_)->currentConfiguration().moveEnabled);
  ASSERT_TRUE(harness_->store->saved);
  EXPECT_FALSE(harness_->store->saved->moveEnabled);
  EXPECT_FALSE(gestures->moveSwitch()->isChecked());
  // Asks for 40, but 8 is what comes back from the coordinator. The settings model has to adopt
  // that result and not go on showing the number that was typed.
  controller_->settings().update([](Configuration& c) { c.windowSearch.pickerLimit = 40; });
  EXPECT_EQ(controller_->settings().config().windowSearch.pickerLimit, 8) << "the model shows the kept value";
}

TEST_F(SettingsWindowTest, AnEditAfterTheCoordinatorIsGoneChangesNothing) {
  controller_->show(SettingsPane::gestures);
  auto* gestures = dynamic_cast<GesturesSettingsView*>(controller_->view()->paneView(SettingsPane::gestures));
  ASSERT_TRUE(gestures);
  const Configuration before = controller_->settings().config();
  // Shut down first and then destroyed, while the controller and its window live on. From here
  // each call on the controller has to cope without a coordinator.
  harness_->coordinator->shutdown();
  harness_->coordinator.reset();
  // The click flips the switch on screen before the edit is tried. Since the edit is refused, the
  // switch has to be set back from the model, or it would show a value that is in force nowhere.
  gestures->moveSwitch()->click();
  EXPECT_EQ(controller_->settings().config(), before);
  EXPECT_TRUE(gestures->moveSwitch()->isChecked()) << "the switch goes back to the model's value";
  test::LogCapture log;
  controller_->control("refresh", {});
  EXPECT_EQ(log.count("model-manager control ignored: no model-bearing features in this build"), 1u);
  controller_->show();  // still shows, without syncing
  EXPECT_TRUE(controller_->window()->isVisible());
}

TEST_F(SettingsWindowTest, APermissionRequestSyncsTheModelAboutAFractionOfASecondLater) {
  // The window is not open, so nothing else syncs the model meanwhile.
  ASSERT_FALSE(controller_->settings().granted().at(Permission::screenRecording));
  // Taken before the request, so the measured time cannot come out shorter than the real delay.
  const auto asked = std::chrono::steady_clock::now();
  controller_->settings().onRequestPermission(Permission::screenRecording);
  // Granted only after the request was made. A sync done right inside the request would have
  // missed it, so the model must look again later.
  harness_->permissions->set(PermissionStatus{Permission::accessibility, Permission::screenRecording});
  ASSERT_TRUE(harness_->pumpUntil([&] { return controller_->settings().granted().at(Permission::screenRecording); }));
  const auto waited = std::chrono::steady_clock::now() - asked;
  // The lower bound proves the sync is delayed and not immediate. The upper one is loose, to leave
  // room for a slow machine.
  EXPECT_GE(waited, 390ms);
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(harness_->log.count("request screenRecording"), 1);
}

TEST_F(SettingsWindowTest, TheAgentSwitchStartsTheFeatureThroughTheHost) {
  // Granted before the window opens, so a missing permission cannot be what keeps the agent from
  // starting.
  harness_->permissions->set(
      PermissionStatus{Permission::accessibility, Permission::microphone, Permission::screenRecording});
  controller_->show(SettingsPane::agent);
  auto* agent = dynamic_cast<AgentSettingsView*>(controller_->view()->paneView(SettingsPane::agent));
  ASSERT_TRUE(agent);
  EXPECT_EQ(controller_->view()->titleLabel()->text(), "Agent");
  EXPECT_FALSE(agent->groundingSection()->isEnabled());
  ASSERT_FALSE((*harness_)->featureHost().isRunning(FeatureID::agent));

  agent->enableSwitch()->click();
  EXPECT_TRUE((*harness_)->currentConfiguration().agent.enabled);
  // The configuration changes within the click, but the feature host starts the agent on its own
  // time, so only the running state is waited for. Stopping, at the end, is waited for in the same
  // way.
  EXPECT_TRUE(harness_->pumpUntil([&] { return (*harness_)->featureHost().isRunning(FeatureID::agent); }));
  agent->groundedSwitch()->click();
  EXPECT_TRUE((*harness_)->currentConfiguration().agent.vlmPlanner.grounded);
  EXPECT_TRUE(agent->groundingSection()->isEnabled());

  agent->enableSwitch()->click();
  EXPECT_TRUE(harness_->pumpUntil([&] { return !(*harness_)->featureHost().isRunning(FeatureID::agent); }));
}

TEST_F(SettingsWindowTest, EveryEndpointKeyFieldIsMasked) {
  controller_->show(SettingsPane::models);
  ModelManagerModel& models = controller_->modelManager().model();
  // A section has an endpoint editor only in some views, so each modality is switched to the
  // remote one first. Otherwise the loop below could find few key fields to check.
  for (ModelModality modality : allCases<ModelModality>()) models.setViewedCategory(modality, BackendCategory::remoteAPI);
  harness_->pump();
  SettingsView* view = controller_->view();
  std::vector<ModalitySection*> sections =
      dynamic_cast<ModelsSettingsView*>(view->paneView(SettingsPane::models))->sections();
  // The Search and Agent panes have model sections of their own, separate from those in the Models
  // pane, so they are added by hand.
  sections.push_back(dynamic_cast<VisionSettingsView*>(view->paneView(SettingsPane::vision))->backendSection());
  sections.push_back(dynamic_cast<AgentSettingsView*>(view->paneView(SettingsPane::agent))->plannerSection());
  int endpoints = 0;
  for (ModalitySection* section : sections) {
    if (!section->editor()) continue;
    ++endpoints;
    EXPECT_EQ(section->editor()->apiKey()->echoMode(), QLineEdit::Password) << section->header().toStdString();
  }
  // Sections without an editor are skipped above, so this floor is what stops the test from
  // passing without having looked at enough fields.
  EXPECT_GE(endpoints, 4) << "the speech, vision and planner endpoints in the Models pane, and the panes' own";
}

TEST_F(SettingsWindowTest, ScreenshotsOfTheSixPanes) {
  const char* folder = std::getenv("ORVANE_TEST_SCREENSHOT_DIR");
  // The test only writes pictures for people to look at, so it is skipped unless a folder is
  // named.
  if (!folder) GTEST_SKIP() << "ORVANE_TEST_SCREENSHOT_DIR is not set";
  for (SettingsPane pane : allCases<SettingsPane>()) {
    controller_->show(pane);
    ASSERT_TRUE(shownOnServer());
    // The whole pane: the window as tall as its content needs.
    auto* page = qobject_cast<QScrollArea*>(controller_->view()->detail()->currentWidget());
    ASSERT_TRUE(page);
    // How much taller the content wants to be than the space it has now. It is negative when the
    // window, perhaps still tall from the pane before, has room to spare.
    const int extra = page->widget()->sizeHint().height() - page->viewport()->height();
    QWidget* window = controller_->window();
    // With a 640 px window, a 560 px viewport and content of 900, extra is 340 and the window
    // becomes 988. Content of 300 gives 640 - 260 + 8 = 388, which is raised to the 480 minimum.
    window->resize(window->width(), std::clamp(window->height() + extra + 8, 480, 4000));
    // The condition is never true, so this pumps events for the full 300 ms and lets layout and
    // painting settle before the grab.
    harness_->pumpUntil([] { return false; }, 300ms);
    const QString file = QString::fromUtf8(folder) + "/settings-" + QString::fromUtf8(toString(pane).data()) + ".png";
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
  }
}

// What sticks out of a pane: the page scrolls sideways, or a widget reaches
// past the page's right edge or is squeezed below the width its content
// needs (a label that does not wrap, a button's title). One line per widget.
std::vector<std::string> cutOrSideways(QScrollArea* page) {
  std::vector<std::string> found;
  if (page->horizontalScrollBar()->maximum() > 0) {
    found.push_back("the page scrolls sideways by " + std::to_string(page->horizontalScrollBar()->maximum()) + " px");
  }
  QWidget* viewport = page->viewport();
  const int right = viewport->width();
  for (QWidget* widget : page->widget()->findChildren<QWidget*>()) {
    // Counts widgets that are scrolled out of sight but not those hidden by a setting. Popups and
    // other windows have their own geometry and cannot stick out of the page.
    if (!widget->isVisibleTo(page) || widget->isWindow()) continue;
    // The inside of a nested scrolling view, or of a field (a line edit's
    // clear button), is that widget's own business.
    bool nested = false;
    // Starts at the parent, not at the widget itself. A combo box or line edit is therefore still
    // measured, and only the parts inside it are skipped.
    for (QWidget* up = widget->parentWidget(); up && up != page->widget(); up = up->parentWidget()) {
      nested = nested || qobject_cast<QAbstractScrollArea*>(up) || qobject_cast<QLineEdit*>(up) ||
               qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QComboBox*>(up);
    }
    if (nested) continue;
    QString name = widget->metaObject()->className();
    if (auto* label = qobject_cast<QLabel*>(widget)) name += " \"" + label->text().left(60) + "\"";
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) name += " \"" + button->text().left(60) + "\"";
    if (auto* group = qobject_cast<QGroupBox*>(widget)) name += " \"" + group->title() + "\"";
    // The widget's right edge in viewport coordinates, whatever layouts and containers lie between
    // the two.
    const int edge = widget->mapTo(viewport, QPoint(widget->width(), 0)).x();
    // One pixel of rounding is allowed: in a viewport 600 wide, an edge at 601 passes and one at
    // 602 is reported.
    if (edge > right + 1) {
      found.push_back(name.toStdString() + " ends at " + std::to_string(edge) + " of " + std::to_string(right));
    }
    // A width fixed on purpose (the stepper's arrows) is the widget's own.
    const bool fixed = widget->minimumWidth() > 0 && widget->minimumWidth() == widget->maximumWidth();
    // A widget with no layout and no hint of its own returns an invalid size here and so cannot be
    // too narrow. The same one-pixel slack applies below: needing 100, a width of 99 passes and 98
    // is reported.
    const QSize needed = widget->minimumSizeHint();
    if (!fixed && needed.isValid() && widget->width() + 1 < needed.width()) {
      found.push_back(name.toStdString() + " is " + std::to_string(widget->width()) + " px wide, needs " +
                      std::to_string(needed.width()));
    }
  }
  return found;
}

TEST_F(SettingsWindowTest, NoPaneIsCutOrScrollsSidewaysOnASmallScreen) {
  // The harness registers every feature: every pane and model section is there.
  controller_->show();
  ASSERT_TRUE(shownOnServer());
  // The longest messages the panes give, where they give them.
  ModelManagerModel& models = controller_->modelManager().model();
  // A long unbroken message is what would push a page wider if its label did not wrap, so both a
  // model row and a section's status line get one.
  const std::string longReason =
      "Download failed: the model set is damaged: base-encoder.int8.onnx is not a complete ONNX model (cut short). "
      "Delete it, then download it again.";
  models.setRowMessage("stt.whisperKit", longReason);
  models.setStatusMessage("Parakeet was not downloaded: not enough disk space in /home/someone/.local/share/orvane/"
                          "models (needs 639.9 MB, 64.0 KB free).",
                          ModelModality::speechToText);
  QWidget* window = controller_->window();
  // As it opens on a 1024 × 768 screen (and on 1440 × 900: the same size),
  // then made as small as it goes.
  for (const QSize size : {QSize(820, 640), QSize(640, 480)}) {
    window->resize(size);
    // The window manager has a say in the size, so the panes are only measured once Qt reports the
    // size asked for.
    ASSERT_TRUE(harness_->pumpUntil([&] { return window->size() == size; })) << size.width() << "×" << size.height();
    for (SettingsPane pane : allCases<SettingsPane>()) {
      SCOPED_TRACE(std::string(toString(pane)) + " at " + std::to_string(size.width()) + "×" +
                   std::to_string(size.height()));
      controller_->show(pane);
      // Runs for the full 100 ms so that the new pane's layout is final before its widgets are
      // measured.
      harness_->pumpUntil([] { return false; }, 100ms);
      auto* page = qobject_cast<QScrollArea*>(controller_->view()->detail()->currentWidget());
      ASSERT_TRUE(page);
      // ADD_FAILURE does not stop the test, so one run lists the problems of each pane at both
      // sizes, with the pane and size named by the trace above.
      for (const std::string& problem : cutOrSideways(page)) ADD_FAILURE() << problem;
    }
  }
}

// Every text a person can read in `root` and below: labels, buttons, titles,
// field texts and placeholders, list and combo rows, menus, tool tips.
std::vector<std::string> readableTexts(QWidget* root) {
  std::vector<std::string> texts;
  auto add = [&texts](const QString& text) {
    if (!text.isEmpty()) texts.push_back(text.toStdString());
  };
  // A lambda cannot refer to itself by name, so it is handed to itself as `self` to walk submenus.
  // The explicit void return type is required, because the recursive call comes before a return
  // type could be deduced.
  auto addMenu = [&add](QMenu* menu, auto& self) -> void {
    add(menu->title());
    for (QAction* action : menu->actions()) {
      add(action->text());
      add(action->toolTip());
      if (action->menu()) self(action->menu(), self);
    }
  };
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren returns only descendants, so the root is added to have its own title and tool tip
  // read. Hidden descendants are included, so text shown only in some states is read as well.
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    add(widget->windowTitle());
    add(widget->toolTip());
    add(widget->accessibleName());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
      add(line->text());
      add(line->placeholderText());
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
      add(plain->toPlainText());
      add(plain->placeholderText());
    }
    if (auto* rich = qobject_cast<QTextEdit*>(widget)) add(rich->toPlainText());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
    }
    if (auto* menu = qobject_cast<QMenu*>(widget)) addMenu(menu, addMenu);
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
      const QAbstractItemModel* model = view->model();
      for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
          const QModelIndex index = model->index(row, column);
          add(model->data(index, Qt::DisplayRole).toString());
          add(model->data(index, Qt::ToolTipRole).toString());
        }
      }
    }
  }
  return texts;
}

TEST_F(SettingsWindowTest, NoMacWordsOnAnyPane) {
  // Sides on the chords, so the modifier editors show their side prefixes.
  Configuration configuration;
  // The generic modifier is combined with its side. The Gestures pane must then write option with
  // leftOption as "Left Alt" and fn as "Super"; the hotkey below, modifiers with no key, must read
  // "Right Ctrl".
  configuration.moveChord = Chord(Modifier::fn | Modifier::option | Modifier::leftOption);
  configuration.speechToText.hotkey = HotKey{std::nullopt, Modifier::control | Modifier::rightControl};
  // SetUp has already built a controller on the default configuration, so the pair is rebuilt with
  // this one.
  make({}, configuration);
  for (SettingsPane pane : allCases<SettingsPane>()) {
    SCOPED_TRACE(std::string(toString(pane)));
    controller_->show(pane);
    ASSERT_TRUE(shownOnServer());
    const std::vector<std::string> texts = readableTexts(controller_->window());
    // Matches a whole text, not a part of one, so a sentence that merely mentions the key does not
    // count.
    auto shows = [&texts](const std::string& wanted) { return std::ranges::find(texts, wanted) != texts.end(); };
    // The walk reaches the modifier editors, which write PC key names.
    if (pane == SettingsPane::gestures) EXPECT_TRUE(shows("Left Alt") && shows("Super"));
    if (pane == SettingsPane::dictation) EXPECT_TRUE(shows("Right Ctrl"));
    for (const std::string& text : texts) {
      const std::vector<std::string> hits = test::forbiddenUserWords(text);
      // gtest evaluates the streamed message only when the check fails, so front() is never called
      // on an empty list.
      EXPECT_TRUE(hits.empty()) << "\"" << text << "\" has " << hits.front();
    }
  }
}

// The shell as launched, with its tray menu and agent alert.
class SettingsFromTheShell : public ::testing::Test {
 protected:
  // Launches a real AppShell whose files live in a temporary folder, with fakes for permissions
  // and alerts and no features. The tests reach the settings window through it, as the tray menu
  // and the agent's alert do.
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    // A writable array and not a string literal, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/orvane-settings-shell-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    AppShellServices s;
    s.permissions = permissions_;
    s.store = std::make_shared<FileConfigurationStore>(nullptr, root_ / "config" / "orvane" / "config.json");
    const QString ini = QString::fromStdString((root_ / "defaults.ini").string());
    // Called whenever the shell wants its defaults, each time opening the same file anew. The path
    // is captured by value because the lambda outlives SetUp.
    s.userDefaults = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    s.presentWelcome = [](const std::string&, std::function<void()>) -> QWidget* { return nullptr; };
    s.revealFile = [](const fs::path&) { return true; };
    s.makeEngine = [](const Configuration&) { return std::unique_ptr<WindowManagerEngine>(); };
    s.alerts = alerts_;
    // Reports each variable as unset, so the environment of whoever runs the tests cannot change
    // the shell's behaviour.
    s.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    s.runningApplications = std::make_shared<NoRunningApplications>();
    shell_ = std::make_unique<AppShell>(noInferenceTransport(), TranscriberFactory{},
                                        [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; },
                                        std::move(s));
    shell_->applicationDidFinishLaunching();
  }
  void TearDown() override {
    // The shell goes first, while its configuration folder and the environment variable are still
    // there for it.
    shell_.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(root_, ignored);
  }
  // Matches by prefix because a row's title can go on with text that varies, such as the chord
  // after "Move". Returns null when no row fits, which the callers assert on.
  QAction* row(const QString& title) const {
    for (QAction* action : shell_->menuBar()->menu()->actions()) {
      if (action->text().startsWith(title)) return action;
    }
    return nullptr;
  }

  // Has to stay above permissions_, whose initializer uses it: members are initialized in the
  // order they are declared.
  test::CallLog log_;
  std::shared_ptr<test::FakePermissions> permissions_ = std::make_shared<test::FakePermissions>(log_);
  std::shared_ptr<test::FakeAlerts> alerts_ = std::make_shared<test::FakeAlerts>();
  fs::path root_;
  std::unique_ptr<AppShell> shell_;
};

TEST_F(SettingsFromTheShell, TheTrayItemOpensGeneralAndMenuEditsShowAtOnce) {
  QAction* settings = row("Settings…");
  ASSERT_TRUE(settings);
  settings->trigger();
  SettingsWindowController* controller = shell_->settings();
  ASSERT_TRUE(controller->window());
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(controller->window()->windowTitle(), "Orvane Settings");
  EXPECT_EQ(controller->view()->shownPane(), SettingsPane::general);

  // The prefix runs up to the parenthesis, so another row that merely begins with "Move" is not
  // picked.
  QAction* move = row("Move  (");
  ASSERT_TRUE(move);
  // The test compares against this reading and not a fixed value, so it holds whatever the
  // starting default is.
  const bool before = controller->settings().config().moveEnabled;
  move->trigger();
  EXPECT_EQ(controller->settings().config().moveEnabled, !before);
  // General is the pane on screen, yet the Gestures switch has to follow the menu too, so that it
  // is right when the user gets there.
  auto* gestures = dynamic_cast<GesturesSettingsView*>(controller->view()->paneView(SettingsPane::gestures));
  ASSERT_TRUE(gestures);
  EXPECT_EQ(gestures->moveSwitch()->isChecked(), !before);
}

TEST_F(SettingsFromTheShell, TheAgentAlertsButtonOpensThePaneItNames) {
  const std::pair<const char*, SettingsPane> cases[] = {
      {"agent feature not enabled", SettingsPane::agent},
      {"modelUnavailable: no planner", SettingsPane::agent},
  };
  for (const auto& [note, pane] : cases) {
    // The index of the button the fake alert reports as pressed.
    alerts_->answers = {0};  // the settings button
    shell_->presentAgentResult({ActionResult::blocked(note)});
    ASSERT_TRUE(shell_->settings()->window()) << note;
    EXPECT_TRUE(shell_->settings()->window()->isVisible()) << note;
    EXPECT_EQ(shell_->settings()->pane(), pane) << note;
    // Closed after each case, so the next visibility check can only be satisfied by that case's
    // own alert.
    shell_->settings()->window()->close();
  }
  alerts_->answers = {1};  // "OK"
  shell_->presentAgentResult({ActionResult::blocked("agent feature not enabled")});
  // The window still exists from the cases above but was closed. Choosing "OK" must leave it that
  // way.
  EXPECT_FALSE(shell_->settings()->window()->isVisible());
}

}  // namespace
}  // namespace orvane
