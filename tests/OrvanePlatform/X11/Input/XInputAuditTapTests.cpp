// The input audit tap on a real X server: keys the executor posts come back
// with their sequence numbers and characters, other keys without either.
#include <gtest/gtest.h>

#include <thread>

#include "OrvanePlatform/X11/Input/XInputAuditTap.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Null after a recorded failure, so callers assert the pointer first.
test::XvfbDisplay* sharedDisplay() {
  auto display = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  EXPECT_TRUE(display) << (display ? "" : display.error());
  return display ? *display : nullptr;
}

// What the tap observed, without the times.
struct Seen {
  std::string kind;
  std::int64_t keycode;
  std::string chars;
  std::optional<std::uint64_t> seq;
  // Comparing `seq` as an optional keeps a key without a stamp distinct from any stamped one.
  bool operator==(const Seen&) const = default;
};

// Found by gtest through the argument's namespace, so a failed comparison prints readable events.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.kind << " " << s.keycode << " '" << s.chars << "' seq " << (s.seq ? std::to_string(*s.seq) : "-")
      << "}";
}

// Waits until the log holds `count` observations; returns them all.
std::vector<Seen> awaitObserved(const InputAuditLog& log, std::size_t count, std::chrono::milliseconds timeout = 10s) {
  // A timeout is not reported here: the caller gets whatever has arrived and its own comparison
  // fails. The result can also hold more than `count` entries.
  const auto deadline = Clock::now() + timeout;
  while (log.snapshot().observed.size() < count && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  std::vector<Seen> seen;
  for (const auto& o : log.snapshot().observed) seen.push_back({o.kind, o.keycode, o.chars, o.seq});
  return seen;
}

// One log is shared by both sides: the executor records what it posts and the tap what it
// observes, and the sequence numbers tie the two together.
TEST(XInputAuditTap, ExecutorKeysCarryTheirStampsAndOtherKeysNothing) {
  auto* display = sharedDisplay();
  ASSERT_TRUE(display);
  test::TestWindow::Options options;
  options.geometry = {100, 100, 300, 200};
  auto focus = test::EventRecorderWindow::create(display->name(), options);
  ASSERT_TRUE(focus) << focus.error();
  ASSERT_TRUE((*focus)->activate());

  auto log = std::make_shared<InputAuditLog>([] { return std::chrono::system_clock::now(); });
  XInputAuditTap tap(log, display->name());
  // The tap has to be running before the first key is posted, or that key would be missing from
  // the observations.
  ASSERT_TRUE(tap.start());
  auto executor = XTestActionExecutor::live(SnapConfiguration{}, {}, display->name());
  executor->setAuditLog(log);
  ASSERT_TRUE(executor->execute(AgentAction::typeText("aB\u00E9"), {}).success);
  ASSERT_TRUE(executor->execute(AgentAction::keyChord({Modifier::command}, KeyCode::c), {}).success);

  // é is typed on a borrowed key, which has no macOS code.
  const auto posted = log->snapshot().posted;
  // Two events for a, four for B with its shift, two for é and four for the chord make 12.
  ASSERT_EQ(posted.size(), 12u);
  // The borrowed key's code is not known beforehand, so it is taken from the seventh event and
  // then used in the expected list. at() throws if fewer events came, where plain indexing would
  // read past the end.
  const std::int64_t borrowed = awaitObserved(*log, 12).at(6).keycode;
  EXPECT_GT(borrowed, 0xFFFF);
  // The chord's keys carry sequence numbers but no characters, since only typed text has those.
  // Command shows up as 59, the code of the control key it is mapped to.
  const std::vector<Seen> expected = {
      {"keyDown", 0, "a", 1},           {"keyUp", 0, "a", 2},
      {"flagsChanged", 56, "", 3},      {"keyDown", 11, "B", 4},
      {"keyUp", 11, "B", 5},            {"flagsChanged", 56, "", 6},
      {"keyDown", borrowed, "\u00E9", 7}, {"keyUp", borrowed, "\u00E9", 8},
      {"flagsChanged", 59, "", 9},      {"keyDown", 8, "", 10},
      {"keyUp", 8, "", 11},             {"flagsChanged", 59, "", 12},
  };
  EXPECT_EQ(awaitObserved(*log, 12), expected);
  // Sequence numbers start at 1 and indices at 0, so `posted[3]` is the event with number 4.
  EXPECT_EQ(posted[3].label, "char 'B' down");
  EXPECT_EQ(posted[8].label, "key 59 down");

  // A key from another XTest client (or the keyboard) is kept without
  // characters and without a sequence number.
  test::ChildProcess::Options xdotool;
  xdotool.argv = {"xdotool", "key", "x"};
  xdotool.environment = {{"DISPLAY", display->name()}};
  auto run = test::ChildProcess::start(std::move(xdotool));
  ASSERT_TRUE(run) << run.error();
  run->waitForExit(10s);
  // The 12 events from before plus one press and one release.
  auto all = awaitObserved(*log, 14);
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[12], (Seen{"keyDown", 7, "", std::nullopt}));
  EXPECT_EQ(all[13], (Seen{"keyUp", 7, "", std::nullopt}));

  tap.stop();
  EXPECT_FALSE(tap.isRunning());
  // Nothing is recorded once stopped.
  ASSERT_TRUE(executor->execute(AgentAction::typeText("a"), {}).success);
  ASSERT_TRUE((*focus)->flush());
  // The count still includes the two xdotool events; the letter typed after the stop would have
  // made it 16.
  EXPECT_EQ(log->snapshot().observed.size(), 14u);
}

// Two rounds on the same tap show that it can be started again after a stop. The time limits catch
// a start or stop that hangs until some key event arrives, as none is sent here.
TEST(XInputAuditTap, StartsAndStopsInTimeAndAnIdleStopDoesNothing) {
  auto* display = sharedDisplay();
  ASSERT_TRUE(display);
  auto log = std::make_shared<InputAuditLog>([] { return std::chrono::system_clock::now(); });
  XInputAuditTap tap(log, display->name());
  tap.stop();  // idle
  EXPECT_FALSE(tap.isRunning());
  for (int round = 0; round < 2; ++round) {
    auto started = Clock::now();
    ASSERT_TRUE(tap.start());
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(tap.isRunning());
    started = Clock::now();
    tap.stop();
    EXPECT_LT(Clock::now() - started, 1100ms);
    EXPECT_FALSE(tap.isRunning());
  }
  // Starting and stopping must not leave entries of their own in the log.
  EXPECT_TRUE(log->snapshot().observed.empty());

  XInputAuditTap nowhere(log, ":999999");
  // A display that cannot be opened makes start() return false and leaves the tap not running.
  EXPECT_FALSE(nowhere.start());
  EXPECT_FALSE(nowhere.isRunning());
}

}  // namespace
}  // namespace orvane
