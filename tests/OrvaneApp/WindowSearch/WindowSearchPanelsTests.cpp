// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTextDocument>

#include "OrvaneApp/WindowSearch/WindowPickerPanel.h"
#include "OrvaneApp/WindowSearch/WindowPickerViews.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>

#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Row = WindowSearchPickerViewState::Row;
using Segment = WindowSearchSnippet::Segment;

// Makes an opaque 64 by 40 PNG in one shade of grey. The fill gives the alpha bytes the shade as
// well, so the loop starts at index 3 and steps by 4 to set each alpha byte to 0xFF.
std::vector<std::uint8_t> thumbnailPNG(std::uint8_t shade) {
  RGBAImage image{64, 40, std::vector<std::uint8_t>(64 * 40 * 4, shade)};
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
  return *LibpngImageCodec().encode(image);
}

// Builds a row with fixed shares of 60, 20, 15 and 5, which add up to 100 whatever the score is,
// so score lines and bars have known figures. A null title and an empty one stay distinct, because
// displayTitle treats them differently.
Row fixtureRow(std::uint32_t id, std::string app, std::optional<std::string> title, int score) {
  Row row;
  row.windowID = id;
  row.appName = std::move(app);
  row.title = std::move(title);
  row.scorePercent = score;
  row.semanticPercent = 60;
  row.exactPercent = 20;
  row.lexicalPercent = 15;
  row.recencyPercent = 5;
  row.snippetSegments = {{"review the", false}, {"github", true}, {"pull request", false}};
  row.hasThumbnail = true;
  // Reads row.appName because app has already been moved from.
  row.detail.facts = {{"App", row.appName}, {"Window", std::to_string(id)}, {"Score", "0.812"}};
  row.detail.fullTextSegments = {{"Open ", false}, {"github", true}, {" pull requests\nMerge conflicts", false}};
  // The age counts from this call. Ages are cut to whole units, so the row reads "42s ago" for
  // just under a second after it is made.
  row.detail.lastSeen = std::chrono::system_clock::now() - 42s;
  return row;
}

// The rows cover the three title forms: text, empty and none. Only row 0 has a matched tab and a
// badge, and only row 1 has a description and tab titles, so a test can tell whether one row's
// details show up under another.
WindowSearchPickerViewState fixtureState() {
  WindowSearchPickerViewState state;
  state.query = "github";
  state.rows = {fixtureRow(101, "Firefox", "Pull requests · github", 87), fixtureRow(102, "XTerm", "", 61),
                fixtureRow(103, "Code", std::nullopt, 40)};
  state.rows[0].matchedTabTitle = "PR #481";
  state.rows[0].backendBadge = "ocr";
  state.rows[1].detail.descriptionSegments = std::vector<Segment>{{"A terminal", false}};
  state.rows[1].detail.tabTitles = {"one", "two"};
  return state;
}

// Every fixture row sets hasThumbnail, so a placeholder for 102 has to come from the failed
// decoding and not from the flag.
std::map<std::uint32_t, std::vector<std::uint8_t>> fixtureThumbnails() {
  return {{101, thumbnailPNG(0x30)}, {102, {1, 2, 3}}};  // 102 does not decode; 103 has none
}

class WindowSearchPanelsTest : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture object. A failed ASSERT here makes gtest skip the
  // test body, so the tests can use the connection without checking it. The connection is separate
  // from the one Qt uses.
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    x_ = test::qtTestDisplay()->connect();
    ASSERT_TRUE(x_);
  }

  Display* x() { return x_.get(); }
  QRect workArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  // Asks the window manager's side of the question: under EWMH it keeps the active window's id in
  // this root window property. A missing or empty property gives nullopt.
  std::optional<long> activeWindow() {
    auto values = readLongProperty(x(), DefaultRootWindow(x()), XInternAtom(x(), "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (!values || values->empty()) return std::nullopt;
    return (*values)[0];
  }

  // Waits until the window manager has made `window` the active window.
  bool becomesActive(QWidget* window) {
    // Both views must agree. The property can name the window before Qt has processed its own
    // activation event, so isActiveWindow() is checked as well.
    return test::waitForQt([&] { return activeWindow() == long(window->winId()) && window->isActiveWindow(); }, 10s);
  }

  // Sends press and release through the X server, so the key goes to whichever window holds the
  // keyboard focus. Callers wait for becomesActive first, or the key could land elsewhere.
  void pressKey(KeySym key) {
    test::xtest::key(x(), key, true);
    test::xtest::key(x(), key, false);
  }

  // Grabs the root window, so the picture shows the whole screen as composed there, and writes it
  // as a PNG. It returns void because the ASSERT macros need that; a failed one leaves only this
  // helper, and the calling test goes on.
  void saveScreenshot(const std::filesystem::path& path) {
    XImage* image = XGetImage(x(), DefaultRootWindow(x()), 0, 0, unsigned(test::qtTestDisplay()->width()),
                              unsigned(test::qtTestDisplay()->height()), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    RGBAImage rgba{image->width, image->height, {}};
    rgba.pixels.resize(std::size_t(image->width) * image->height * 4);
    for (int yy = 0; yy < image->height; ++yy) {
      for (int xx = 0; xx < image->width; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        auto* d = rgba.pixels.data() + rgba.offset(xx, yy);
        // Reads 8-bit channels with red in bits 16 to 23. A pixel 0x336699 gives 0x33, 0x66 and
        // 0x99, since each cast keeps just the low byte of the shifted value.
        d[0] = std::uint8_t(p >> 16);
        d[1] = std::uint8_t(p >> 8);
        d[2] = std::uint8_t(p);
        d[3] = 0xFF;
      }
    }
    // Frees the pixel data together with the XImage, so it has to come after the copying loop.
    XDestroyImage(image);
    auto png = LibpngImageCodec().encode(rgba);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }

  DisplayHandle x_;
};

TEST(WindowPickerText, RelativeSeenAndDisplayTitle) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::chrono::duration<double> ago;
    const char* text;
  };
  // Ages under one second and times in the future both read "just now". Units are cut, not
  // rounded: 59.9 s gives 59s, and 3599 s is 59.98 minutes and gives 59m. Hours are the largest
  // unit, so two days stay "48h ago".
  const Case cases[] = {{0.5s, "just now"}, {-5s, "just now"},   {1s, "1s ago"},   {42s, "42s ago"},
                        {59.9s, "59s ago"}, {60s, "1m ago"},     {3599s, "59m ago"}, {7200s, "2h ago"},
                        {48h, "48h ago"}};
  for (const auto& c : cases) {
    // Passing the same now that the time was derived from keeps the edges exact, however slowly
    // the test runs. The cast is needed because a duration in double does not convert implicitly
    // to the clock's integer one.
    EXPECT_EQ(WindowPickerText::relativeSeen(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(c.ago), now),
              c.text);
  }
  EXPECT_EQ(WindowPickerText::displayTitle(fixtureRow(1, "XTerm", "notes", 1)), "XTerm \u2014 notes");
  // An empty title keeps the dash and the space after it, while a missing title on the next line
  // leaves the bare app name.
  EXPECT_EQ(WindowPickerText::displayTitle(fixtureRow(1, "XTerm", "", 1)), "XTerm \u2014 ");
  EXPECT_EQ(WindowPickerText::displayTitle(fixtureRow(1, "XTerm", std::nullopt, 1)), "XTerm");
  EXPECT_EQ(WindowPickerText::scoreLine(fixtureRow(1, "XTerm", std::nullopt, 87)),
            "87%   \u00B7   semantic 60 \u00B7 exact 20 \u00B7 lexical 15 \u00B7 recency 5");
  auto tabbed = fixtureRow(1, "Firefox", "x", 87);
  tabbed.matchedTabTitle = "Inbox";
  tabbed.backendBadge = "ocr";
  // The tab and the badge follow the four shares in this order, each with its own separator; the
  // line checked before shows that they leave nothing behind when absent.
  EXPECT_EQ(WindowPickerText::scoreLine(tabbed),
            "87%   \u00B7   semantic 60 \u00B7 exact 20 \u00B7 lexical 15 \u00B7 recency 5   \u00B7  tab: Inbox   \u00B7  ocr");
}

TEST_F(WindowSearchPanelsTest, PickerOpensCentredAndAnswersReturnWithTheFirstRow) {
  WindowPickerPanel picker;
  std::vector<WindowPickerOutcome> answers;
  picker.present(fixtureState(), fixtureThumbnails(), WindowSearchInput::text,
                 [&](WindowPickerOutcome outcome) { answers.push_back(outcome); });
  QDialog* window = picker.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Results for \u201Cgithub\u201D"));
  EXPECT_EQ(window->size(), QSize(1100, 680));
  ASSERT_TRUE(becomesActive(window));
  // The horizontal check uses the client area and allows 2 pixels. The vertical one uses the
  // frame, which includes any title bar the window manager adds, and allows 20.
  EXPECT_LE(std::abs(window->geometry().center().x() - workArea().center().x()), 2);
  EXPECT_LE(std::abs(window->frameGeometry().center().y() - workArea().center().y()), 20);
  // The list side gets 660 of the 1100 pixels, which is 60 percent.
  EXPECT_EQ(picker.splitter()->sizes().value(0), 660);
  EXPECT_EQ(picker.list()->count(), 3);

  // The rows: thumbnail or placeholder, title, score line, bar, snippet.
  auto* first = dynamic_cast<WindowPickerCellView*>(picker.list()->itemWidget(picker.list()->item(0)));
  auto* second = dynamic_cast<WindowPickerCellView*>(picker.list()->itemWidget(picker.list()->item(1)));
  // dynamic_cast gives null when the item widget has another class, so the test stops here before
  // using either pointer.
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->showsPlaceholder());
  EXPECT_TRUE(second->showsPlaceholder());
  EXPECT_EQ(second->titleLabel()->text(), QStringLiteral("XTerm \u2014 "));
  EXPECT_EQ(first->scoreLabel()->text().toStdString(),
            "87%   \u00B7   semantic 60 \u00B7 exact 20 \u00B7 lexical 15 \u00B7 recency 5   \u00B7  tab: PR #481   \u00B7  ocr");
  // The snippet label holds rich text, so it is parsed back to plain text for the comparison. The
  // fixture segments carry no spaces at their ends; the expected text shows that the cell puts one
  // between them.
  QTextDocument snippet;
  snippet.setHtml(first->snippetLabel()->text());
  EXPECT_EQ(snippet.toPlainText(), QStringLiteral("review the github pull request"));
  const auto spans = first->bar()->segmentSpans();
  // The second value of a span is its end, not its width: the first ends at 240 * 0.6 = 144 and
  // the last at the full 240, because the shares add up to 100. A width for the last share would
  // be 12.
  EXPECT_DOUBLE_EQ(spans[0].second, 240 * 0.6);
  EXPECT_DOUBLE_EQ(spans[3].second, 240);

  // The detail pane: title, facts ending in "Seen", the recognised text.
  const QStringList shown = picker.detailPane()->shownTexts();
  // shownTexts() lists a fact's value right after its name, so the age is at seen + 1. indexOf
  // gives -1 when "Seen" is missing, and the ASSERT below stops the test in that case.
  const int seen = int(shown.indexOf("Seen"));
  ASSERT_GE(seen, 0);
  EXPECT_EQ(shown.value(seen + 1), QStringLiteral("42s ago"));
  EXPECT_TRUE(shown.contains("RECOGNIZED TEXT"));
  // Row 0 has no description, so its heading must be left out too.
  EXPECT_FALSE(shown.contains("DESCRIPTION"));

  // A picture to look at by hand: score line, bar, facts, snippet.
  QTest::qWait(100);
  saveScreenshot(std::filesystem::temp_directory_path() / "orvane-window-picker.png");

  // Another row selected: the pane holds only its content, with the
  // description and tabs of that row.
  picker.list()->setCurrentRow(1);
  const QStringList secondShown = picker.detailPane()->shownTexts();
  // A count of one shows that the old row's labels were removed and not merely followed by new
  // ones.
  EXPECT_EQ(secondShown.count("Seen"), 1);
  EXPECT_TRUE(secondShown.contains("DESCRIPTION"));
  EXPECT_TRUE(secondShown.contains(QStringLiteral("\u2022  one\n\u2022  two")));
  EXPECT_FALSE(secondShown.contains(QStringLiteral("Firefox \u2014 Pull requests \u00B7 github")));
  // Return answers with the current row, so row 0 has to be selected again for the expected pick
  // of 101.
  picker.list()->setCurrentRow(0);

  // Return, sent as a real key through the window manager.
  pressKey(XK_Return);
  ASSERT_TRUE(test::waitForQt([&] { return !answers.empty(); }, 5s));
  EXPECT_EQ(answers, (std::vector<WindowPickerOutcome>{WindowPickerOutcome::pick(101)}));
  // After a pick nothing more comes, not even when the window goes.
  EXPECT_EQ(picker.window(), nullptr);
  // Lets events still queued after the window is gone run, so a late second answer would show up
  // in the count.
  QTest::qWait(50);
  EXPECT_EQ(answers.size(), 1u);

}

// All presentations share one answer list, so the expected sizes run on through the test: 1 for
// the pick, 2 for Escape, 3 for close, 4 for the replaced picker, 5 and 6 for the two retries.
TEST_F(WindowSearchPanelsTest, PickerAnswersDoubleClickEscapeCloseRetryAndASecondPresent) {
  WindowPickerPanel picker;
  std::vector<WindowPickerOutcome> answers;
  auto record = [&](WindowPickerOutcome outcome) { answers.push_back(outcome); };

  picker.present(fixtureState(), fixtureThumbnails(), WindowSearchInput::text, record);
  ASSERT_TRUE(becomesActive(picker.window()));
  QListWidget* list = picker.list();
  // A real double click; a loaded machine may stretch the pair past the
  // double-click interval, so the pair is sent again until it counts.
  for (int attempt = 0; attempt < 6 && answers.empty(); ++attempt) {
    const QRect third = list->visualItemRect(list->item(2));
    // The item rectangle is relative to the viewport, while XTest moves the pointer in screen
    // coordinates.
    const QPoint target = list->viewport()->mapToGlobal(third.center());
    test::xtest::moveTo(x(), target.x(), target.y());
    test::xtest::click(x(), 1);
    test::xtest::click(x(), 1);
    test::waitForQt([&] { return !answers.empty(); }, 2s);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], WindowPickerOutcome::pick(103));

  picker.present(fixtureState(), {}, WindowSearchInput::text, record);
  ASSERT_TRUE(becomesActive(picker.window()));
  pressKey(XK_Escape);
  ASSERT_TRUE(test::waitForQt([&] { return answers.size() == 2; }, 5s));
  EXPECT_EQ(answers[1], WindowPickerOutcome::cancel());

  picker.present(fixtureState(), {}, WindowSearchInput::text, record);
  picker.window()->close();
  // Checked without waiting: closing the window must deliver the answer before close() returns.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], WindowPickerOutcome::cancel());

  // A second presentation answers the first with cancel and stays up.
  picker.present(fixtureState(), {}, WindowSearchInput::voice, record);
  picker.present(fixtureState(), {}, WindowSearchInput::voice, record);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3], WindowPickerOutcome::cancel());
  ASSERT_NE(picker.window(), nullptr);
  ASSERT_TRUE(test::waitForQt([&] { return picker.window()->isVisible(); }, 5s));
  // Voice input names the retry button "Speak again". The loop runs on after finding it, so that
  // every button is checked for not carrying the text-input label.
  QPushButton* speak = nullptr;
  for (auto* button : picker.window()->findChildren<QPushButton*>()) {
    if (button->text() == "Speak again") speak = button;
    EXPECT_NE(button->text(), "Search again");
  }
  ASSERT_NE(speak, nullptr);
  speak->click();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4], WindowPickerOutcome::retry());

  // No rows, no window matched: the picker says so and offers to search again.
  WindowSearchPickerViewState empty;
  empty.query = "zebra spaceship quantum";
  picker.present(empty, {}, WindowSearchInput::text, record);
  // The count stays at 5 because the retry had already ended the presentation before; only a
  // picker still waiting for its answer is cancelled by a new present().
  ASSERT_EQ(answers.size(), 5u);
  ASSERT_NE(picker.window(), nullptr);
  ASSERT_NE(picker.noMatchLabel(), nullptr);
  EXPECT_EQ(picker.noMatchLabel()->text(), QStringLiteral("No window matches \u201Czebra spaceship quantum\u201D."));
  // Without rows there is no list at all, so code using list() has to allow for null.
  EXPECT_EQ(picker.list(), nullptr);
  ASSERT_TRUE(becomesActive(picker.window()));
  QStringList buttons;
  for (auto* button : picker.window()->findChildren<QPushButton*>()) buttons << button->text();
  // Sorting makes the comparison independent of the order in which findChildren returns the
  // buttons.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"Cancel", "Search again"}));
  // With no row to pick, Return means retry here, not cancel.
  pressKey(XK_Return);
  ASSERT_TRUE(test::waitForQt([&] { return answers.size() == 6; }, 5s));
  EXPECT_EQ(answers[5], WindowPickerOutcome::retry());
  EXPECT_EQ(picker.window(), nullptr);
}

// Window titles and recognised text come from other programs. The test puts tags into the title,
// the snippet, the full text and a fact, and checks that each reads back as the same characters.
TEST_F(WindowSearchPanelsTest, OutsideTextIsNeverReadAsMarkup) {
  auto state = fixtureState();
  const std::string hostile = "<b>x</b><img src=\"file:///etc/passwd\">";
  state.rows[0].title = hostile;
  state.rows[0].snippetSegments = {{hostile, false}, {"<i>y</i>", true}};
  state.rows[0].detail.fullTextSegments = {{hostile, true}};
  state.rows[0].detail.facts = {{"Title", hostile}};
  WindowPickerPanel picker;
  std::optional<WindowPickerOutcome> answer;
  picker.present(state, {}, WindowSearchInput::text, [&](WindowPickerOutcome o) { answer = o; });
  auto* cell = dynamic_cast<WindowPickerCellView*>(picker.list()->itemWidget(picker.list()->item(0)));
  ASSERT_NE(cell, nullptr);
  // In plain text format Qt shows the string as it stands, so the title must not be escaped. The
  // snippet label is parsed as HTML below, so its text has to be escaped.
  EXPECT_EQ(cell->titleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(cell->titleLabel()->text().toStdString(), "Firefox \u2014 " + hostile);
  QTextDocument snippet;
  snippet.setHtml(cell->snippetLabel()->text());
  EXPECT_EQ(snippet.toPlainText().toStdString(), hostile + " <i>y</i>");
  // The recognised text reads back as the characters themselves.
  bool shownLiterally = false;
  // Looks for the literal string in both kinds of label. Plain ones are compared directly and the
  // others are parsed as HTML first.
  for (auto* label : picker.detailPane()->findChildren<QLabel*>()) {
    if (label->textFormat() == Qt::PlainText) {
      if (label->text().toStdString() == hostile) shownLiterally = true;  // the fact value
      continue;
    }
    QTextDocument document;
    document.setHtml(label->text());
    if (document.toPlainText().toStdString() == hostile) shownLiterally = true;
    // An escaped bracket appears in the label source as an entity, so "<img" can only be there if
    // the text went in unescaped.
    EXPECT_FALSE(label->text().contains("<img")) << "unescaped markup in " << label->text().toStdString();
  }
  EXPECT_TRUE(shownLiterally);
  // Ends the presentation while the variable its callback writes to still exists. Locals are
  // destroyed in reverse order, so answer would go before the picker.
  picker.window()->close();
}

// As with the picker, one list collects the answers of all the show() calls, and each call must
// add exactly one: the trimmed text, or nullopt when there is none or the panel is dismissed.
TEST_F(WindowSearchPanelsTest, QueryPanelAnswersOnceWithTheTrimmedTextOrNothing) {
  WindowSearchInputPanel panel;
  std::vector<std::optional<std::string>> answers;
  auto record = [&](std::optional<std::string> text) { answers.push_back(std::move(text)); };

  panel.show("Search Windows", "e.g. github data processing", "", "Search", record);
  ASSERT_TRUE(becomesActive(panel.window()));
  EXPECT_EQ(panel.window()->size(), QSize(460, 116));
  EXPECT_EQ(panel.field()->placeholderText(), QStringLiteral("e.g. github data processing"));
  // keyClicks hands the characters straight to the field, while the Return that follows takes the
  // real route through the X server.
  QTest::keyClicks(panel.field(), "  notes  ");
  pressKey(XK_Return);
  ASSERT_TRUE(test::waitForQt([&] { return answers.size() == 1; }, 5s));
  EXPECT_EQ(answers[0], "notes");

  // The third argument fills the field beforehand. Three spaces trim to nothing, which is answered
  // with nullopt and not with an empty string.
  panel.show("Search Windows", "", "   ", "Search", record);
  ASSERT_TRUE(becomesActive(panel.window()));
  pressKey(XK_Return);
  ASSERT_TRUE(test::waitForQt([&] { return answers.size() == 2; }, 5s));
  EXPECT_EQ(answers[1], std::nullopt);

  // Escape drops text that is already in the field.
  panel.show("Search Windows", "", "kept", "Search", record);
  ASSERT_TRUE(becomesActive(panel.window()));
  pressKey(XK_Escape);
  ASSERT_TRUE(test::waitForQt([&] { return answers.size() == 3; }, 5s));
  EXPECT_EQ(answers[2], std::nullopt);

  panel.show("Search Windows", "", "closing", "Search", record);
  panel.window()->close();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3], std::nullopt);

  panel.show("Search Windows", "", "first", "Search", record);
  panel.show("Search Windows", "", "second", "Search", record);
  // The second show() answers the first one with nullopt at once, and the field then holds the
  // second text.
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4], std::nullopt);
  EXPECT_EQ(panel.field()->text(), QStringLiteral("second"));
  // Gives the replaced panel time to answer again by mistake; the count must stay at 5.
  QTest::qWait(50);
  EXPECT_EQ(answers.size(), 5u);
  panel.window()->close();
}

// Builds a trace of up to seven rows, the length of titles; a larger count would read past the
// array. Rows 0 to 2 are done, row 3 is active and later ones are pending, so a three-row trace
// contains done rows only.
WindowSearchTraceViewState traceState(int rows, bool finished) {
  WindowSearchTraceViewState state;
  state.query = "github";
  state.isFinished = finished;
  const char* titles[] = {"Enumerate", "Capture", "OCR", "Embed", "Rank", "Pick", "Act"};
  for (int i = 0; i < rows; ++i) {
    WindowSearchTraceViewState::Row row;
    row.stage = titles[i];
    row.title = titles[i];
    row.status = i < 3 ? "done" : (i == 3 ? "active" : "pending");
    row.glyph = i < 3 ? "\u2713" : (i == 3 ? "\u25CF" : "\u25CB");
    row.detail = i == 3 ? "cached" : "";
    row.elapsedText = i < 4 ? "1.2s" : "";
    state.rows.push_back(row);
  }
  return state;
}

// Counts the rectangles of the window's input shape. Zero means the region is empty and clicks go
// to what lies beneath. The start value of -1 keeps a query that fails without setting the count
// from looking like zero.
int inputRectangles(Display* display, Window window) {
  int count = -1, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  if (rectangles) XFree(rectangles);
  return count;
}

TEST_F(WindowSearchPanelsTest, TraceOverlaySizesPlacesHidesAndCancels) {
  WindowSearchTraceOverlay overlay;
  int cancels = 0;
  overlay.onCancel = [&] { ++cancels; };
  // Remembered so that the test can check later that the overlay did not take the activation.
  const auto before = activeWindow();

  overlay.update(traceState(7, false));
  QWidget* window = overlay.window();
  ASSERT_TRUE(test::waitForQt([&] { return window->isVisible(); }, 5s));
  // Seven rows give a height of 198 and three rows, further down, give 118. The difference of 80
  // over four rows is 20 per row, which leaves 58 for the rest: 7 * 20 + 58 = 198.
  EXPECT_EQ(window->size(), QSize(480, 198));
  // The position is waited for because the window manager may still move a window after it has
  // become visible.
  ASSERT_TRUE(test::waitForQt([&] { return window->geometry().top() == workArea().top() + 8; }, 3s))
      << window->geometry().top();
  EXPECT_EQ(window->geometry().center().x(), workArea().center().x());
  EXPECT_EQ(overlay.titleLabel()->text(), QStringLiteral("Window search  \u00B7  \u201Cgithub\u201D"));
  EXPECT_EQ(overlay.rowLabels()[3]->text(), QStringLiteral("\u25CF  Embed  \u00B7  cached   1.2s"));
  // Stage and title differ here on purpose: the expected text contains "Embed" and not "embedded",
  // so it is built from the title.
  WindowSearchTraceViewState::Row embed{"embedded", "Embed", "done", "\u2713", "cached", "1.2s"};
  EXPECT_EQ(WindowSearchTraceOverlay::rowText(embed), QStringLiteral("\u2713  Embed  \u00B7  cached   1.2s"));
  QTest::qWait(200);
  saveScreenshot(std::filesystem::temp_directory_path() / "orvane-trace-overlay.png");

  // Cancel by a real click: onCancel once, and the overlay stays.
  const QPoint button = overlay.cancelButton()->mapToGlobal(overlay.cancelButton()->rect().center());
  test::xtest::moveTo(x(), button.x(), button.y());
  test::xtest::click(x(), 1);
  ASSERT_TRUE(test::waitForQt([&] { return cancels == 1; }, 5s));
  EXPECT_TRUE(window->isVisible());

  // Fewer rows shrink it; it never became the active window nor a listed one.
  overlay.update(traceState(3, false));
  EXPECT_EQ(window->size(), QSize(480, 118));
  EXPECT_EQ(activeWindow(), before);
  EwmhWindowEnumerator enumerator(test::qtTestDisplay()->name());
  for (const auto& info : enumerator.windows({})) EXPECT_NE(info.windowID, std::uint32_t(window->winId()));

  // Finished: clicks pass through, then it hides 0.8 s later; an update in
  // between keeps it up.
  overlay.update(traceState(3, true));
  // Qt's connection sent the shape; this one sees it once the server has
  // read that request.
  EXPECT_TRUE(test::waitForQt([&] { return inputRectangles(x(), Window(window->winId())) == 0; }, 5s));
  QTest::qWait(300);
  overlay.update(traceState(3, false));
  QTest::qWait(700);
  // 300 ms and 700 ms have passed since the finished update, more than the 0.8 s delay. The
  // overlay is still up only because the unfinished update called off the pending hide.
  EXPECT_TRUE(window->isVisible());
  overlay.update(traceState(3, true));
  const auto finishedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::waitForQt([&] { return !window->isVisible(); }, 5s));
  // The lower bound leaves 100 ms of slack under the 0.8 s delay, as finishedAt is taken just
  // after the update that starts it.
  EXPECT_GE(std::chrono::steady_clock::now() - finishedAt, 700ms);
  // Hiding by itself must not count as a cancel; the one counted is the click.
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace orvane
