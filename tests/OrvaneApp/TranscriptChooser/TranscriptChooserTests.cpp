// The transcript chooser and its panel, in-process under the test display
// with openbox: texts, geometry, editing, collapsing and the one answer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <cmath>

#include "OrvaneApp/TranscriptChooser/ChooserViews.h"
#include "OrvaneApp/TranscriptChooser/TranscriptChooser.h"
#include "OrvaneApp/TranscriptChooser/TranscriptChooserPanel.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Style = StyledRun::Style;

// The length is passed along, so the view needs no terminating zero. Decoding as UTF-8 keeps
// characters beyond ASCII intact when a name is compared with widget text.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

TranscriptGroup group(std::vector<SpeechBackend> backends, std::string text, double elapsed) {
  return TranscriptGroup{std::move(backends), std::move(text), elapsed};
}

// Two readings of three engines, as a diverging race gives them.
std::vector<TranscriptGroup> twoReadings() {
  // The first group serves as the reference in the tests below, and its row starts out selected.
  // Against it the second reading replaces "brown" with "red" and adds "jumps", so one fixture
  // covers plain, deleted and inserted words. The engines add up to 2 + 1 = 3, which the panel's
  // explanation counts.
  return {group({SpeechBackend::fluidAudio, SpeechBackend::appleSpeechAnalyzer}, "the quick brown fox", 1.2),
          group({SpeechBackend::whisperKit}, "the quick red fox jumps", 2.25)};
}

// The geometry test repeats these numbers as literals, so a change here has to be made there too.
// They leave 596 for the text of a row: 640 less 12 on both sides gives a box of 616, less 10 on
// both sides within the box.
const TranscriptChooser::Layout panelLayout{640, 12, 10, 24, 6, 12};

// Fetches the row view afresh on each call, because a row has no label while it is being edited.
// In that state the result is an empty string rather than a crash. The cast is unchecked and
// relies on the label being a ChooserRowLabel.
QString label(const TranscriptChooser& chooser, std::size_t row) {
  auto* text = static_cast<ChooserRowLabel*>(chooser.rowView(row).label);
  return text ? text->plainText() : QString();
}

// Shared setup for the chooser and, by inheritance, the panel tests. Focus and activation are
// global to the application, so each test has to leave no active window behind for the next one.
class TranscriptChooserTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no widget is created without an
  // application object.
  void SetUp() override { ASSERT_NE(test::qtTestApplication(), nullptr); }
  void TearDown() override {
    // Objects given to deleteLater() are destroyed from an event loop, and none is running between
    // tests. Delivering these events by hand makes the windows really go away before the wait
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window manager hands the focus on once our windows are gone; let
    // that happen before the next test shows its own.
    test::waitForQt([] { return QApplication::activeWindow() == nullptr; }, 2s);
  }

  // Shows a chooser's rows in a window, so clicks and keys reach them.
  QScrollArea* show(TranscriptChooser& chooser) {
    // The tests that call show() delete the returned host themselves as their last step, while the
    // chooser still exists.
    QScrollArea* host = chooser.hostView(600);
    host->show();
    host->activateWindow();
    // Activation is up to the window manager and arrives later, so it has to be waited for. EXPECT
    // is used since gtest's ASSERT macros only compile in functions returning void; on a timeout
    // the failure is recorded and the test goes on.
    EXPECT_TRUE(test::waitForQt([&] { return host->isActiveWindow(); }));
    return host;
  }
};

TEST_F(TranscriptChooserTest, RowTextsAreTheReadingOrItsWordDiffAgainstTheReference) {
  struct Case {
    const char* name;
    std::string reference;
    std::string candidate;
    bool isReference;
    StyledText expected;
  };
  // Deleted words come before the inserted ones that replace them, and separators are runs of
  // their own without diff colours. The reference row does not look at the reference string at
  // all. When only case and punctuation differ, the candidate's own spelling is shown, "hello
  // world" and not "Hello, world.". An empty candidate still yields a run, with all of the
  // reference deleted.
  const std::vector<Case> cases = {
      {"reference row shown as it is", "ignored", "the quick brown fox", true, {{"the quick brown fox", Style::plain}}},
      {"changed and added words",
       "the quick brown fox",
       "the quick red fox jumps",
       false,
       {{"the quick", Style::plain},
        {" ", Style::separator},
        {"brown", Style::deleted},
        {" ", Style::separator},
        {"red", Style::inserted},
        {" ", Style::separator},
        {"fox", Style::plain},
        {" ", Style::separator},
        {"jumps", Style::inserted}}},
      {"equal under case and punctuation", "Hello, world.", "hello world", false, {{"hello world", Style::plain}}},
      {"everything removed", "two words", "", false, {{"two words", Style::deleted}}},
  };
  // The case name is streamed into the failure message, as the loop would otherwise not tell which
  // entry failed.
  for (const Case& c : cases) {
    EXPECT_EQ(TranscriptChooser::diffAttributed(c.reference, c.candidate, c.isReference), c.expected) << c.name;
  }
}

TEST_F(TranscriptChooserTest, DiffLooksFollowTheirOperation) {
  const StyledText text = {{"same", Style::plain}, {" ", Style::separator}, {"added", Style::inserted},
                           {" ", Style::separator}, {"gone", Style::deleted}};
  // The runs are joined without anything added between them; the spaces come from the separator
  // runs.
  auto document = TranscriptChooser::document(text);
  ASSERT_EQ(document->toPlainText(), "same added gone");
  auto formatAt = [&](int position) {
    QTextCursor cursor(document.get());
    cursor.setPosition(position + 1);  // the format of the character before the cursor
    return cursor.charFormat();
  };
  // Offsets into "same added gone": "same" starts at 0, "added" at 5 and "gone" at 11, each space
  // taking one position. Changing the sample text means changing these too.
  const QTextCharFormat same = formatAt(0), added = formatAt(5), gone = formatAt(11);
  EXPECT_FALSE(same.font().bold());
  EXPECT_EQ(same.font().pointSizeF(), 13);
  EXPECT_EQ(same.background().style(), Qt::NoBrush);
  EXPECT_TRUE(added.font().bold());
  EXPECT_EQ(added.foreground().color(), QColor(40, 205, 65));
  // The tolerance allows for rounding in the way a colour stores its alpha.
  EXPECT_NEAR(added.background().color().alphaF(), 0.16, 0.01);
  // rgb() reports the colour as opaque, so this compares only the red, green and blue parts; the
  // alpha was checked separately.
  EXPECT_EQ(added.background().color().rgb(), QColor(40, 205, 65).rgb());
  EXPECT_FALSE(gone.font().bold());
  EXPECT_TRUE(gone.fontStrikeOut());
  EXPECT_EQ(gone.foreground().color(), QColor(255, 59, 48));
  EXPECT_NEAR(gone.background().color().alphaF(), 0.12, 0.01);
}

TEST_F(TranscriptChooserTest, ASingleReadingIsOnePlainSelectedRow) {
  TranscriptChooser chooser({group({SpeechBackend::fluidAudio, SpeechBackend::appleSpeechAnalyzer}, "only one", 1.2)},
                            panelLayout);
  ASSERT_EQ(chooser.rowCount(), 1u);
  EXPECT_TRUE(chooser.rowView(0).radio->isChecked());
  // Engines that agree share one row, their names joined by commas in group order, followed by the
  // elapsed time with its unit. The dot has two spaces on each side.
  EXPECT_EQ(chooser.rowView(0).radio->text(), qs(displayName(SpeechBackend::fluidAudio)) + ", " +
                                                  qs(displayName(SpeechBackend::appleSpeechAnalyzer)) + "  ·  1.2s");
  EXPECT_EQ(chooser.rowText(0), (StyledText{{"only one", Style::plain}}));
  EXPECT_EQ(chooser.selectedText(), "only one");
}

TEST_F(TranscriptChooserTest, RowGeometryFollowsTheLayout) {
  TranscriptChooser chooser(
      {group({SpeechBackend::fluidAudio}, "one line", 1.0),
       group({SpeechBackend::whisperKit},
             "a reading long enough to wrap over several lines of the row, because it goes on and on and on, "
             "and then some more words are added so that it certainly needs at least three lines at this width",
             2.0)},
      panelLayout);
  // Rebuilds the 13 point row font from the application font, so the expected line height follows
  // whatever font the test machine has.
  QFont font = QApplication::font();
  font.setPointSizeF(13);
  const int lineHeight = int(std::ceil(QFontMetricsF(font).height()));

  // Running top edge of the expected row, in content coordinates.
  int y = 0;
  for (std::size_t i = 0; i < chooser.rowCount(); ++i) {
    const auto view = chooser.rowView(i);
    const int measured = TranscriptChooser::measuredHeight(chooser.rowText(i), panelLayout.textWidth());
    // The box is the text plus 10 above and below, but never under 30. A measured height of 19,
    // say, gives a box of 39 and a row of 12 + 24 + 6 + 39 + 12 = 93, so the next row would start
    // at 93 + 12 = 105.
    const int box = std::max(2 * 10 + measured, 30);
    EXPECT_EQ(view.row->geometry(), QRect(0, y, 640, 12 + 24 + 6 + box + 12)) << i;
    // The radio button takes what the edit button leaves in the header: 640 - 24 for both margins,
    // - 46 for the button, - 6 for the gap, which is 564.
    EXPECT_EQ(view.radio->geometry(), QRect(12, 12, 640 - 24 - 46 - 6, 24));
    EXPECT_EQ(view.editButton->geometry(), QRect(640 - 12 - 46, 12, 46, 24));
    // Positions are relative to the parent: the box sits in the row at y = 12 + 24 + 6 = 42, and
    // the label below is placed within the box.
    EXPECT_EQ(view.box->geometry(), QRect(12, 42, 616, box));
    EXPECT_EQ(view.label->geometry(), QRect(10, 10, 596, box - 20));
    if (i == 0) {
      EXPECT_NEAR(measured, lineHeight + 3, 1) << "one line";
    } else {
      EXPECT_GE(measured, 3 * lineHeight) << "wrapped";
    }
    // The gap of 12 lies between rows and belongs to neither of them.
    y += view.row->height() + 12;
  }
  // The loop also added a gap after the last row, which the content does not have.
  EXPECT_EQ(chooser.contentHeight(), y - 12);
  EXPECT_EQ(chooser.contentView()->width(), 640);

  // The host view is at least 120 tall and at most the given height.
  TranscriptChooser small({group({SpeechBackend::fluidAudio}, "short", 1)}, panelLayout);
  EXPECT_EQ(small.hostView(600)->geometry(), QRect(0, 0, 640, 120));
  TranscriptChooser tall(twoReadings(), panelLayout);
  // A given height below 120 wins over the minimum, so the host never gets taller than the caller
  // allows.
  EXPECT_EQ(tall.hostView(50)->height(), 50);
}

TEST_F(TranscriptChooserTest, EditingTheFirstRowKeepsTheReference) {
  TranscriptChooser chooser(twoReadings(), panelLayout);
  QScrollArea* host = show(chooser);
  // Captured before the edit, to show later that the diff of the second row did not move when the
  // reference row's text changed.
  const StyledText secondBefore = chooser.rowText(1);

  QTest::mouseClick(chooser.rowView(0).editButton, Qt::LeftButton);
  ASSERT_EQ(chooser.editingIndex(), std::optional<std::size_t>(0));
  ChooserEditTextView* editor = chooser.editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->toPlainText(), "the quick brown fox");
  // The editor takes the label's place, so code that walks the rows must expect a null label in
  // the edited one.
  EXPECT_EQ(chooser.rowView(0).label, nullptr);
  // Keyboard focus may arrive only after events have been processed, and the keys typed below
  // depend on it.
  ASSERT_TRUE(test::waitForQt([&] { return editor->hasFocus(); }));
  EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size()) << "insertion point at the end";
  // The icon may be missing on a system without a matching theme; only then does the button fall
  // back to text. The tool tip is there in both cases.
  if (chooser.rowView(0).editButton->icon().isNull()) {
    EXPECT_EQ(chooser.rowView(0).editButton->text(), "Done");
  }
  EXPECT_EQ(chooser.rowView(0).editButton->toolTip(), "Done editing");

  // Typed at the insertion point, which was just checked to be at the end, so the words are
  // appended.
  QTest::keyClicks(editor, " indeed");
  QTest::mouseClick(chooser.rowView(0).editButton, Qt::LeftButton);  // done
  EXPECT_EQ(chooser.editingIndex(), std::nullopt);
  EXPECT_EQ(label(chooser, 0), "the quick brown fox indeed");
  EXPECT_TRUE(chooser.rowView(0).radio->text().endsWith("  ·  edited"));
  EXPECT_EQ(chooser.rowView(0).editButton->toolTip(), "Edit this transcript before inserting");
  EXPECT_EQ(chooser.rowText(1), secondBefore) << "the other rows still compare with the reading as transcribed";
  EXPECT_EQ(chooser.selectedText(), "the quick brown fox indeed");
  // Compares the pointers only; the old editor must not be dereferenced once the edit has been
  // committed.
  EXPECT_FALSE(editor == chooser.editor());
  delete host;
}

TEST_F(TranscriptChooserTest, ClicksSelectRowsAndEndAnEditElsewhere) {
  TranscriptChooser chooser(twoReadings(), panelLayout);
  QScrollArea* host = show(chooser);
  int commits = 0;
  // Counts accept requests. Without the panel nothing else reacts to them, so the rows stay usable
  // after one.
  chooser.onCommit = [&] { ++commits; };

  // A click on the label area selects that row.
  QTest::mouseClick(chooser.rowView(1).label, Qt::LeftButton);
  EXPECT_EQ(chooser.selectedIndex(), 1u);
  EXPECT_FALSE(chooser.rowView(0).radio->isChecked());
  EXPECT_TRUE(chooser.rowView(1).radio->isChecked());
  // A click on the checked radio button keeps it checked.
  QTest::mouseClick(chooser.rowView(1).radio, Qt::LeftButton);
  EXPECT_TRUE(chooser.rowView(1).radio->isChecked());
  QTest::mouseClick(chooser.rowView(0).radio, Qt::LeftButton);
  EXPECT_EQ(chooser.selectedIndex(), 0u);

  // Editing row 1, a click inside the editor only moves the insertion point…
  QTest::mouseClick(chooser.rowView(1).editButton, Qt::LeftButton);
  ChooserEditTextView* editor = chooser.editor();
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(2, 5));
  // Within the editor a double-click belongs to the text. If it reached the row, it would accept
  // the chooser in the middle of an edit, which the commit count would show.
  QTest::mouseDClick(editor->viewport(), Qt::LeftButton, {}, QPoint(2, 5));
  EXPECT_EQ(chooser.editingIndex(), std::optional<std::size_t>(1));
  EXPECT_EQ(commits, 0);
  // …a click on the edited row's box keeps editing…
  QTest::mouseClick(chooser.rowView(1).row, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(chooser.editingIndex(), std::optional<std::size_t>(1));
  // …and a click on another row ends the edit and selects that row.
  QTest::mouseClick(chooser.rowView(0).label, Qt::LeftButton);
  EXPECT_EQ(chooser.editingIndex(), std::nullopt);
  EXPECT_EQ(chooser.selectedIndex(), 0u);
  // Nothing was typed in this edit. Opening the editor and leaving it is enough to mark the row as
  // edited.
  EXPECT_TRUE(chooser.rowView(1).radio->text().endsWith("  ·  edited"));

  // A double-click on a row selects it and accepts in one step.
  QTest::mouseDClick(chooser.rowView(1).label, Qt::LeftButton);
  EXPECT_EQ(chooser.selectedIndex(), 1u);
  EXPECT_EQ(commits, 1);
  delete host;
}

TEST_F(TranscriptChooserTest, TheEditorGrowsWithItsTextAndAnEmptyEditShowsAnEmptyBox) {
  TranscriptChooser chooser(twoReadings(), panelLayout);
  QScrollArea* host = show(chooser);
  QTest::mouseClick(chooser.rowView(1).editButton, Qt::LeftButton);
  ChooserEditTextView* editor = chooser.editor();
  ASSERT_NE(editor, nullptr);
  // Box height with the one-line text in the editor, the baseline for the growth checks below.
  const int oneLine = chooser.rowView(1).box->height();
  QTest::keyClick(editor, Qt::Key_Return);  // a plain Return starts a new line
  QTest::keyClicks(editor, "second line");
  EXPECT_EQ(editor->toPlainText(), "the quick red fox jumps\nsecond line");
  EXPECT_GT(chooser.rowView(1).box->height(), oneLine + 10);
  // While editing, the height comes from the editor's document, rounded up so that the last line
  // is not cut, plus 10 above and below.
  EXPECT_EQ(chooser.rowView(1).box->height(), 20 + int(std::ceil(editor->document()->size().height())));
  chooser.commitActiveEdit();
  // The baseline cancels out: oneLine + label - (oneLine - 20) is the label's height plus 20. The
  // box is thus sized from the label again once the editor is gone.
  EXPECT_EQ(chooser.rowView(1).box->height(), oneLine + chooser.rowView(1).label->height() - (oneLine - 20))
      << "the committed text keeps both lines";

  // The first row shows its text plainly, so an empty edit leaves the box empty.
  QTest::mouseClick(chooser.rowView(0).editButton, Qt::LeftButton);
  ASSERT_NE(chooser.editor(), nullptr);
  chooser.editor()->clear();
  chooser.commitActiveEdit();
  // No text leaves only the padding of 20, so the minimum height of 30 applies.
  EXPECT_EQ(chooser.rowView(0).box->height(), 30);
  EXPECT_TRUE(chooser.rowView(0).radio->text().endsWith("  ·  edited"));
  EXPECT_EQ(chooser.selectedText(), "");
  delete host;
}

TEST_F(TranscriptChooserTest, CollapsingChangesWhatIsShownAndInsertedNeverTheEdits) {
  TranscriptChooser chooser({group({SpeechBackend::fluidAudio}, "I think think we should go", 1.0),
                             group({SpeechBackend::whisperKit}, "do you do you want want it", 1.5)},
                            panelLayout);
  QScrollArea* host = show(chooser);
  QTest::mouseClick(chooser.rowView(1).radio, Qt::LeftButton);
  chooser.setCollapseRepeats(true);
  // No phrase length has been set yet, so this also pins the default of 3 words.
  EXPECT_EQ(chooser.selectedText(), TranscriptHygiene::collapseRepeatedWords("do you do you want want it", 3));
  // "do you" repeats as a phrase of two words and "want" as a single word, so both shrink to one
  // occurrence.
  EXPECT_EQ(chooser.selectedText(), "do you want it");
  EXPECT_EQ(label(chooser, 0), "I think we should go") << "the reference is collapsed too";
  // Collapsing comes before the comparison and applies to both sides; otherwise a dropped repeat
  // would show up as a deleted word.
  EXPECT_EQ(chooser.rowText(1), TranscriptChooser::diffAttributed("I think we should go", "do you want it", false));

  // Lengths below 1 count as 1: only single words collapse.
  chooser.setCollapseMaxPhrase(0);
  // "want want" still collapses, but "do you do you" stays, as its repeat is two words long.
  EXPECT_EQ(chooser.selectedText(), "do you do you want it");
  chooser.setCollapseMaxPhrase(-4);
  EXPECT_EQ(chooser.selectedText(), "do you do you want it");
  chooser.setCollapseMaxPhrase(2);

  // Turning it on while editing leaves the editor's raw text alone; the row
  // shows the collapsed text once the edit is committed.
  chooser.setCollapseRepeats(false);
  // The edit is opened with collapsing off and the option turned on afterwards, so the change
  // meets an editor that is already filled.
  QTest::mouseClick(chooser.rowView(0).editButton, Qt::LeftButton);
  ASSERT_NE(chooser.editor(), nullptr);
  chooser.setCollapseRepeats(true);
  EXPECT_EQ(chooser.editor()->toPlainText(), "I think think we should go");
  chooser.commitActiveEdit();
  EXPECT_EQ(label(chooser, 0), "I think we should go");
  chooser.setCollapseRepeats(false);
  // Collapsing is applied when the text is shown or handed out and is not stored, so turning it
  // off brings the typed words back.
  EXPECT_EQ(label(chooser, 0), "I think think we should go") << "the edit itself kept the repeat";
  delete host;
}

// --- The panel ---

class TranscriptChooserPanelTest : public TranscriptChooserTest {
 protected:
  // Each answer is recorded in order, so the tests can check both its value and that it came
  // exactly once. Waiting for the active window matters because press() sends keys to whatever has
  // the focus. A failed ASSERT in here leaves only this helper, not the calling test.
  void present(std::vector<TranscriptGroup> groups = twoReadings(), std::vector<SpeechBackend> missing = {}) {
    panel.present(groups, missing, [this](std::optional<std::string> text) { answers.push_back(std::move(text)); });
    ASSERT_NE(panel.window(), nullptr);
    ASSERT_TRUE(test::waitForQt([&] { return panel.window()->isActiveWindow(); }))
        << "the panel did not take the keyboard focus";
  }
  // The key goes where the keyboard focus is, as it would from the keyboard.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    // With no focused widget the key goes to the active window.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
  }

  TranscriptChooserPanel panel;
  // One entry for each call of the answer callback: a string when a text was inserted, nullopt
  // when the chooser was cancelled or replaced.
  std::vector<std::optional<std::string>> answers;
};

TEST_F(TranscriptChooserPanelTest, ExplanationCountsEnginesAndNamesTheSilentOnes) {
  const QString tail = "  Use the pencil to edit a transcript in place before inserting.";
  // The count of 3 comes from the engines listed in the groups, 2 + 1. An engine that returned
  // nothing is named but not counted.
  EXPECT_EQ(TranscriptChooserPanel::explanation(twoReadings(), {SpeechBackend::nemotron}),
            "3 engines produced 2 different transcripts — pick one.  (" + qs(displayName(SpeechBackend::nemotron)) +
                " returned nothing.)" + tail);
  EXPECT_EQ(TranscriptChooserPanel::explanation(twoReadings(), {}),
            "3 engines produced 2 different transcripts — pick one." + tail);
  // Here whisperKit is in a group and in the silent list as well; the count stays 3, which shows
  // the two lists are not reconciled.
  EXPECT_EQ(TranscriptChooserPanel::explanation(twoReadings(), {SpeechBackend::nemotron, SpeechBackend::whisperKit}),
            "3 engines produced 2 different transcripts — pick one.  (" + qs(displayName(SpeechBackend::nemotron)) +
                ", " + qs(displayName(SpeechBackend::whisperKit)) + " returned nothing.)" + tail);
  EXPECT_EQ(displayName(SpeechBackend::nemotron), "Nemotron");
}

TEST_F(TranscriptChooserPanelTest, ScreenFrameAndListHeight) {
  // Without a screen a fixed frame is assumed, so the sizes derived from it stay usable.
  EXPECT_EQ(TranscriptChooserPanel::screenFrame(nullptr), QRect(0, 0, 1440, 900));
  // 648 is 72 percent of 900. The same share of 1600 would be 1152, but the next result stops at
  // 720.
  EXPECT_EQ(TranscriptChooserPanel::maxHeight(QRect(0, 0, 1440, 900)), 648);
  EXPECT_EQ(TranscriptChooserPanel::maxHeight(QRect(0, 0, 2560, 1600)), 720);
  EXPECT_EQ(TranscriptChooserPanel::lengthText(1), "up to 1 word");
  EXPECT_EQ(TranscriptChooserPanel::lengthText(3), "up to 3 words");
}

TEST_F(TranscriptChooserPanelTest, LayoutAndLooks) {
  present(twoReadings(), {SpeechBackend::nemotron});
  QDialog* window = panel.window();
  EXPECT_EQ(window->windowTitle(), "Choose a transcript");
  // The list width of 640 with a margin of 20 on each side.
  EXPECT_EQ(window->width(), 680);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(panel.explanationLabel()->text(), TranscriptChooserPanel::explanation(twoReadings(), {SpeechBackend::nemotron}));
  EXPECT_EQ(panel.collapseCheckbox()->text(), "Collapse accidental repeated words");
  EXPECT_FALSE(panel.collapseCheckbox()->isChecked());
  EXPECT_EQ(panel.lengthLabel()->text(), "up to 3 words");
  EXPECT_EQ(panel.lengthLabel()->toolTip(), "Longest repeated phrase to collapse (in words)");
  // The length has an effect only while collapsing is on, so the stepper starts disabled together
  // with the unchecked box.
  EXPECT_FALSE(panel.lengthStepper()->isEnabled());
  EXPECT_EQ(panel.lengthStepper()->minimum(), 1);
  EXPECT_EQ(panel.lengthStepper()->maximum(), 6);
  EXPECT_EQ(panel.lengthStepper()->value(), 3);
  EXPECT_EQ(panel.insertButton()->text(), "Insert");
  EXPECT_TRUE(panel.insertButton()->isDefault());
  EXPECT_EQ(panel.cancelButton()->text(), "Cancel");

  const QRect scroll = panel.scrollView()->geometry();
  EXPECT_EQ(scroll.x(), 20);
  EXPECT_EQ(scroll.width(), 640);
  // The list is as tall as its rows need, up to the limit for the screen; beyond that it scrolls.
  EXPECT_EQ(scroll.height(), std::min(TranscriptChooserPanel::maxHeight(TranscriptChooserPanel::screenFrame(
                                          QGuiApplication::primaryScreen())),
                                      panel.chooser()->contentHeight()));
  // QRect::bottom() is top + height - 1, the last row of pixels inside, so + 1 gives the edge
  // before the gap of 10 is added. The other + 1 and - 1 terms in this test have the same reason.
  EXPECT_EQ(scroll.top(), panel.collapseCheckbox()->geometry().bottom() + 1 + 10);
  // Takes the first QLabel child to be the one above the explanation. Adding another label ahead
  // of it in the parent would break this check, not the layout.
  EXPECT_EQ(panel.explanationLabel()->geometry().top(), panel.explanationLabel()->parentWidget()->findChildren<QLabel*>()
                                                                .front()
                                                                ->geometry()
                                                                .bottom() +
                                                            1 + 4);
  EXPECT_EQ(panel.insertButton()->parentWidget()->geometry(), QRect(0, scroll.bottom() + 1 + 12, 680, 52));
  EXPECT_EQ(window->height(), scroll.bottom() + 1 + 12 + 52);
  // The button's position is relative to its bar, so it is mapped to the window before the right
  // margin of 16 is checked.
  EXPECT_EQ(panel.insertButton()->parentWidget()->mapTo(window, panel.insertButton()->geometry().topRight()).x(),
            680 - 16 - 1);
  EXPECT_EQ(panel.cancelButton()->geometry().right() + 1, panel.insertButton()->geometry().left() - 8);
  // Centred on the work area (the client area; the title bar sits above it).
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NEAR(window->frameGeometry().center().x(), area.center().x(), 2);

  // Leaves a picture for looking at by hand; whether saving worked does not affect the test.
  window->grab().save("/tmp/orvane-transcript-chooser.png");
  // Answers the pending presentation, which closes the window and lets the teardown find no active
  // one.
  panel.insertButton()->click();
}

TEST_F(TranscriptChooserPanelTest, InsertAnswersTheSelectedTextOnceAndLaterActionsDoNothing) {
  present();
  QTest::mouseClick(panel.chooser()->rowView(1).radio, Qt::LeftButton);
  QDialog* window = panel.window();
  // The button may be destroyed along with the window. The QPointer then turns null, and the late
  // click below is skipped.
  QPointer<QPushButton> cancel = panel.cancelButton();
  panel.insertButton()->click();
  ASSERT_EQ(answers, (std::vector<std::optional<std::string>>{"the quick red fox jumps"}));
  EXPECT_FALSE(window->isVisible());
  // The panel lets go of the window as soon as it has answered, although the dialog object itself
  // lives until its deferred deletion.
  EXPECT_EQ(panel.window(), nullptr);
  // A late click or close before the window is gone answers nothing more.
  if (cancel) cancel->click();
  window->close();
  // Runs the deletion before the final count, so an answer given while the window is being
  // destroyed would be caught as well.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(TranscriptChooserPanelTest, InsertWhileEditingTakesTheEditedText) {
  present();
  // No radio button is clicked in this test; opening the editor also selects its row, which is why
  // Insert answers with this text.
  QTest::mouseClick(panel.chooser()->rowView(1).editButton, Qt::LeftButton);
  ChooserEditTextView* editor = panel.chooser()->editor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "what I really said");
  // Insert has to commit the open edit before it reads the selected text, or the typed words would
  // be lost.
  panel.insertButton()->click();
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"what I really said"}));
}

TEST_F(TranscriptChooserPanelTest, EscapeEndsTheEditThenCancelsOnce) {
  present();
  QTest::mouseClick(panel.chooser()->rowView(0).editButton, Qt::LeftButton);
  ChooserEditTextView* editor = panel.chooser()->editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(test::waitForQt([&] { return editor->hasFocus(); }));
  QTest::keyClicks(editor, " now");
  press(Qt::Key_Escape);
  ASSERT_TRUE(answers.empty()) << "the first Escape only ends the edit";
  ASSERT_NE(panel.chooser(), nullptr);
  EXPECT_EQ(panel.chooser()->editingIndex(), std::nullopt);
  EXPECT_EQ(label(*panel.chooser(), 0), "the quick brown fox now");
  // The editor is gone by now. With the focus on the window, the next Escape reaches the dialog
  // and cancels.
  EXPECT_EQ(QApplication::focusWidget(), panel.window()) << "the focus left the text";
  // Needed after the answer, when the panel no longer hands out the window, and able to tell
  // whether it still exists.
  QPointer<QDialog> window = panel.window();
  press(Qt::Key_Escape);
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
  // The hidden window may still get a key or a close before it is deleted.
  ASSERT_TRUE(window);
  QTest::keyClick(window, Qt::Key_Escape);
  window->close();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(TranscriptChooserPanelTest, ReturnInsertsOutsideTheEditorAndCtrlReturnInsertsFromIt) {
  present();
  // Nothing was clicked, so this inserts the first row, the initial selection.
  press(Qt::Key_Return);
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"the quick brown fox"}));

  answers.clear();
  // The same panel can be presented again after an answer, with fresh rows and no trace of the
  // earlier choice.
  present();
  QTest::mouseClick(panel.chooser()->rowView(1).editButton, Qt::LeftButton);
  ChooserEditTextView* editor = panel.chooser()->editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(test::waitForQt([&] { return editor->hasFocus(); }));
  press(Qt::Key_Return);
  QTest::keyClicks(editor, "more");
  EXPECT_TRUE(answers.empty()) << "Return in the editor starts a new line";
  // Key_Enter with the keypad modifier is the Enter key of the number pad, so this covers that key
  // along with the Ctrl combination.
  press(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
  // The accept is deferred until the key press is handled.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(test::waitForQt([&] { return !answers.empty(); }));
  // The answer holds the line break from the plain Return and none from Ctrl+Enter.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"the quick red fox jumps\nmore"}));
}

TEST_F(TranscriptChooserPanelTest, CloseButtonAndDoubleClick) {
  present();
  panel.window()->close();
  // Closing by the window counts as a cancel and is answered before close() returns, with no wait
  // needed.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));

  answers.clear();
  present();
  QTest::mouseDClick(panel.chooser()->rowView(1).label, Qt::LeftButton);
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"the quick red fox jumps"}));

  // A new presentation while one is pending answers the old one none.
  answers.clear();
  present();
  present();
  // Only the first presentation has been answered here; the second is still open, and closing it
  // adds the second entry.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
  panel.window()->close();
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(TranscriptChooserPanelTest, CollapsingInsertsTheCollapsedTextWithTheChosenLength) {
  present({group({SpeechBackend::fluidAudio}, "see you you later", 1.0),
           group({SpeechBackend::whisperKit}, "see you later later alligator", 1.4)});
  panel.collapseCheckbox()->click();
  EXPECT_TRUE(panel.lengthStepper()->isEnabled());
  EXPECT_GT(panel.lengthLabel()->palette().color(QPalette::WindowText).alphaF(), 0.4) << "secondary when on";
  // Two steps lead from 3 to 1, and the other three must have no effect.
  for (int i = 0; i < 5; ++i) panel.lengthStepper()->stepDown();
  EXPECT_EQ(panel.lengthStepper()->value(), 1) << "no wrap-around below 1";
  EXPECT_EQ(panel.lengthLabel()->text(), "up to 1 word");
  EXPECT_EQ(panel.lengthStepper()->geometry().left(), panel.lengthLabel()->geometry().right() + 1 + 6);
  // Five steps lead from 1 to the maximum of 6; the remaining four are ignored.
  for (int i = 0; i < 9; ++i) panel.lengthStepper()->stepUp();
  EXPECT_EQ(panel.lengthStepper()->value(), 6);
  EXPECT_EQ(panel.lengthLabel()->text(), "up to 6 words");
  QTest::mouseClick(panel.chooser()->rowView(1).radio, Qt::LeftButton);
  panel.insertButton()->click();
  // "later later" becomes one word. The answer is the plain collapsed reading, without any of the
  // diff against the first row.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"see you later alligator"}));
}

}  // namespace
}  // namespace orvane
