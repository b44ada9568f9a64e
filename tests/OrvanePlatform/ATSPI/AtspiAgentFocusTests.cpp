// The focused text, typed-text verification and settling against the Qt line
// edit of tests/support on a private accessibility bus.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>

#include <future>
#include <thread>

#include "OrvanePlatform/ATSPI/AtspiActionVerifier.h"
#include "OrvanePlatform/ATSPI/AtspiFocus.h"
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"
#include "tests/support/AgentPrinting.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/LineEditApp.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ending = AtspiStateSettler::Ending;

// Asks every 20 ms until the time is up, then once more, so a condition that came true during the
// last sleep still counts.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The bus, the display and one line edit, shared by the tests of this binary.
struct Session {
  // Built at first use and kept until the process ends. A failed start is not tried again: its
  // reason stays in `failure` and each test reports it.
  static Session& shared() {
    static Session session;
    return session;
  }

  // Empty means that the session is ready; the application may be used only then.
  std::string failure;
  std::string displayName;
  std::optional<test::LineEditApp> app;

  // Makes `window` the active window and waits until the window manager says so.
  bool activate(const test::LineEditApp& target) {
    auto display = openDisplay(displayName);
    if (!display) return false;
    if (!EwmhWindowFocuser(displayName).raise(*target.window())) return false;
    const Atom active = XInternAtom(display->get(), "_NET_ACTIVE_WINDOW", False);
    return eventually(
        [&] {
          // The property is read as a list whose first entry is the window. Xlib hands out 32-bit
          // properties as longs, hence the cast before comparing.
          auto value = readLongProperty(display->get(), DefaultRootWindow(display->get()), active, XA_WINDOW);
          return value && !value->empty() && static_cast<std::uint32_t>((*value)[0]) == target.windowID();
        },
        10s);
  }

private:
  Session() {
    auto bus = test::AccessibilityBus::shared();
    if (!bus) {
      failure = bus.error();
      return;
    }
    displayName = (*bus)->display()->name();
    auto started = test::LineEditApp::start(displayName, {.title = "Verify test"});
    if (!started) {
      failure = started.error();
      return;
    }
    app = std::move(*started);
    if (!activate(*app)) {
      failure = "the line edit did not become the active window";
      return;
    }
    // The application joins the bus shortly after it maps.
    AtspiFocus focus(displayName);
    // Reading "ready" back proves the whole path from the application over the bus to the reader.
    // Without this wait the first test would race with the application joining the bus.
    if (!app->set("ready") || !eventually([&] { return focus.focusedText() == std::optional<std::string>("ready"); })) {
      failure = "the line edit's text never became readable";
    }
  }
};

class AtspiAgentFocusTest : public ::testing::Test {
protected:
  // The window is activated again for each test because some tests bring up a second one, which
  // takes the focus away.
  void SetUp() override {
    session_ = &Session::shared();
    ASSERT_TRUE(session_->failure.empty()) << session_->failure;
    ASSERT_TRUE(session_->activate(app()));
  }
  test::LineEditApp& app() { return *session_->app; }
  const std::string& displayName() const { return session_->displayName; }

  Session* session_ = nullptr;
};

TEST_F(AtspiAgentFocusTest, ReadsTheFocusedTextAsItIsNow) {
  AtspiFocus focus(displayName());
  // The empty string comes last and must be read as a text that is empty, not as no text at all.
  for (const std::string text : {"first text", "second text", "grüße ✓😀", ""}) {
    ASSERT_TRUE(app().set(text));
    ASSERT_TRUE(app().waitForText(text));
    // No wait: each read sees the tree as it is, not a cached copy.
    EXPECT_EQ(focus.focusedText(), text);
  }
}

TEST_F(AtspiAgentFocusTest, ConfirmsTypedTextFoundInTheFocusedField) {
  AtspiActionVerifier verifier({}, displayName());
  struct Case {
    const char* name;
    std::string field, typed;
    std::optional<ActionVerification> expected;
  };
  // The typed text is trimmed and then searched for with case respected: "hello " is found in "say
  // hello world", "hello" is not found in "Hello". White space alone leaves nothing to search for,
  // so there is no verdict instead of a negative one.
  const Case cases[] = {
      {"trimmed word in the field", "say hello world", "hello ", ActionVerification{true, "say hello world"}},
      {"case differs", "Hello", "hello", ActionVerification{false, "Hello"}},
      {"text missing", "say hello world", "goodbye", ActionVerification{false, "say hello world"}},
      {"only white space typed", "say hello world", " \n ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app().set(c.field));
    ASSERT_TRUE(app().waitForText(c.field));
    EXPECT_EQ(verifier.verify(AgentAction::typeText(c.typed, true), true, {}), c.expected);
  }

  // Only an executed typeText is judged.
  ASSERT_TRUE(app().set("hello"));
  ASSERT_TRUE(app().waitForText("hello"));
  EXPECT_EQ(verifier.verify(AgentAction::typeText("hello"), false, {}), std::nullopt);
  EXPECT_EQ(verifier.verify(AgentAction::click({10, 10}), true, {}), std::nullopt);
  EXPECT_EQ(verifier.verify(AgentAction::hotkey(StandardHotkey::paste), true, {}), std::nullopt);
  // The same field does give a verdict here, so the empty answers above come from the action and
  // not from an unreadable field.
  EXPECT_EQ(verifier.verify(AgentAction::typeText("hello"), true, {}), (ActionVerification{true, "hello"}));
}

TEST_F(AtspiAgentFocusTest, ALongTextReportsItsLast220Characters) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "word" + std::to_string(i % 10) + "abcd ";  // 500 characters
  ASSERT_EQ(text.size(), 500u);
  ASSERT_TRUE(app().set(text));
  ASSERT_TRUE(app().waitForText(text));
  AtspiActionVerifier verifier({}, displayName());
  // The reported state is the end of the text: 500 - 220 = 280, so it starts at offset 280 and
  // keeps the trailing space.
  const auto verification = verifier.verify(AgentAction::typeText("word9abcd"), true, {});
  ASSERT_TRUE(verification.has_value());
  EXPECT_TRUE(verification->confirmed);
  EXPECT_EQ(verification->state, text.substr(280));
}

TEST_F(AtspiAgentFocusTest, APasswordFieldIsNeverRead) {
  ASSERT_TRUE(app().set("secret"));
  ASSERT_TRUE(app().waitForText("secret"));
  // Set after the text has arrived, so the field surely holds something that could have been read.
  ASSERT_TRUE(app().setPasswordEcho(true));
  AtspiFocus focus(displayName());
  AtspiActionVerifier verifier({}, displayName());
  EXPECT_EQ(focus.focusedText(), std::nullopt);
  EXPECT_EQ(verifier.verify(AgentAction::typeText("secret"), true, {}), std::nullopt);

  // The same text is readable again once the echo is normal, which shows that the password mode,
  // not a lost focus, had hidden it.
  ASSERT_TRUE(app().setPasswordEcho(false));
  EXPECT_EQ(focus.focusedText(), "secret");
  EXPECT_EQ(verifier.verify(AgentAction::typeText("secret"), true, {}), (ActionVerification{true, "secret"}));
}

TEST_F(AtspiAgentFocusTest, ADenylistedFrontmostAppIsNeverRead) {
  auto vault =
      test::LineEditApp::start(displayName(), {.title = "Vault", .wmClass = "KeePassXC", .text = "hello vault"});
  ASSERT_TRUE(vault) << vault.error();
  ASSERT_TRUE(session_->activate(*vault));
  AtspiFocus focus(displayName());
  // The reader itself is given no denylist and does see this text, so the missing verdict below is
  // the verifier's refusal.
  ASSERT_TRUE(eventually([&] { return focus.focusedText() == std::optional<std::string>("hello vault"); }));

  std::vector<std::string> denylist{"1password", "keepassxc"};
  // The lambda refers to the local list, so the assignments below reach the verifier without
  // making a new one.
  AtspiActionVerifier verifier([&] { return denylist; }, displayName());
  EXPECT_EQ(verifier.verify(AgentAction::typeText("hello"), true, {}), std::nullopt);
  // The list is read at each verification.
  denylist = {"1password"};
  EXPECT_EQ(verifier.verify(AgentAction::typeText("hello"), true, {}), (ActionVerification{true, "hello vault"}));
  // Matching is by the exact application id.
  denylist = {"KeePassXC", "keepass"};
  // The window class KeePassXC matched the entry "keepassxc" above, but an entry with capitals
  // does not match, nor does the prefix "keepass". Entries have to be the whole id in lower case.
  EXPECT_EQ(verifier.verify(AgentAction::typeText("hello"), true, {}), (ActionVerification{true, "hello vault"}));
}

// A frozen application holds a read for a few short call timeouts, never for
// D-Bus's default of 25 s, and the worker serves the next reader meanwhile.
TEST_F(AtspiAgentFocusTest, AnApplicationThatStopsAnsweringHoldsAReadBriefly) {
  auto frozen = test::LineEditApp::start(displayName(), {.title = "Frozen", .text = "frozen text"});
  ASSERT_TRUE(frozen) << frozen.error();
  ASSERT_TRUE(session_->activate(*frozen));
  AtspiFocus focus(displayName());
  ASSERT_TRUE(eventually([&] { return focus.focusedText() == std::optional<std::string>("frozen text"); }));

  // A stopped process keeps its bus connection open, so calls to it wait for an answer instead of
  // failing at once as they would after an exit.
  ASSERT_EQ(::kill(frozen->pid(), SIGSTOP), 0);
  const auto started = Clock::now();
  const auto text = focus.focusedText();
  const auto took = msSince(started);
  ::kill(frozen->pid(), SIGCONT);
  EXPECT_EQ(text, std::nullopt);
  EXPECT_LT(took, 3000);
  // The lower bound shows that a call really ran into its timeout; 50 ms are allowed for timer
  // differences.
  EXPECT_GE(took, AtspiWorker::callTimeoutMs - 50);
  // Answering again, it is read again.
  EXPECT_TRUE(eventually([&] { return focus.focusedText() == std::optional<std::string>("frozen text"); }, 10s));
}

TEST_F(AtspiAgentFocusTest, ASettleWithNothingChangingEndsAfterTheFirstChangeWindow) {
  ASSERT_TRUE(app().set("still"));
  ASSERT_TRUE(app().waitForText("still"));
  // The limit is 1000 ms and the window for a first change 350 ms. With a still text the settle
  // has to last the window but end well before the limit.
  AtspiStateSettler settler(1000, 140, 350, 30, displayName());
  const auto started = Clock::now();
  const auto outcome = settler.settleReporting({});
  const auto took = msSince(started);
  EXPECT_EQ(outcome.ending, Ending::noChange);
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 900) << "a settle with nothing changing ran towards its limit";
}

TEST_F(AtspiAgentFocusTest, ATextThatKeepsChangingRunsASettleToItsLimit) {
  // A change every 100 ms comes sooner than the 140 ms of stillness the settle asks for, so it
  // keeps waiting until the limit.
  ASSERT_TRUE(app().tick(100));
  AtspiStateSettler settler(1000, 140, 350, 30, displayName());
  const auto started = Clock::now();
  // Runs on its own thread so that the reads below fall into the settle.
  auto settling = std::async(std::launch::async, [&] { return settler.settleReporting({}); });
  // The settle sleeps off the worker: other readers get their turn meanwhile.
  AtspiFocus focus(displayName());
  std::int64_t slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const auto asked = Clock::now();
    EXPECT_TRUE(focus.focusedText().has_value());
    slowest = std::max(slowest, msSince(asked));
    std::this_thread::sleep_for(50ms);
  }
  const auto outcome = settling.get();
  const auto took = msSince(started);
  // The ticking is stopped before the results are judged, so the text stands still again for the
  // next test.
  ASSERT_TRUE(app().untick());
  EXPECT_EQ(outcome.ending, Ending::timeLimit);
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 1500);
  EXPECT_GE(outcome.polls, 10);
  // A settle that held the worker for its whole second would make a read wait far longer than
  // this.
  EXPECT_LT(slowest, 400);
}

TEST_F(AtspiAgentFocusTest, ASettleEndsSoonAfterTheTextStopsChanging) {
  ASSERT_TRUE(app().tick(100, 8));  // changes for about 800 ms
  AtspiStateSettler settler(2000, 140, 350, 30, displayName());
  const auto started = Clock::now();
  const auto outcome = settler.settleReporting({});
  const auto took = msSince(started);
  EXPECT_EQ(outcome.ending, Ending::stableAfterChange);
  // The last change comes at about 800 ms and 140 ms of stillness follow; one tick of 100 ms is
  // allowed because the settle starts somewhere within the ticking. That gives 840 ms.
  EXPECT_GE(took, 800 + 140 - 100);
  // Well below the limit of 2000 ms, so stillness ended the settle and not the clock.
  EXPECT_LT(took, 1700);
}

}  // namespace
}  // namespace orvane
