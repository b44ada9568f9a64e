/*
 * Drives AtspiFocusedTextSetter against a Qt line edit in another process, on an Xvfb display with
 * an accessibility bus. One LineEditSession starts the bus and the application for the whole run,
 * and the fixture builds a new setter for each test. Tests put the field into a known state
 * through the application's own commands, act through the setter, then compare with the text the
 * application reports. Since the session is shared, a test that takes the active window away has
 * to give it back.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/LineEditApp.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Asks once more after the deadline, so a condition that turns true during the last sleep still
// counts. The condition may run many times, so one with a side effect must be harmless to repeat
// until it returns true.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The accessibility bus, the openbox display and the focused Qt line edit,
// shared by the tests of this binary.
struct LineEditSession {
  static LineEditSession& shared() {
    static LineEditSession session;
    return session;
  }

  // Empty when set-up worked. The constructor stores the reason here instead of failing, so each
  // test's SetUp can report it.
  std::string failure;
  test::XvfbDisplay* display = nullptr;
  std::optional<test::LineEditApp> app;

private:
  LineEditSession() {
    auto bus = test::AccessibilityBus::shared();
    if (!bus) {
      failure = bus.error();
      return;
    }
    display = (*bus)->display();
    auto started = test::LineEditApp::start(display->name());
    if (!started) {
      failure = started.error();
      return;
    }
    app = std::move(*started);
    // The setter acts on the active window's focused element, so the line edit has to be in front
    // before the first test.
    EwmhWindowFocuser(display->name()).raise(*app->window());
  }
};

class AtspiFocusedTextSetterTest : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = &LineEditSession::shared();
    // Has to come before the next line, because display is still null when the bus did not start.
    ASSERT_TRUE(session_->failure.empty()) << session_->failure;
    setter_ = std::make_unique<AtspiFocusedTextSetter>(session_->display->name());
  }

  // Sets the line edit's text and selection, then waits until the accessible
  // tree answers (the application registers shortly after it maps).
  void prepare(const std::string& text, int selectStart, int selectLength) {
    ASSERT_TRUE(app().set(text));
    if (selectLength > 0) {
      ASSERT_TRUE(app().select(selectStart, selectLength));
    } else {
      // Without a selection, selectStart is the caret position.
      ASSERT_TRUE(app().caret(selectStart));
    }
  }

  test::LineEditApp& app() { return *session_->app; }

  LineEditSession* session_ = nullptr;
  std::unique_ptr<AtspiFocusedTextSetter> setter_;
};

TEST_F(AtspiFocusedTextSetterTest, ReplacesTheSelectionOrInsertsAtTheCaret) {
  struct Case {
    const char* name;
    std::string before;
    int start, length;
    std::string inserted, after;
  };
  const Case cases[] = {
      {"selection in the middle", "hello cruel world", 6, 5, "kind", "hello kind world"},
      {"whole text selected", "replace me", 0, 10, "done", "done"},
      {"caret at the end", "open", 4, 0, " mail", "open mail"},
      {"caret at the start, non-ASCII", "welt", 0, 0, "grüße ", "grüße welt"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.before, c.start, c.length);
    // Only the first insertion is retried. The loop ends at the first success, so the text goes in
    // once, and later rows must succeed at the first attempt.
    if (first) {
      // The application registers on the accessibility bus shortly after it maps.
      ASSERT_TRUE(eventually([&] { return setter_->setFocusedSelectedText(c.inserted); }))
          << "no focused editable element reached";
      first = false;
    } else {
      ASSERT_TRUE(setter_->setFocusedSelectedText(c.inserted));
    }
    EXPECT_TRUE(app().waitForText(c.after)) << "last text: " << app().lastText();
  }
}

TEST_F(AtspiFocusedTextSetterTest, ReadsTheFewCharactersBeforeTheCaretOrTheSelection) {
  struct Case {
    const char* name;
    std::string text;
    int start, length;
    std::optional<std::string> before;
  };
  // At most four characters come back. With the caret at 11 in "It is done." they are positions 7
  // to 10, "one."; a selection starting at 6 gives positions 2 to 5, "llo ". At the start of the
  // field the answer is an empty string, not a missing value.
  const Case cases[] = {
      {"after a sentence", "It is done.", 11, 0, "one."},
      {"after a space", "send the ", 9, 0, "the "},
      {"at the start of the field", "later text", 0, 0, ""},
      {"before a selection, which the dictation replaces", "hello cruel world", 6, 5, "llo "},
      {"after non-ASCII characters, counted as characters", "grüße", 5, 0, "rüße"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.text, c.start, c.length);
    if (first) {
      ASSERT_TRUE(eventually([&] { return setter_->textBeforeCaret().has_value(); }))
          << "no focused editable element reached";
      first = false;
    }
    EXPECT_EQ(setter_->textBeforeCaret(), c.before);
  }
}

TEST_F(AtspiFocusedTextSetterTest, EmptyTextIsRefusedAndChangesNothing) {
  prepare("keep", 0, 4);
  // The whole text is selected, so an empty replacement that went through would clear the field.
  EXPECT_FALSE(setter_->setFocusedSelectedText(""));
  // A change would be printed before the answer to the next command.
  ASSERT_TRUE(app().caret(0));
  EXPECT_TRUE(app().textsSinceCommand().empty());
  EXPECT_EQ(app().lastText(), "keep");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the whole string is refused, including its
  // readable end.
  EXPECT_FALSE(setter_->setFocusedSelectedText("\xff\xfe broken"));
  ASSERT_TRUE(app().caret(0));
  EXPECT_TRUE(app().textsSinceCommand().empty());
}

// The active window belongs to a process with no accessible tree (this test
// binary): nothing is set, and the line edit behind it keeps its text.
TEST_F(AtspiFocusedTextSetterTest, AnActiveWindowOutsideTheBusSetsNothing) {
  prepare("untouched", 9, 0);
  auto display = openDisplay(session_->display->name());
  ASSERT_TRUE(display.has_value());
  auto made = test::TestWindow::create(display->get(), {.title = "Not accessible"});
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& window = *made;
  // Xlib takes format 32 property data as an array of C long, even where long has 64 bits.
  const long pid = ::getpid();
  XChangeProperty(display->get(), window->id(), XInternAtom(display->get(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSync(display->get(), False);
  EwmhWindowFocuser focuser(session_->display->name());
  WindowInfo info;
  info.windowID = window->id();
  info.pid = static_cast<std::int32_t>(pid);
  info.title = "Not accessible";
  info.frame = window->outerFrame();
  ASSERT_TRUE(focuser.raise(info));

  EXPECT_FALSE(setter_->setFocusedSelectedText("lost"));
  ASSERT_TRUE(app().caret(0));
  EXPECT_TRUE(app().textsSinceCommand().empty());

  // Hands the shared session back: the foreign window goes and the line edit is raised again. The
  // insertion that follows shows that the same setter works again after its refusal.
  window.reset();
  ASSERT_TRUE(focuser.raise(*app().window()));
  prepare("back", 4, 0);
  EXPECT_TRUE(eventually([&] { return setter_->setFocusedSelectedText("!"); }));
  EXPECT_TRUE(app().waitForText("back!"));
}

}  // namespace
}  // namespace orvane
