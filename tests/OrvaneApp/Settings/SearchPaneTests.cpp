// The Search pane over a settings model that saves to a file, and its
// denylist editor with a listing of running applications: a scripted one, and
// the live one with a separate Qt program on the test display.
#include "OrvaneApp/Settings/VisionSettingsView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/DenylistEditor.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsPreview.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "OrvanePlatform/X11/Applications/X11RunningApplications.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Running applications as the test sets them.
class ScriptedApplications final : public RunningApplicationListing {
 public:
  // Counts each call, which lets a test tell when the editor asks for a listing and when it does
  // not.
  std::vector<RunningApplication> runningApplications() override {
    ++listings;
    return running;
  }
  // An id without a scripted name comes back unchanged, which is what the "x.unknown" row relies
  // on.
  std::string appName(const std::string& appID) override {
    auto it = names.find(appID);
    return it == names.end() ? appID : it->second;
  }
  std::vector<RunningApplication> running;
  std::map<std::string, std::string> names;
  int listings = 0;
};

// Members are destroyed in reverse order, so preview_ goes before folder_ and the folder holding
// its config file outlasts the model. The preview is built in SetUp, once the application and the
// folder have been checked. apps_ is shared because the editor and the view take it as a shared
// pointer while the test goes on scripting it.
class SearchPane : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    ASSERT_TRUE(folder_.isValid());
    preview_ = std::make_unique<SettingsPreview>(fs::path(folder_.path().toStdString()) / "config.json");
  }
  // Reads the model's config anew on each call, so an expectation placed after an edit sees the
  // edited value.
  const WindowSearchConfiguration& search() { return preview_->model().config().windowSearch; }
  SettingsModel& model() { return preview_->model(); }
  // A failed ASSERT returns from this helper only: the test is marked as failed but carries on
  // with its next line.
  void edit(const SettingsModel::Mutation& mutation) { ASSERT_TRUE(preview_->apply(mutation)); }

  QTemporaryDir folder_;
  std::unique_ptr<SettingsPreview> preview_;
  ModelManagerModel models_;
  std::shared_ptr<ScriptedApplications> apps_ = std::make_shared<ScriptedApplications>();
};

// Keeps the menu's own order, so comparing the result checks the sorting as well as the entries.
std::vector<std::string> menuTexts(const QMenu& menu) {
  std::vector<std::string> texts;
  for (QAction* action : menu.actions()) texts.push_back(action->text().toStdString());
  return texts;
}

TEST_F(SearchPane, AddableAppsDropListedAndRepeatedIDsAndSortIgnoringCase) {
  // Eight entries go in and five come out: "Keys" is on the denylist, "Beta (2)" repeats the id of
  // "beta", and "Delta" has no id to store. An empty name is replaced by the id, both for display
  // and for sorting.
  const std::vector<RunningApplication> running = {
      {"beta", "org.beta"},   {"Gamma", "org.gamma"}, {"Alpha", "org.alpha"}, {"Beta (2)", "org.beta"},
      {"Keys", "keepassxc"},  {"", "org.nameless"},   {"alpha", "org.alpha2"}, {"Delta", ""},
  };
  EXPECT_EQ(DenylistEditor::addableApps(running, {"keepassxc", "Org.Gamma"}),
            (std::vector<RunningApplication>{{"Alpha", "org.alpha"},
                                             {"alpha", "org.alpha2"},  // equal names keep their running order
                                             {"beta", "org.beta"},      // the first of an id
                                             {"Gamma", "org.gamma"},    // the denylist compares exactly
                                             {"org.nameless", "org.nameless"}}));
  EXPECT_TRUE(DenylistEditor::addableApps({}, {}).empty());
}

TEST_F(SearchPane, MenuIsBuiltAfreshAndAddsTheChosenID) {
  // "Zed" runs first and "Files" twice, so the expected menu shows sorting and the removal of
  // repeats at once.
  apps_->running = {{"Zed", "dev.zed"}, {"Files", "org.gnome.nautilus"}, {"Files", "org.gnome.nautilus"}};
  DenylistEditor editor(model(), apps_);
  EXPECT_EQ(apps_->listings, 0) << "nothing is listed before the menu opens";
  editor.fillMenu();
  EXPECT_EQ(menuTexts(*editor.addMenu()),
            (std::vector<std::string>{"Files  \u00B7  org.gnome.nautilus", "Zed  \u00B7  dev.zed"}));

  // The front action is "Files" because of the sorting. A new id is appended, hence the checks on
  // the back of the list, which hold whatever entries the defaults put before it.
  editor.addMenu()->actions().front()->trigger();
  EXPECT_EQ(search().sensitiveBundleDenylist.back(), "org.gnome.nautilus");
  ASSERT_FALSE(editor.rows().empty());
  EXPECT_EQ(editor.rows().back().appID, "org.gnome.nautilus");

  // Opening the menu again lists again, without the one just added.
  apps_->running.push_back({"Mail", "org.mail"});
  // The signal is emitted by hand, so the menu is refilled without a popup opening on the display.
  emit editor.addMenu()->aboutToShow();
  // One listing came from fillMenu() and one from aboutToShow; triggering the action and updating
  // the rows needed none.
  EXPECT_EQ(apps_->listings, 2);
  EXPECT_EQ(menuTexts(*editor.addMenu()),
            (std::vector<std::string>{"Mail  \u00B7  org.mail", "Zed  \u00B7  dev.zed"}));
}

TEST_F(SearchPane, RowsNameEachIDAndRemoveEveryCopy) {
  apps_->names = {{"org.keepassxc.keepassxc", "KeePassXC"}};
  // Replaces the default denylist before the editor exists, so the row count and indexes below are
  // exact.
  edit([](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {"org.keepassxc.keepassxc", "x.unknown"}; });
  DenylistEditor editor(model(), apps_);
  ASSERT_EQ(editor.rows().size(), 2u);
  EXPECT_EQ(editor.rows()[0].name->text(), "KeePassXC");
  EXPECT_EQ(editor.rows()[0].id->text(), "org.keepassxc.keepassxc");
  EXPECT_EQ(editor.rows()[1].name->text(), "x.unknown") << "no installed application: the id is the name";
  EXPECT_EQ(editor.rows()[0].remove->toolTip(), "Remove org.keepassxc.keepassxc");
  // The editor is never shown, so isVisible() would be false whatever its state; isHidden()
  // reports whether the label itself was hidden.
  EXPECT_TRUE(editor.emptyText()->isHidden());

  editor.rows()[0].remove->click();
  EXPECT_EQ(search().sensitiveBundleDenylist, (std::vector<std::string>{"x.unknown"}));
  ASSERT_EQ(editor.rows().size(), 1u);
  // rows() is fetched again after each click, since removing an id changes the list: index 0 is
  // now "x.unknown".
  editor.rows()[0].remove->click();
  EXPECT_TRUE(search().sensitiveBundleDenylist.empty());
  EXPECT_TRUE(editor.rows().empty());
  EXPECT_FALSE(editor.emptyText()->isHidden());
  EXPECT_EQ(editor.emptyText()->text(), "No apps excluded.");
}

TEST_F(SearchPane, TypedIDsAreTrimmedAndTheFieldAlwaysClears) {
  DenylistEditor editor(model(), apps_);
  EXPECT_EQ(editor.manualField()->placeholderText(), "or an app id, e.g. org.gnome.nautilus");
  const std::vector<std::string> before = search().sensitiveBundleDenylist;
  // The denylist is not reset between cases, so their order matters. The second member is
  // everything added so far, not what this case adds: the third case types a listed id and still
  // expects one entry, and the fourth, which differs only in case, brings the total to two.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"  \t ", {}},                                 // blank: nothing
      {"  org.example.app\t", {"org.example.app"}},  // trimmed
      {"org.example.app", {"org.example.app"}},      // listed already: not twice
      {"Org.Example.App", {"org.example.app", "Org.Example.App"}},
  };
  for (const auto& [typed, added] : cases) {
    editor.manualField()->setText(typed);
    // setText() only fills the field; the Return key is what submits it.
    QTest::keyClick(editor.manualField(), Qt::Key_Return);
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(search().sensitiveBundleDenylist, expected) << typed;
    EXPECT_TRUE(editor.manualField()->text().isEmpty()) << typed;
  }
}

TEST_F(SearchPane, ResultsSectionFollowsAutoPickAndClampsItsSteppers) {
  VisionSettingsView view(model(), models_, nullptr, apps_);
  QFormLayout* results = view.resultsForm();
  // Asks the form layout, not the widget, so the answer does not depend on the view being on
  // screen.
  auto shown = [&](QWidget* field) { return results->isRowVisible(field); };
  EXPECT_TRUE(shown(view.observabilityPicker()));
  EXPECT_TRUE(shown(view.pickerLimitStepper()));
  EXPECT_TRUE(shown(view.autoPickPicker()));
  EXPECT_FALSE(shown(view.confidenceStepper()));
  // The slider sits inside a container that is the row's field, so the layout has to be asked
  // about the parent.
  EXPECT_FALSE(shown(view.marginSlider()->parentWidget()));

  // Setting the index from code does not emit activated, so the next line sends the signal a
  // user's choice would cause.
  view.autoPickPicker()->setCurrentIndex(1);
  emit view.autoPickPicker()->activated(1);
  EXPECT_EQ(search().autoPick, AutoPickPolicy::whenConfident);
  EXPECT_TRUE(shown(view.confidenceStepper()));
  EXPECT_TRUE(shown(view.marginSlider()->parentWidget()));
  EXPECT_EQ(view.confidenceStepper()->text(), "Min confidence: 80%");
  EXPECT_EQ(view.marginLabel()->text(), "Min lead over #2: 0.20");
  view.confidenceStepper()->stepUp();
  // One step is five points, from 80 to 85.
  EXPECT_EQ(search().autoPickConfidence, 85);
  EXPECT_EQ(view.confidenceStepper()->text(), "Min confidence: 85%");
  // The slider counts in thousandths: 455 is stored as 0.455, while the label rounds to two
  // decimals and reads 0.46.
  view.marginSlider()->setValue(455);
  EXPECT_DOUBLE_EQ(search().autoPickMargin, 0.455);
  EXPECT_EQ(view.marginLabel()->text(), "Min lead over #2: 0.46");

  // "Results to show" stays within 1…min(maxResults, 12).
  for (std::int64_t maxResults : {8, 3, 30}) {
    edit([maxResults](Configuration& c) { c.windowSearch.maxResults = maxResults; });
    // The three rounds give tops of 8, 3 and 12: the results limit decides in the first two, the
    // fixed cap in the last.
    const std::int64_t top = std::min<std::int64_t>(maxResults, 12);
    // Going from 1 to 12 takes 11 steps, so 14 overshoots in either direction, and the surplus
    // steps must leave the value at its bound.
    for (int step = 0; step < 14; ++step) view.pickerLimitStepper()->stepUp();
    EXPECT_EQ(search().pickerLimit, top) << maxResults;
    EXPECT_EQ(view.pickerLimitStepper()->text(), QString("Results to show: %1").arg(top)) << maxResults;
    for (int step = 0; step < 14; ++step) view.pickerLimitStepper()->stepDown();
    EXPECT_EQ(search().pickerLimit, 1) << maxResults;
  }
}

TEST_F(SearchPane, ControlsWriteTheirFields) {
  VisionSettingsView view(model(), models_, nullptr, apps_);
  // A click toggles, so these expectations also fix the defaults: search off, rescan on, tab
  // indexing off.
  view.enableSwitch()->click();
  EXPECT_TRUE(search().enabled);
  view.rescanSwitch()->click();
  EXPECT_FALSE(search().captureOnSearch);
  view.indexTabsSwitch()->click();
  EXPECT_TRUE(search().indexTabs);
  emit view.scopePicker()->activated(1);
  EXPECT_EQ(search().captureScope, CaptureScope::allWindows);
  emit view.observabilityPicker()->activated(2);
  EXPECT_EQ(search().observability, ObservabilityTier::trace);
  // The test never sets this picker's index itself; the text shows that the picker follows the
  // stored tier.
  EXPECT_EQ(view.observabilityPicker()->currentText(), "Show the full pipeline, then pick");

  // The hot keys change their modifiers only: a stored key stays.
  edit([](Configuration& c) { c.windowSearch.voiceSearchHotkey.key = KeyCode(49); });
  view.textHotkeyEditor()->menu(Modifier::control)->choose(ModSide::left);
  view.voiceHotkeyEditor()->menu(Modifier::option)->choose(ModSide::either);
  view.textHotkeyEditor()->commit();
  view.voiceHotkeyEditor()->commit();
  // Choosing a side stores the general modifier together with the flag for that side, whereas
  // "either" stores the general modifier alone.
  EXPECT_EQ(search().textSearchHotkey.modifiers, Modifier::control | Modifier::leftControl);
  // The text hot key had no key to begin with, and committing its modifiers must not give it one.
  EXPECT_FALSE(search().textSearchHotkey.key);
  EXPECT_EQ(search().voiceSearchHotkey.modifiers, Modifier::option);
  EXPECT_EQ(search().voiceSearchHotkey.key, KeyCode(49));

  // Permission rows: Screen Recording, Accessibility, Microphone.
  std::vector<Permission> asked;
  model().onRequestPermission = [&](Permission permission) { asked.push_back(permission); };
  // Clicks run in row order, so the comparison checks the order of the rows as well as the
  // permission each one asks for.
  for (PermissionRow* row : view.permissionRows()) row->grantButton()->click();
  EXPECT_EQ(asked, (std::vector<Permission>{Permission::screenRecording, Permission::accessibility,
                                            Permission::microphone}));
  EXPECT_EQ(view.backendSection()->header(), "Backend & model");
}

TEST_F(SearchPane, EmptyingTheDescribePromptRestoresTheDefault) {
  VisionSettingsView view(model(), models_, nullptr, apps_);
  const std::string& builtIn = WindowSearchConfiguration::defaultDescribePrompt();
  // Fixes the byte length of the built-in prompt, so an edit that changes its length has to update
  // this number too.
  EXPECT_EQ(builtIn.size(), 761u);
  view.promptEditor()->editor()->setPlainText("just titles");
  EXPECT_EQ(search().describeSystemPrompt, "just titles");
  // Text made only of whitespace counts as empty. The default goes back into the editor as well as
  // the config, so the two agree.
  view.promptEditor()->editor()->setPlainText(" \n\t");
  EXPECT_EQ(search().describeSystemPrompt, builtIn);
  EXPECT_EQ(view.promptEditor()->editor()->toPlainText().toStdString(), builtIn);
  // Moves away from the default first, so that the reset button has something to undo.
  view.promptEditor()->editor()->setPlainText("again");
  view.promptEditor()->resetButton()->click();
  EXPECT_EQ(search().describeSystemPrompt, builtIn);
}

TEST_F(SearchPane, LiveMenuListsAnotherQtProgramByItsDesktopEntry) {
  // The program's window class names its desktop entry (file names compare
  // lower-cased), which lives in a private data folder.
  const fs::path data = fs::path(folder_.path().toStdString()) / "data";
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.orvane.LineEditTester.desktop")
      << "[Desktop Entry]\nType=Application\nName=Line Edit Tester\nExec=orvane-test-lineedit\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // A destructor does the cleanup because a failed ASSERT returns early; on that path too, later
  // tests in this process must not look for desktop entries in the temporary folder.
  struct Restore {
    ~Restore() { ::unsetenv("XDG_DATA_HOME"); }
  } restore;

  test::ChildProcess::Options options;
  options.argv = {ORVANE_LINEEDIT_APP_PATH, "--class", "org.orvane.LineEditTester"};
  // The program has to join the display the listing reads, and as an X11 client, or its window
  // would never reach the client list.
  options.environment = {{"DISPLAY", test::qtTestDisplay()->name()}, {"QT_QPA_PLATFORM", "xcb"}};
  options.pipeStdin = true;  // the program quits when its input ends
  auto program = test::ChildProcess::start(options);
  ASSERT_TRUE(program) << program.error();

  auto live = std::make_shared<X11RunningApplications>(test::qtTestDisplay()->name());
  // The name comes from the desktop entry's Name line, and the id is the window class in lower
  // case: "org.orvane.LineEditTester" becomes "org.orvane.lineedittester".
  const RunningApplication tester{"Line Edit Tester", "org.orvane.lineedittester"};
  // The program starts and maps its window in its own time, so the listing is polled. The search
  // compares the whole entry, so a match also proves that the desktop entry was found and read.
  ASSERT_TRUE(test::waitForQt([&] {
    auto running = live->runningApplications();
    return std::ranges::find(running, tester) != running.end();
  })) << "the program's window never showed in the client list";

  DenylistEditor editor(model(), live);
  editor.fillMenu();
  const std::vector<std::string> texts = menuTexts(*editor.addMenu());
  EXPECT_EQ(std::ranges::count(texts, "Line Edit Tester  \u00B7  org.orvane.lineedittester"), 1);
  // The test process is itself a Qt program on this display, so its own windows have to be kept
  // out of the menu.
  for (const std::string& text : texts) EXPECT_EQ(text.find("orvane-qt-test"), std::string::npos) << "our own window";

  // The entry is picked by the action's data, which holds the bare id, and not by the display
  // text.
  for (QAction* action : editor.addMenu()->actions()) {
    if (action->data().toString() == "org.orvane.lineedittester") action->trigger();
  }
  EXPECT_EQ(search().sensitiveBundleDenylist.back(), "org.orvane.lineedittester");
  // The row takes its name from the live listing, since only the id was stored.
  EXPECT_EQ(editor.rows().back().name->text(), "Line Edit Tester");
  // The menu still holds the actions made before the id was added, so it has to be filled again
  // before the count means anything.
  editor.fillMenu();
  EXPECT_EQ(std::ranges::count(menuTexts(*editor.addMenu()), "Line Edit Tester  \u00B7  org.orvane.lineedittester"), 0)
      << "a listed application is not offered again";
}

}  // namespace
}  // namespace orvane
