/*
 * Drives the settings widgets with simulated clicks, keys and direct calls, then checks both what
 * they show and what they write. A Stored value stands behind most widgets: the widget reads and
 * writes through its Binding, and the test inspects the value and the list of writes. Stored sends
 * no signal, so after changing it by hand a test calls refresh() to make the widget look again.
 * The permission row is the exception: it follows a real SettingsModel.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "OrvaneApp/Settings/MillisecondStepperField.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A stored value with every write recorded; writes are stored as they come.
template <class T>
struct Stored {
  T value;
  // Writes equal to the current value are kept too, so the length of the list tells how often a
  // widget wrote, not just how it ended.
  std::vector<T> writes;
  // Both lambdas hold this, so a Stored must stay where it is and outlive the widgets on its
  // binding. The tests declare it before the widget or window, which makes it the last to be
  // destroyed.
  Binding<T> binding() {
    return {[this] { return value; }, [this](T v) {
              writes.push_back(v);
              value = v;
            }};
  }
};

class SettingsControls : public ::testing::Test {
 protected:
  // Widgets cannot be built without a QApplication; a fatal failure here makes gtest skip the test
  // body.
  void SetUp() override { ASSERT_TRUE(test::qtTestApplication()); }
};

// Surrounding white space is dropped, then the text must be one whole number that fits in 64 bits,
// or the minimum is written. 9223372036854775808 is one too large and so gives 0, not the largest
// value; 40 with a minimum of 100 gives 100.
TEST_F(SettingsControls, MillisecondFieldCommitsWholeNumbersOrTheMinimum) {
  struct Row {
    const char* text;
    std::int64_t minimum;
    std::int64_t written;
  };
  const Row rows[] = {
      {" 250 ", 0, 250},   {"abc", 0, 0},       {"", 0, 0},         {"-40", 0, 0},
      {"+75", 0, 75},      {"1,000", 0, 0},     {"12.5", 0, 0},     {"\t300\n", 0, 300},
      {"40", 100, 100},    {"9223372036854775807", 0, int64Max}, {"9223372036854775808", 0, 0},
      {"+", 0, 0},         {"7 5", 0, 0},       {"abc", 25, 25},
  };
  for (const Row& row : rows) {
    // No row expects 500, so the starting value cannot pass for a written one.
    Stored<std::int64_t> stored{500, {}};
    MillisecondStepperField field(stored.binding(), 25, row.minimum);
    field.commit(QString::fromUtf8(row.text));
    // Exactly one write, also for rejected text; the fatal check keeps writes[0] from reading an
    // empty vector.
    ASSERT_EQ(stored.writes.size(), 1u) << row.text;
    EXPECT_EQ(stored.writes[0], row.written) << '"' << row.text << '"';
    EXPECT_EQ(field.field()->text().toLongLong(), row.written) << row.text;
  }
}

TEST_F(SettingsControls, MillisecondFieldStepsAndSaturatesAtTheTop) {
  Stored<std::int64_t> stored{975, {}};
  MillisecondStepperField field(stored.binding(), 25);
  // One step is the 25 given to the constructor: 975 goes to 1000 and the click below brings it
  // back.
  QTest::mouseClick(field.upButton(), Qt::LeftButton);
  EXPECT_EQ(stored.writes, (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(field.field()->text(), "1000");
  QTest::mouseClick(field.downButton(), Qt::LeftButton);
  EXPECT_EQ(stored.value, 975);

  // At the floor the stepper writes the minimum, never below it.
  Stored<std::int64_t> low{10, {}};
  MillisecondStepperField floor(low.binding(), 25, 0);
  // 10 - 25 would be -15, which is raised to the minimum of 0.
  floor.stepBy(-1);
  EXPECT_EQ(low.value, 0);

  // A huge stored value shows, and stepping up from it stays at the largest value.
  Stored<std::int64_t> huge{int64Max, {}};
  MillisecondStepperField top(huge.binding(), 25);
  EXPECT_EQ(top.field()->text().toStdString(), std::to_string(int64Max));
  // The stepper's own number is capped at stepperMaximum while the text above keeps all 19 digits,
  // so the text cannot be derived from the stepper.
  EXPECT_EQ(top.stepperValue(), MillisecondStepperField::stepperMaximum);
  top.stepBy(1);
  // The step is still written once although the value does not move.
  EXPECT_EQ(huge.writes, (std::vector<std::int64_t>{int64Max}));

  // Converting an out-of-range double to an integer is undefined in C++, so the limits have to be
  // applied before the cast.
  EXPECT_EQ(MillisecondStepperField::saturatingRound(1e30), int64Max);
  EXPECT_EQ(MillisecondStepperField::saturatingRound(-1e30), std::numeric_limits<std::int64_t>::min());
  // Halves go away from zero; rounding to even would give 2 and -2 here.
  EXPECT_EQ(MillisecondStepperField::saturatingRound(2.5), 3);
  EXPECT_EQ(MillisecondStepperField::saturatingRound(-2.5), -3);
}

// A stored 40 under a minimum of 100 is shown as 100, but merely opening the settings must not
// change the configuration, so the 40 stays stored.
TEST_F(SettingsControls, MillisecondFieldShowsTheMinimumWithoutWriting) {
  Stored<std::int64_t> stored{40, {}};
  MillisecondStepperField field(stored.binding(), 25, 100);
  EXPECT_EQ(field.field()->text(), "100");
  EXPECT_EQ(field.stepperValue(), 100.0);
  EXPECT_TRUE(stored.writes.empty());
}

TEST_F(SettingsControls, MillisecondFieldLeavesTypedTextAloneUntilEditingEnds) {
  Stored<std::int64_t> stored{200, {}};
  QWidget window;
  // The window owns the field and deletes it, hence the plain new.
  auto* field = new MillisecondStepperField(stored.binding(), 25, 0, &window);
  window.show();
  // Focus only reaches a field in an exposed, active window and arrives through the event loop, so
  // each stage is waited for before typing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  field->field()->setFocus();
  ASSERT_TRUE(test::waitForQt([&] { return field->field()->hasFocus(); }));
  // With everything selected, typing replaces the 200 instead of adding digits to it.
  field->field()->selectAll();
  QTest::keyClicks(field->field(), "35");
  // A change from elsewhere redraws: the stepper follows, the text does not.
  stored.value = 600;
  field->refresh();
  EXPECT_EQ(field->field()->text(), "35");
  EXPECT_EQ(field->stepperValue(), 600.0);
  // Return ends the edit and commits the typed 35, which wins over the 600 that arrived in the
  // meantime.
  QTest::keyClick(field->field(), Qt::Key_Return);
  EXPECT_EQ(stored.value, 35);
  EXPECT_EQ(field->field()->text(), "35");
}

// Reads the colour from the button's palette, not from drawn pixels, as text such as #rrggbb so
// that a failed comparison is readable.
std::string labelColour(const QToolButton* button) {
  return button->palette().color(QPalette::ButtonText).name().toStdString();
}

// The labels are PC key names and differ from the enumerator names: the command menu reads Hyper
// and the fn menu reads Super.
TEST_F(SettingsControls, ModifierEditorHasFiveMenusInOrder) {
  Stored<Modifier> stored{Modifier(), {}};
  SettingsModel dummy(Configuration::defaultValue());
  ModifierEditor editor([&](Modifier kind) {
    // kind is captured by value because the parameter is gone by the time the binding runs; stored
    // is shared by reference, so all five menus edit the same value.
    return Binding<ModSide>{[&, kind] { return sideState(stored.value, kind); },
                            [&, kind](ModSide side) { stored.value = applying(side, kind, stored.value); }};
  });
  std::vector<std::string> labels;
  std::vector<std::string> tips;
  for (ModifierSideMenu* menu : editor.menus()) {
    labels.push_back(menu->text().toStdString());
    tips.push_back(menu->toolTip().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Hyper", "Super"}));
  EXPECT_EQ(tips.front(), "Ctrl: off / either side / left / right");
  EXPECT_EQ(tips[3], "Hyper: off / either side / left / right");
  EXPECT_EQ(tips.back(), "Super: off / either side / left / right");

  auto titles = [](ModifierSideMenu* menu) {
    std::vector<std::string> result;
    for (auto& [action, side] : menu->choices()) result.push_back(action->text().toStdString());
    return result;
  };
  // fn has no left or right bit, so its menu offers two choices where the others offer four.
  EXPECT_EQ(titles(editor.menu(Modifier::fn)), (std::vector<std::string>{"Not required", "Required"}));
  EXPECT_EQ(titles(editor.menu(Modifier::command)),
            (std::vector<std::string>{"Not required", "Either side", "Left only", "Right only"}));
  // Bare key names while off, in the secondary colour.
  EXPECT_EQ(labelColour(editor.menu(Modifier::command)),
            editor.palette().color(QPalette::PlaceholderText).name().toStdString());
}

// Choosing from a menu changes only the editor's draft; commit() hands it to the bindings.
TEST_F(SettingsControls, ChoosingRightOnlyWritesTheRightBitAndShowsTheAccent) {
  Stored<Modifier> stored{Modifier::option, {}};
  ModifierEditor editor([&](Modifier kind) {
    return Binding<ModSide>{[&, kind] { return sideState(stored.value, kind); },
                            [&, kind](ModSide side) { stored.value = applying(side, kind, stored.value); }};
  });
  ModifierSideMenu* command = editor.menu(Modifier::command);
  QAction* rightOnly = command->choices().back().first;
  // Pins down that the last choice is the right-hand one before the test relies on it.
  ASSERT_EQ(rightOnly->text(), "Right only");
  rightOnly->trigger();
  EXPECT_EQ(command->text().toStdString(), "Right Hyper") << "the menu shows the side being built";
  EXPECT_EQ(stored.value, Modifier::option) << "and writes it only when the editor commits";
  editor.commit();
  // The write merges into what is stored: option stays, and command gains both its kind bit and
  // its right side bit.
  EXPECT_EQ(stored.value, Modifier::option | Modifier::command | Modifier::rightCommand);
  EXPECT_EQ(command->text().toStdString(), "Right Hyper");
  EXPECT_EQ(labelColour(command), editor.palette().color(QPalette::Highlight).name().toStdString());
  EXPECT_EQ(command->font().weight(), QFont::DemiBold);
  EXPECT_TRUE(rightOnly->isChecked());

  // Both side bits read as left.
  stored.value = Modifier::shift | Modifier::leftShift | Modifier::rightShift;
  editor.refresh();
  EXPECT_EQ(editor.menu(Modifier::shift)->text().toStdString(), "Left Shift");
  // The prefix carries its own trailing space, so it can stand directly before the key name.
  EXPECT_EQ(editor.menu(Modifier::shift)->sidePrefix(), "Left ");

  // fn's "Required" is checked for fn held.
  stored.value = Modifier::fn;
  editor.refresh();
  // Held fn reads as ModSide::either, and that is the side behind the last of its two choices.
  EXPECT_TRUE(editor.menu(Modifier::fn)->choices().back().first->isChecked());
  EXPECT_EQ(editor.menu(Modifier::fn)->text(), "Super");
}

// Swapping one modifier for others passes through combinations nobody wants live, such as none at
// all, so the menus collect choices until Return or until the editor is hidden.
TEST_F(SettingsControls, AHalfBuiltHotKeyIsWrittenOnceWhenTheEditorCommits) {
  Stored<Modifier> stored{Modifier::fn, {}};
  int writes = 0;
  QWidget window;
  auto* editor = new ModifierEditor(
      [&](Modifier kind) {
        return Binding<ModSide>{[&, kind] { return sideState(stored.value, kind); },
                                [&, kind](ModSide side) {
                                  ++writes;
                                  stored.value = applying(side, kind, stored.value);
                                }};
      },
      &window);
  window.show();
  struct Commit {
    const char* name;
    std::function<void()> commit;
  };
  const std::vector<Commit> commits = {
      {"Return", [&] { QTest::keyClick(editor, Qt::Key_Return); }},
      {"hidden", [&] { window.hide(); }},
  };
  for (const auto& c : commits) {
    SCOPED_TRACE(c.name);
    stored.value = Modifier::fn;
    writes = 0;
    // A hidden widget gets no further hide event, so the window has to be visible before each
    // commit.
    window.show();
    editor->menu(Modifier::fn)->choose(ModSide::off);
    editor->menu(Modifier::control)->choose(ModSide::either);
    editor->menu(Modifier::shift)->choose(ModSide::left);
    EXPECT_EQ(stored.value, Modifier::fn) << "nothing half-built is live";
    EXPECT_EQ(editor->menu(Modifier::shift)->text().toStdString(), "Left Shift");
    c.commit();
    EXPECT_EQ(stored.value, Modifier::control | Modifier::shift | Modifier::leftShift);
    // One write for each menu that changed. Each touches only the bits of its own kind, so the
    // result does not depend on their order.
    EXPECT_EQ(writes, 3);
    EXPECT_FALSE(editor->hasPendingChanges());
  }
  // Choosing what is stored already leaves nothing to write.
  editor->menu(Modifier::control)->choose(ModSide::either);
  EXPECT_FALSE(editor->hasPendingChanges());
}

// The click only asks for the permission; what the row shows comes from the model's granted state,
// which setGranted changes.
TEST_F(SettingsControls, PermissionRowGrantsOnlyAfterTheSync) {
  SettingsModel model(Configuration::defaultValue());
  std::vector<Permission> requests;
  model.onRequestPermission = [&](Permission permission) { requests.push_back(permission); };
  PermissionRow row("Microphone", Permission::microphone, model);
  // isVisible() is false for a child of a window that is not shown, so the row has to be on screen
  // for these checks to mean anything.
  row.show();
  EXPECT_TRUE(row.grantButton()->isVisible());
  EXPECT_EQ(row.grantButton()->text(), "Grant…");
  EXPECT_FALSE(row.grantedLabel()->isVisible());

  QTest::mouseClick(row.grantButton(), Qt::LeftButton);
  EXPECT_EQ(requests, (std::vector<Permission>{Permission::microphone}));
  EXPECT_TRUE(row.grantButton()->isVisible());  // unchanged until the model syncs

  model.setGranted({{Permission::microphone, true}});
  EXPECT_FALSE(row.grantButton()->isVisible());
  EXPECT_TRUE(row.grantedLabel()->isVisible());
  EXPECT_EQ(row.grantedLabel()->text(), "Granted");

  // Another permission being granted does not count: the row looks up its own.
  model.setGranted({{Permission::microphone, false}, {Permission::accessibility, true}});
  EXPECT_TRUE(row.grantButton()->isVisible());
}

TEST_F(SettingsControls, PromptEditorShowsResetOnlyAwayFromTheDefault) {
  const std::string fallback = "Describe the window.";
  Stored<std::string> stored{fallback, {}};
  SystemPromptEditor editor("Planner system prompt", stored.binding(), fallback, "Caption");
  editor.show();
  EXPECT_FALSE(editor.resetButton()->isVisible());

  // The comparison is exact, so one trailing space is enough to offer the reset.
  stored.value = fallback + " ";
  editor.refresh();
  EXPECT_TRUE(editor.resetButton()->isVisible());
  EXPECT_EQ(editor.editor()->toPlainText().toStdString(), fallback + " ");

  QTest::mouseClick(editor.resetButton(), Qt::LeftButton);
  // The reset is the only write, which shows that refresh() filled the editor without the new text
  // being taken for typing.
  EXPECT_EQ(stored.writes, (std::vector<std::string>{fallback}));
  EXPECT_FALSE(editor.resetButton()->isVisible());

  // An empty prompt also differs from the default and can be reset.
  stored.value = "";
  editor.refresh();
  EXPECT_TRUE(editor.resetButton()->isVisible());
}

TEST_F(SettingsControls, PromptEditorWritesEveryKeystroke) {
  Stored<std::string> stored{"", {}};
  QWidget window;
  auto* editor = new SystemPromptEditor("VLM system prompt", stored.binding(), "ab", "", &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  editor->editor()->setFocus();
  ASSERT_TRUE(test::waitForQt([&] { return editor->editor()->hasFocus(); }));
  QTest::keyClicks(editor->editor(), "ab");
  // Each key writes the whole text so far, not the added character, and without waiting for the
  // edit to end.
  EXPECT_EQ(stored.writes, (std::vector<std::string>{"a", "ab"}));
  EXPECT_FALSE(editor->resetButton()->isVisible());  // typed exactly the default
}

}  // namespace
}  // namespace orvane
