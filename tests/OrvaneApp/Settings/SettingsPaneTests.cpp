/*
 * Follows changes in whole settings panes through to the JSON on disk. A click writes through the
 * model, the preview applies the change, corrects it where needed and saves it, and the model's
 * signal makes the view redraw; the tests compare widget, model and file. Each fixture test gets
 * its own folder, so no saved state carries over. The last test instead starts the preview program
 * as a child process and checks its output, screenshot and exit status.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneApp/Settings/GeneralSettingsView.h"
#include "OrvaneApp/Settings/GesturesSettingsView.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/SettingsPreview.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Input/PCKeyNames.h"
#include "OrvaneKit/Support/AppIdentity.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A preview over a config file in a fresh folder, as the harness runs it.
class SettingsPanes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    ASSERT_TRUE(folder_.isValid());
    // The orvane folder does not exist yet, so the preview has to create it when it first saves.
    preview_ = std::make_unique<SettingsPreview>(fs::path(folder_.path().toStdString()) / "orvane" / "config.json");
  }

  // The saved file, checked for owner-only access and sorted keys on every level.
  nlohmann::json savedFile() {
    const fs::path& file = preview_->configFile();
    struct stat info {};
    // EXPECT, because the fatal ASSERT macros work only in functions returning void.
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // ordered_json keeps keys as they stand in the file. Plain json sorts them while parsing and
    // would hide a wrong order, so it is used only for the returned value.
    auto ordered = nlohmann::ordered_json::parse(text.str());
    expectSorted(ordered, "");
    return nlohmann::json::parse(text.str());
  }

  // Walks nested objects and builds a path such as .snap on the way down for the failure message.
  // Keys are compared byte by byte, so capitals sort before small letters.
  static void expectSorted(const nlohmann::ordered_json& value, const std::string& where) {
    if (!value.is_object()) return;
    // The empty string sorts before any real key, so the first key passes.
    std::string previous;
    for (auto it = value.begin(); it != value.end(); ++it) {
      EXPECT_LT(previous, it.key()) << "keys out of order at " << where;
      previous = it.key();
      expectSorted(it.value(), where + "." + it.key());
    }
  }

  // Gives null for a kind without a toggle; the tests use the result directly, so ask only for
  // kinds the view shows.
  QToolButton* zone(GesturesSettingsView& view, ZoneKind kind) {
    for (auto& [k, toggle] : view.zoneToggles()) {
      if (k == kind) return toggle;
    }
    return nullptr;
  }

  // Declared before preview_ so that the preview is destroyed first, while its folder still
  // exists.
  QTemporaryDir folder_;
  std::unique_ptr<SettingsPreview> preview_;
};

TEST_F(SettingsPanes, GesturesZoneTogglesWriteTheZoneSet) {
  GesturesSettingsView view(preview_->model());
  std::vector<std::string> titles;
  for (auto& [kind, toggle] : view.zoneToggles()) {
    titles.push_back(toggle->text().toStdString());
    EXPECT_TRUE(toggle->isChecked());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Halves", "Quarters", "Maximize", "Center"}));

  zone(view, ZoneKind::quarters)->click();
  // Zones are saved in the order of the toggles, not alphabetically; sorting concerns only object
  // keys.
  EXPECT_EQ(savedFile()["snap"]["zones"], nlohmann::json::parse(R"(["halves","maximize","center"])"));
  EXPECT_FALSE(zone(view, ZoneKind::quarters)->isChecked());

  for (ZoneKind kind : {ZoneKind::halves, ZoneKind::maximize, ZoneKind::center}) zone(view, kind)->click();
  // Switching everything off saves an empty array, which differs from a missing entry.
  EXPECT_EQ(savedFile()["snap"]["zones"], nlohmann::json::array());
  zone(view, ZoneKind::center)->click();
  EXPECT_EQ(savedFile()["snap"]["zones"], nlohmann::json::parse(R"(["center"])"));
  EXPECT_EQ(preview_->model().config().snap.zones, (ZoneKindSet{ZoneKind::center}));
}

TEST_F(SettingsPanes, ChordWithoutAnyModifierFallsBackToItsDefault) {
  // Start from a chord that differs from the default, with fn, the last menu,
  // as its only kind, so that the fallback comes with the last choice.
  preview_->apply([](Configuration& c) { c.moveChord = Chord(Modifier::fn); });
  GesturesSettingsView view(preview_->model());
  ModifierEditor* editor = view.moveChordEditor();
  // A required modifier has its label in the accent colour, so this shows that the view picked up
  // the fn-only chord.
  EXPECT_EQ(editor->menu(Modifier::fn)->palette().color(QPalette::ButtonText), view.palette().color(QPalette::Highlight));

  // The first choice of each menu is the off one. Triggering it fills only the draft, so the
  // stored chord stays whole until commit().
  for (ModifierSideMenu* menu : editor->menus()) menu->choices().front().first->trigger();  // "Not required"
  editor->commit();
  const Chord fallback = Configuration::defaultValue().moveChord;
  // A chord without modifiers is not kept: the owner puts the default in its place, and both model
  // and file must hold that, not the empty chord.
  EXPECT_EQ(preview_->model().config().moveChord, fallback);
  EXPECT_EQ(savedFile()["moveChord"], fallback.toJSON());
  for (const auto& entry : ModifierEditor::mods) {
    // The menus must follow the corrected value as well: kinds in the default chord show either
    // side, the rest show off, although the user chose off everywhere.
    bool held = fallback.modifiers.contains(entry.kind);
    auto* menu = editor->menu(entry.kind);
    auto checked = std::find_if(menu->choices().begin(), menu->choices().end(),
                                [](auto& choice) { return choice.first->isChecked(); });
    // Fatal, because checked is dereferenced next and would otherwise be the end iterator.
    ASSERT_NE(checked, menu->choices().end());
    EXPECT_EQ(checked->second, held ? ModSide::either : ModSide::off) << pcKeyName(entry.kind);
  }
  // The resize chord stayed.
  EXPECT_EQ(preview_->model().config().resizeChord, Configuration::defaultValue().resizeChord);
}

TEST_F(SettingsPanes, GesturesPickersAndSwitchesWriteTheirFields) {
  GesturesSettingsView view(preview_->model());
  EXPECT_EQ(view.sideSplitPicker()->count(), 3);
  EXPECT_EQ(view.sideSplitPicker()->itemText(1), "Third");
  view.sideSplitPicker()->setCurrentIndex(1);
  // setCurrentIndex() does not emit activated, which Qt keeps for choices made by the user, so the
  // test emits it to stand in for one.
  emit view.sideSplitPicker()->activated(1);
  EXPECT_EQ(savedFile()["snap"]["sideFraction"], "third");

  EXPECT_EQ(view.anchorPicker()->itemText(0), "Bottom-right");
  view.anchorPicker()->setCurrentIndex(1);
  emit view.anchorPicker()->activated(1);
  EXPECT_EQ(savedFile()["resizeAnchor"], "nearestCorner");
  EXPECT_EQ(view.anchorPicker()->currentText(), "Nearest corner");

  // Move off changes only moveEnabled; the chord stays editable.
  Configuration before = preview_->model().config();
  view.moveSwitch()->click();
  Configuration expected = before;
  expected.moveEnabled = false;
  // Comparing whole configurations shows that no other field moved with the switch.
  EXPECT_EQ(preview_->model().config(), expected);
  EXPECT_FALSE(savedFile()["moveEnabled"].get<bool>());
  EXPECT_TRUE(view.moveChordEditor()->isEnabled());
  view.snapSwitch()->click();
  EXPECT_FALSE(savedFile()["snap"]["enabled"].get<bool>());
  EXPECT_TRUE(zone(view, ZoneKind::halves)->isEnabled());

  // A change from elsewhere shows at once.
  preview_->apply([](Configuration& c) { c.resizeEnabled = false; });
  // No refresh() is called here: the view listens to the model by itself.
  EXPECT_FALSE(view.resizeSwitch()->isChecked());
}

TEST_F(SettingsPanes, GesturesMarkAChordWhoseKeyTheKeymapLacks) {
  // A PC keymap: Ctrl, Alt, Shift and Super on both sides, no Hyper key.
  const Modifier pc = Modifier::control | Modifier::leftControl | Modifier::rightControl | Modifier::option |
                      Modifier::leftOption | Modifier::rightOption | Modifier::shift | Modifier::leftShift |
                      Modifier::rightShift | Modifier::fn;
  // Without command in this set, a chord that needs it cannot be pressed on the keyboard.
  preview_->model().setKeymapModifiers(pc);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new GesturesSettingsView(preview_->model());
  layout->addWidget(view);
  window.show();
  auto notes = view->findChildren<QLabel*>(QStringLiteral("missingKeyNote"));
  // One note belongs to the move chord and one to the resize chord; both labels exist all the time
  // and are shown or hidden.
  ASSERT_EQ(notes.size(), 2);
  auto shown = [&] {
    QStringList texts;
    for (QLabel* note : notes) {
      // isVisibleTo() tells whether the note itself is hidden within the window, without depending
      // on the window being on screen.
      if (note->isVisibleTo(&window)) texts << note->text();
    }
    return texts;
  };
  // Chords of keys it has: no note.
  preview_->apply([](Configuration& c) {
    c.moveChord.modifiers = Modifier::option | Modifier::fn;
    // The resize chord is kept to keys the keymap has, so a note in the rows below can come only
    // from the move chord.
    c.resizeChord.modifiers = Modifier::control | Modifier::fn;
  });
  EXPECT_TRUE(shown().isEmpty());

  struct Row {
    const char* name;
    Modifier move;
    QStringList notes;
  };
  const Row rows[] = {
      {"Hyper", Modifier::option | Modifier::command | Modifier::fn,
       {QStringLiteral("\u26A0 This keyboard has no Hyper key: choose other keys for this chord.")}},
      {"right Hyper", Modifier::option | Modifier::command | Modifier::rightCommand | Modifier::fn,
       {QStringLiteral("\u26A0 This keyboard has no Hyper key: choose other keys for this chord.")}},
      {"keys it has", Modifier::control | Modifier::shift, {}},
  };
  // The rows share one view, so the last one also shows that a note goes away once the chord is
  // usable again.
  for (const Row& row : rows) {
    preview_->apply([&](Configuration& c) { c.moveChord.modifiers = row.move; });
    EXPECT_EQ(shown(), row.notes) << row.name;
  }
}

TEST_F(SettingsPanes, EmptiedPromptComesBackAsTheDefaultOnceEditingEnds) {
  // The wait further down looks for 830 characters. That counts UTF-16 units while this counts
  // bytes, and the two agree only as long as the prompt is plain ASCII. Change both numbers when
  // the prompt changes.
  ASSERT_EQ(AgentPlannerPrompt::system.size(), 830u);
  QWidget window;
  auto* editor = new SystemPromptEditor(
      "Planner system prompt",
      preview_->model().bind<std::string>([](auto& c) -> auto& { return c.agent.vlmPlanner.systemPrompt; }),
      std::string(AgentPlannerPrompt::system), "", &window);
  // A second widget that can take the focus, so that the test can end editing by moving it there.
  auto* elsewhere = new QPushButton("elsewhere", &window);
  elsewhere->move(0, 200);
  // The editor stands alone here, without a pane to connect it, so the test links it to the
  // model's signal.
  QObject::connect(&preview_->model(), &SettingsModel::changed, editor, &SystemPromptEditor::refresh);
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  elsewhere->setFocus();
  ASSERT_TRUE(test::waitForQt([&] { return elsewhere->hasFocus(); }));

  preview_->apply([](Configuration& c) { c.agent.vlmPlanner.systemPrompt = "Short prompt."; });
  EXPECT_EQ(editor->editor()->toPlainText(), "Short prompt.");
  EXPECT_TRUE(editor->resetButton()->isVisible());

  editor->editor()->setFocus();
  ASSERT_TRUE(test::waitForQt([&] { return editor->editor()->hasFocus(); }));
  editor->editor()->selectAll();
  QTest::keyClick(editor->editor(), Qt::Key_Backspace);
  EXPECT_EQ(editor->editor()->toPlainText(), "");  // not replaced while typing
  // The model already holds the default although the editor is still empty: the correction happens
  // on the write, but the text under the cursor is left alone so the user can go on typing.
  EXPECT_EQ(savedFile()["agent"]["vlmPlanner"]["systemPrompt"], std::string(AgentPlannerPrompt::system));

  // Losing the focus ends the edit, and the editor then catches up with the stored default.
  elsewhere->setFocus();
  ASSERT_TRUE(test::waitForQt([&] { return editor->editor()->toPlainText().size() == 830; }));
  EXPECT_EQ(editor->editor()->toPlainText().toStdString(), AgentPlannerPrompt::system);
  EXPECT_FALSE(editor->resetButton()->isVisible());

  // Moves the prompt off the default again so that the reset button is back and can be clicked.
  preview_->apply([](Configuration& c) { c.agent.vlmPlanner.systemPrompt = "Other."; });
  QTest::mouseClick(editor->resetButton(), Qt::LeftButton);
  EXPECT_EQ(savedFile()["agent"]["vlmPlanner"]["systemPrompt"], std::string(AgentPlannerPrompt::system));
  EXPECT_FALSE(editor->resetButton()->isVisible());
}

TEST_F(SettingsPanes, StartAtLoginShowsWhatTheOwnerKept) {
  SettingsModel& model = preview_->model();
  bool refuse = true;
  std::vector<bool> asked;
  // Plays the owner: it records the request and then reports the state it kept, which may differ
  // from what was asked.
  model.onSetStartsAtLogin = [&](bool on) {
    asked.push_back(on);
    model.setStartsAtLogin(refuse ? false : on);
  };
  GeneralSettingsView view(model);
  EXPECT_FALSE(view.startAtLoginSwitch()->isChecked());

  // The click has already flipped the switch on when the owner answers false. The model's value
  // was false before as well, so the switch must be set back even though nothing changed in the
  // model.
  view.startAtLoginSwitch()->click();
  EXPECT_EQ(asked, (std::vector<bool>{true}));
  EXPECT_FALSE(view.startAtLoginSwitch()->isChecked());

  refuse = false;
  view.startAtLoginSwitch()->click();
  EXPECT_TRUE(view.startAtLoginSwitch()->isChecked());
  EXPECT_EQ(asked, (std::vector<bool>{true, true}));

  // Without a callback the switch keeps showing the model.
  model.onSetStartsAtLogin = nullptr;
  // The click would turn the switch off, but with nobody to ask the model stays true and the
  // switch has to return to it.
  view.startAtLoginSwitch()->click();
  EXPECT_TRUE(view.startAtLoginSwitch()->isChecked());
}

TEST_F(SettingsPanes, GeneralButtonsAndVersion) {
  SettingsModel& model = preview_->model();
  int opened = 0;
  int about = 0;
  model.onOpenConfigFile = [&] { ++opened; };
  model.onShowAbout = [&] { ++about; };
  GeneralSettingsView view(model);
  const std::string name = AppIdentity::displayName();
  // Built from AppIdentity instead of fixed text, so the test holds when the name or version
  // changes.
  EXPECT_EQ(view.versionLabel()->text().toStdString(), name + "  ·  " + AppIdentity::version());
  EXPECT_EQ(view.aboutButton()->text().toStdString(), "About " + name + "…");
  EXPECT_EQ(view.openConfigButton()->text(), "Open config file…");
  view.openConfigButton()->click();
  view.aboutButton()->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(about, 1);
  // The file appears with the first saved change, so its absence shows that nothing was written.
  EXPECT_FALSE(fs::exists(preview_->configFile()));  // the General pane edits no field
}

TEST(SettingsPreviewHarness, StartsEachPaneAndGrabsIt) {
  // The child is a separate process and needs the name of the test display in its environment to
  // draw there.
  test::XvfbDisplay* display = test::qtTestDisplay();
  ASSERT_TRUE(display);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (std::string pane : {"general", "gestures"}) {
    std::string shot = folder.filePath(QString::fromStdString(pane + ".png")).toStdString();
    auto child = test::ChildProcess::start(
        {.argv = {ORVANE_SETTINGS_PREVIEW_PATH, "--pane", pane, "--screenshot", shot},
         .environment = {{"DISPLAY", display->name()}, {"QT_QPA_PLATFORM", "xcb"}},
         .captureStdout = true});
    ASSERT_TRUE(child) << child.error();
    // The program prints its config path first. The time limits keep a child that hangs from
    // blocking the whole run.
    auto line = child->readLine(std::chrono::seconds(20));
    ASSERT_TRUE(line) << pane;
    EXPECT_TRUE(line->starts_with("config: ")) << *line;
    EXPECT_TRUE(line->ends_with("/orvane/config.json")) << *line;
    // With --screenshot the program ends by itself once the picture is taken.
    auto status = child->waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status) << pane;
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << pane;
    // The size rules out an empty or cut-off picture; file_size() throws if none was written.
    EXPECT_GT(fs::file_size(shot), 1000u) << pane;
  }
  // This pane name is not accepted: the program must exit with status 2 and not fall back to
  // another pane.
  auto unknown = test::ChildProcess::start({ORVANE_SETTINGS_PREVIEW_PATH, "--pane", "search"});
  ASSERT_TRUE(unknown) << unknown.error();
  auto status = unknown->waitForExit(std::chrono::seconds(20));
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

}  // namespace
}  // namespace orvane
