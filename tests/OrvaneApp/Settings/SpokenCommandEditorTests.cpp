/*
 * Builds the spoken-command settings widgets on a SettingsPreview whose config file sits in a
 * temporary folder. The tests change the configuration from both sides, through widget clicks and
 * key presses or through the preview's apply, and then compare the stored phrases with what the
 * widgets show. Tests that type into a field need a window that is exposed and active, because key
 * handling and the end of an edit depend on real keyboard focus.
 */
#include "OrvaneApp/Settings/SpokenCommandEditors.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneApp/Settings/SettingsPreview.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using Phrases = std::vector<std::string>;

class SpokenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a running application object first, and a failed ASSERT here makes gtest skip
    // the test body.
    ASSERT_TRUE(test::qtTestApplication());
    ASSERT_TRUE(folder_.isValid());
    preview_ = std::make_unique<SettingsPreview>(std::filesystem::path(folder_.path().toStdString()) / "config.json");
  }

  // Reads the model afresh on each call, so a check made after an edit sees the configuration as
  // it is then.
  const VoiceCommandConfiguration& commands() { return preview_->model().config().speechToText.commands; }

  void setRaisePhrases(Phrases phrases) {
    // The lambda holds the parameter by reference, so it has to run before apply returns.
    preview_->apply([&](Configuration& c) { c.speechToText.commands.raiseWindowPhrases = phrases; });
  }

  // The window category's "Focus words" list, shown in a window so rows can take focus.
  PhraseListEditor* showFocusWords(QWidget& window, SpokenCommandGrammarEditor*& editor) {
    // The window owns the editor as its Qt parent, so the editor and its lists die with the
    // caller's window and must not be used after it.
    editor = new SpokenCommandGrammarEditor(preview_->model(), &window);
    editor->setCategory(SpokenCommandGrammarCategory::window);
    window.resize(700, 900);
    window.show();
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    return editor->listEditors().front();
  }

  // Focus can arrive through the event loop, so this waits for it and returns false if it never
  // comes.
  static bool focus(QWidget* widget) {
    widget->setFocus();
    return test::waitForQt([&] { return widget->hasFocus(); });
  }

  QTemporaryDir folder_;
  // Declared after the folder and so destroyed before it: the preview is gone by the time its
  // directory is removed.
  std::unique_ptr<SettingsPreview> preview_;
};

TEST_F(SpokenCommands, CategoriesCarryTheirListsAndExamples) {
  std::vector<std::string> titles;
  std::size_t examples = 0;
  for (const auto& info : spokenCommandCategories()) {
    titles.emplace_back(info.title);
    examples += info.examples.size();
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Activation", "Search", "Agent", "Window", "Screen items", "Cleanup"}));
  EXPECT_EQ(examples, 18u);

  SpokenCommandGrammarEditor editor(preview_->model());
  EXPECT_EQ(editor.category(), SpokenCommandGrammarCategory::activation);
  EXPECT_EQ(editor.listEditors().size(), 1u);
  // Button ids in the picker are the category enum's values, so this click takes the user's path
  // while setCategory below takes the direct one.
  editor.categoryPicker()->button(static_cast<int>(SpokenCommandGrammarCategory::window))->click();
  EXPECT_EQ(editor.category(), SpokenCommandGrammarCategory::window);
  ASSERT_EQ(editor.listEditors().size(), 4u);
  editor.setCategory(SpokenCommandGrammarCategory::screenItems);
  EXPECT_EQ(editor.listEditors().size(), 5u);
  auto labels = editor.detail()->findChildren<QLabel*>();
  bool sawExample = false;
  for (QLabel* label : labels) sawExample |= label->text() == "command click item seven";
  EXPECT_TRUE(sawExample);
}

// Command words matter while activation is required, so turning requirePrefix off must disable
// that list and no other, and turning it on must undo all of it.
TEST_F(SpokenCommands, CommandWordsLockWhileThePrefixIsNotRequired) {
  SpokenCommandGrammarEditor editor(preview_->model());
  PhraseListEditor* words = editor.listEditors().front();
  EXPECT_FALSE(words->isLocked());
  EXPECT_TRUE(words->isEnabled());
  EXPECT_EQ(words->helpLabel()->text().toStdString(),
            "Example: command. Users say one of these first when activation is required; choose words the speech "
            "engine writes as they are said.");

  preview_->apply([](Configuration& c) { c.speechToText.commands.requirePrefix = false; });
  // Fetched again after the change, so the checks hold whether the editor keeps its list widget or
  // builds a new one.
  words = editor.listEditors().front();
  EXPECT_TRUE(words->isLocked());
  EXPECT_FALSE(words->isEnabled());
  EXPECT_EQ(words->helpLabel()->text(), "Disabled while activation phrases are not required.");
  // qobject_cast gives null for a missing effect as well as for one of another type, so the ASSERT
  // covers both.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(words->graphicsEffect());
  ASSERT_TRUE(effect);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.55);

  // Other lists stay editable.
  editor.setCategory(SpokenCommandGrammarCategory::search);
  EXPECT_TRUE(editor.listEditors().front()->isEnabled());
  editor.setCategory(SpokenCommandGrammarCategory::activation);
  // The prefix comes back while the activation list is on show, so an open list has to unlock by
  // itself.
  preview_->apply([](Configuration& c) { c.speechToText.commands.requirePrefix = true; });
  EXPECT_TRUE(editor.listEditors().front()->isEnabled());
  // Unlocking takes the effect off altogether; one left in place at full opacity would fail here.
  EXPECT_EQ(editor.listEditors().front()->graphicsEffect(), nullptr);
}

TEST_F(SpokenCommands, AddTrimsAndBlankAddsNothing) {
  setRaisePhrases({"focus"});
  QWidget window;
  SpokenCommandGrammarEditor* editor = nullptr;
  PhraseListEditor* list = showFocusWords(window, editor);
  EXPECT_EQ(list->countLabel()->text(), "1");

  list->addField()->setText("   ");
  EXPECT_FALSE(list->addButton()->isEnabled());
  ASSERT_TRUE(focus(list->addField()));
  // Return reaches the add step without the disabled button, so blank text must be refused on this
  // path too, and it stays in the field.
  QTest::keyClick(list->addField(), Qt::Key_Return);
  EXPECT_EQ(list->addField()->text(), "   ");
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"focus"}));

  // Spaces and the tab go from both ends but the inner space stays: "  bring up \t" is stored as
  // "bring up".
  list->addField()->setText("  bring up \t");
  EXPECT_TRUE(list->addButton()->isEnabled());
  list->addButton()->click();
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"focus", "bring up"}));
  EXPECT_TRUE(list->addField()->text().isEmpty());
  ASSERT_EQ(list->rowFields().size(), 2u);
  EXPECT_EQ(list->removeButtons()[1]->toolTip(), "Remove bring up");

  list->addField()->setText("FOCUS");  // a case-duplicate: validation keeps the earlier one
  list->addPhrase();
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"focus", "bring up"}));
  EXPECT_TRUE(list->addField()->text().isEmpty());

  list->removeButtons()[0]->click();
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"bring up"}));
  list->removePhrase(5);  // out of range: nothing
  list->writePhrase(5, "x");
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"bring up"}));

  // Changes the configuration behind the open list, which must refresh to its empty state without
  // being reopened.
  setRaisePhrases({});
  EXPECT_TRUE(list->emptyLabel()->isVisible());
  EXPECT_EQ(list->emptyLabel()->text(), "No phrases configured.");
  EXPECT_EQ(list->countLabel()->text(), "0");
}

// Row edits stay local until editing ends, so typing through a duplicate or
// an empty text loses nothing; the commit is then cleaned as usual.
TEST_F(SpokenCommands, RowEditsCommitWhenEditingEnds) {
  struct Row {
    const char* name;
    std::vector<int> backspaces;  // per step: how many characters to delete
    const char* typed;            // typed after deleting
    Phrases stored;               // after the commit
  };
  // "focus on" has eight characters. Three backspaces leave "focus", equal to the first row, so
  // committing there merges the two; typing " on" first restores the phrase and both survive.
  // Eight backspaces empty the row, and committing it empty drops it.
  const Row rows[] = {
      {"back to a listed phrase, committed", {3}, "", {"focus"}},
      {"trailing space then on", {3}, " on", {"focus", "focus on"}},
      {"emptied and committed", {8}, "", {"focus"}},
      {"emptied then retyped", {8}, "raise", {"focus", "raise"}},
  };
  for (const Row& row : rows) {
    // All cases share one preview, so each starts by putting back the two phrases the previous
    // commit may have changed.
    setRaisePhrases({"focus", "focus on"});
    QWidget window;
    SpokenCommandGrammarEditor* editor = nullptr;
    PhraseListEditor* list = showFocusWords(window, editor);
    ASSERT_EQ(list->rowFields().size(), 2u) << row.name;
    QLineEdit* edited = list->rowFields()[1];
    ASSERT_TRUE(focus(edited)) << row.name;
    // Puts the cursor at the end with nothing selected, so each backspace removes one character
    // from the tail.
    edited->end(false);
    for (int count : row.backspaces) {
      for (int i = 0; i < count; ++i) QTest::keyClick(edited, Qt::Key_Backspace);
    }
    // While typing nothing is written and the row stays.
    EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"focus", "focus on"})) << row.name;
    EXPECT_EQ(list->rowFields().size(), 2u) << row.name;
    QTest::keyClicks(edited, row.typed);
    EXPECT_EQ(list->rowFields().size(), 2u) << row.name;
    // Return ends the edit. The field is not touched after this, since its row may be gone once
    // the list is refreshed.
    QTest::keyClick(edited, Qt::Key_Return);
    EXPECT_EQ(commands().raiseWindowPhrases, row.stored) << row.name;
    // The stored phrases are checked at once but the rows may follow later; the loop below indexes
    // them, so a wrong count has to stop the test.
    ASSERT_TRUE(test::waitForQt([&] { return list->rowFields().size() == row.stored.size(); })) << row.name;
    for (std::size_t i = 0; i < row.stored.size(); ++i) {
      EXPECT_EQ(list->rowFields()[i]->text().toStdString(), row.stored[i]) << row.name;
    }
  }
}

TEST_F(SpokenCommands, ACommittedRowIsTrimmed) {
  setRaisePhrases({"focus"});
  QWidget window;
  SpokenCommandGrammarEditor* editor = nullptr;
  PhraseListEditor* list = showFocusWords(window, editor);
  QLineEdit* edited = list->rowFields()[0];
  ASSERT_TRUE(focus(edited));
  edited->end(false);
  QTest::keyClicks(edited, " on  ");
  // The trailing spaces are still in the field while typing; trimming on each key would make it
  // impossible to type a space between two words.
  EXPECT_EQ(edited->text(), "focus on  ");
  QTest::keyClick(edited, Qt::Key_Return);
  EXPECT_EQ(commands().raiseWindowPhrases, (Phrases{"focus on"}));
  // Looks the row up on each try, as the refresh may replace the field that was edited.
  ASSERT_TRUE(test::waitForQt([&] { return list->rowFields()[0]->text() == "focus on"; }));
}

}  // namespace
}  // namespace orvane
