/*
 * Drives a submenu of modifier rows in which clicks build a chord and closing hands it over once.
 * render() shows the owner's chord, triggering a row changes a working set that the ticks follow,
 * and commit() or closing the submenu passes that set to the callback. Afterwards the ticks show
 * the last rendered chord again until the owner renders a new one. The tests need the shared Qt
 * application before they make a menu. A last test covers MenuOpenObserver, which calls back when
 * a menu opens.
 */
#include "OrvaneApp/Menu/ChordEditor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <vector>

#include "tests/OrvaneApp/Menu/MenuTestApplication.h"

namespace orvane {
namespace {

// Looks a row up by its modifier and not by its title. The callers use the result unchecked, so
// they must pass one of the five plain kinds, without a side flag.
QAction* rowOf(const ChordEditor& editor, Modifier kind) {
  for (const auto& [modifier, row] : editor.items()) {
    if (modifier == kind) return row;
  }
  return nullptr;
}

// One entry per row, in the editor's own order, which the expected lists have to follow.
std::vector<bool> ticks(const ChordEditor& editor) {
  std::vector<bool> result;
  for (const auto& item : editor.items()) result.push_back(item.second->isChecked());
  return result;
}

TEST(ChordEditor, BuildsOneRowPerModifierKind) {
  ASSERT_TRUE(test::menuTestApplication());
  ChordEditor editor("Move Chord", [](Modifier) {});
  std::vector<std::string> titles;
  for (QAction* row : editor.submenu()->actions()) titles.push_back(row->text().toStdString());
  // The rows put Super last, although a written chord puts it first, as in "Super + Right Hyper".
  EXPECT_EQ(titles, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Hyper", "Super"}));
  EXPECT_EQ(editor.parentItem()->text().toStdString(), "Move Chord");
  EXPECT_EQ(editor.parentItem()->menu(), editor.submenu());
  EXPECT_EQ(ChordEditor::label(Modifier::shift | Modifier::leftShift), "Left Shift");
}

// One click on a rendered chord. The ticks are those before the click, and again those after the
// commit; handedOver is what the callback must get.
struct ChordCase {
  const char* title;
  Modifier current;
  Modifier clicked;
  std::string parentTitle;
  std::vector<bool> ticks;  // control, option, shift, command, fn
  Modifier handedOver;
};

TEST(ChordEditor, ShowsTheChordAndHandsOverTheClickedSet) {
  ASSERT_TRUE(test::menuTestApplication());
  // A click flips one kind: control and option with a click on option leaves control. The rows
  // know kinds only, so in the fifth case a click on fn removes fn and also turns Right Hyper into
  // plain Hyper.
  const ChordCase cases[] = {
      {"Move Chord", Modifier::control | Modifier::option, Modifier::shift, "Move Chord: Ctrl + Alt",
       {true, true, false, false, false}, Modifier::control | Modifier::option | Modifier::shift},
      {"Move Chord", Modifier::control | Modifier::option, Modifier::option, "Move Chord: Ctrl + Alt",
       {true, true, false, false, false}, Modifier::control},
      {"Dictation Hotkey", Modifier(), Modifier::fn, "Dictation Hotkey: (none)",
       {false, false, false, false, false}, Modifier::fn},
      // A side requirement is dropped by any click.
      {"Resize Chord", Modifier::command | Modifier::leftCommand, Modifier::shift, "Resize Chord: Left Hyper",
       {false, false, false, true, false}, Modifier::command | Modifier::shift},
      {"Resize Chord", Modifier::command | Modifier::rightCommand | Modifier::fn, Modifier::fn, "Resize Chord: Super + Right Hyper",
       {false, false, false, true, true}, Modifier::command},
      // The only ticked row hands over the empty set; the owner ignores it.
      {"Dictation Hotkey", Modifier::control, Modifier::control, "Dictation Hotkey: Ctrl",
       {true, false, false, false, false}, Modifier()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parentTitle + " click " + c.clicked.description());
    std::vector<Modifier> received;
    ChordEditor editor(c.title, [&received](Modifier m) { received.push_back(m); });
    editor.render(c.current);
    EXPECT_EQ(editor.parentItem()->text().toStdString(), c.parentTitle);
    EXPECT_EQ(ticks(editor), c.ticks);

    // Through the row, as a click in the menu does: the rows show the chord
    // being built, and nothing is handed over before the submenu closes.
    rowOf(editor, c.clicked)->trigger();
    EXPECT_TRUE(received.empty());
    std::vector<bool> building;
    // The ticks to expect follow from the set to be handed over. In the first case that is
    // control, option and shift, so the first three rows are ticked.
    for (const auto& [modifier, row] : editor.items()) building.push_back(c.handedOver.contains(modifier));
    EXPECT_EQ(ticks(editor), building);
    // The submenu was never opened in this test, so commit() is called directly in place of
    // closing it.
    editor.commit();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], c.handedOver) << received[0].description();
    // The editor leaves the ticks to the owner's next render.
    EXPECT_EQ(ticks(editor), c.ticks);
  }
}

TEST(ChordEditor, ClicksKeepTheSubmenuOpenAndClosingItHandsOverOnce) {
  ASSERT_TRUE(test::menuTestApplication());
  std::vector<Modifier> received;
  ChordEditor editor("Dictation Hotkey", [&received](Modifier m) { received.push_back(m); });
  editor.render(Modifier::fn);
  QMenu* menu = editor.submenu();
  menu->popup(QPoint(20, 20));
  // The clicks below aim at positions inside the menu, so it has to be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  for (Modifier kind : {Modifier::control, Modifier::shift}) {
    // actionGeometry() is in the menu's own coordinates, which are the ones mouseClick() takes.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(rowOf(editor, kind)).center());
    EXPECT_TRUE(menu->isVisible()) << "a click builds the chord; the submenu stays";
  }
  EXPECT_TRUE(received.empty()) << "nothing half-built is handed over";
  // A render meanwhile (the menu re-rendering) keeps the chord being built.
  editor.render(Modifier::fn);
  // Control and shift were clicked on top of the rendered fn. Had the render reset the rows, only
  // the fifth would be ticked.
  EXPECT_EQ(ticks(editor), (std::vector<bool>{true, false, true, false, true}));
  menu->hide();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], Modifier::control | Modifier::shift | Modifier::fn);
  // Opening and closing without a click hands over nothing.
  menu->popup(QPoint(20, 20));
  menu->hide();
  EXPECT_EQ(received.size(), 1u);
}

TEST(ChordEditor, RowWithoutAModifierNumberDoesNothing) {
  ASSERT_TRUE(test::menuTestApplication());
  int calls = 0;
  ChordEditor editor("Move Chord", [&calls](Modifier) { ++calls; });
  QAction stray(QStringLiteral("stray"));
  // A row carries its modifier as a number in the action's data. No data, a text in its place and
  // a null action must each be ignored.
  editor.toggle(&stray);
  stray.setData(QStringLiteral("control"));
  editor.toggle(&stray);
  editor.toggle(nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(MenuOpenObserver, ReportsEveryOpening) {
  ASSERT_TRUE(test::menuTestApplication());
  QMenu menu;
  menu.addAction(QStringLiteral("row"));
  int opened = 0;
  MenuOpenObserver observer([&opened] { ++opened; });
  observer.observe(&menu);
  // The menu is hidden each time so that the next popup is a new opening; the second round shows
  // that the observer is not used up by the first.
  for (int i = 0; i < 2; ++i) {
    menu.popup(QPoint(10, 10));
    menu.hide();
  }
  EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace orvane
