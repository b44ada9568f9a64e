// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/XInputEventTapSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/GeometryPrinting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::XvfbDisplay;
namespace xtest = test::xtest;

constexpr const char* kCreateFailed = "CGEvent.tapCreate failed — Input Monitoring permission likely missing";

// Collects what a tap hands on, from the tap's thread.
class Recorder {
 public:
  void operator()(const InputEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      if (std::this_thread::get_id() == testThread_) calledOnTestThread_ = true;
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      threadName_ = name;
    }
    changed_.notify_all();
  }

  // Waits until the recorded events satisfy `done`; returns them either way.
  std::vector<InputEvent> waitFor(const std::function<bool(const std::vector<InputEvent>&)>& done,
                                  std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return done(events_); });
    return events_;
  }
  std::vector<InputEvent> waitForCount(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return waitFor([count](const auto& events) { return events.size() >= count; }, timeout);
  }
  std::vector<InputEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool calledOnTestThread() {
    std::lock_guard lock(mutex_);
    return calledOnTestThread_;
  }
  std::string threadName() {
    std::lock_guard lock(mutex_);
    return threadName_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InputEvent> events_;
  std::thread::id testThread_ = std::this_thread::get_id();
  bool calledOnTestThread_ = false;
  std::string threadName_;
};

EventTapping::Handler handlerFor(Recorder& recorder) {
  return [&recorder](const InputEvent& e) { recorder(e); };
}

class XInputEventTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto shared = XvfbDisplay::shared();
    ASSERT_TRUE(shared) << shared.error();
    display_ = *shared;
    input_ = display_->connect();
    ASSERT_TRUE(input_);
  }

  // Keys pressed by a test are released even when it fails half-way.
  void TearDown() override {
    if (!input_) return;
    for (unsigned code : pressed_) xtest::keycode(input_.get(), code, false);
  }

  void down(KeySym keysym) {
    const unsigned code = XKeysymToKeycode(input_.get(), keysym);
    pressed_.push_back(code);
    xtest::keycode(input_.get(), code, true);
  }
  void up(KeySym keysym) { xtest::key(input_.get(), keysym, false); }
  void downCode(unsigned code) {
    pressed_.push_back(code);
    xtest::keycode(input_.get(), code, true);
  }

  XvfbDisplay* display_ = nullptr;
  DisplayHandle input_;
  std::vector<unsigned> pressed_;
};

TEST_F(XInputEventTapTest, SuperAndAltReportFnAndOptionWithThePointerPosition) {
  test::LogCapture logs;
  xtest::moveTo(input_.get(), 200, 150);
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  EXPECT_EQ(logs.count("event tap installed"), 1u);

  down(XK_Super_L);
  down(XK_Alt_L);
  up(XK_Alt_L);
  up(XK_Super_L);
  const auto events = recorder.waitForCount(4);
  tap.stop();

  const Point at{200, 150};
  const std::vector<InputEvent> expected = {
      InputEvent::modifiersChanged(Modifier::fn, at),
      InputEvent::modifiersChanged(Modifier::fn | Modifier::option | Modifier::leftOption, at),
      InputEvent::modifiersChanged(Modifier::fn, at),
      InputEvent::modifiersChanged(Modifier{}, at),
  };
  EXPECT_EQ(events, expected);
  EXPECT_FALSE(recorder.calledOnTestThread());
  EXPECT_EQ(recorder.threadName(), "orvane.eventtap");
}

TEST_F(XInputEventTapTest, RightSideKeysAndHyperCarryTheirSideBits) {
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  down(XK_Shift_R);
  down(XK_Control_R);
  // The default keymap keeps Hyper_L on a keycode of its own without a key.
  const unsigned hyper = XKeysymToKeycode(input_.get(), XK_Hyper_L);
  ASSERT_NE(hyper, 0u);
  downCode(hyper);
  const auto events = recorder.waitForCount(3);
  tap.stop();
  ASSERT_EQ(events.size(), 3u);
  const Modifier shift = Modifier::shift | Modifier::rightShift;
  const Modifier control = Modifier::control | Modifier::rightControl;
  const Modifier command = Modifier::command | Modifier::leftCommand;
  EXPECT_EQ(events[0].asModifiersChanged()->modifiers, shift);
  EXPECT_EQ(events[1].asModifiersChanged()->modifiers, shift | control);
  EXPECT_EQ(events[2].asModifiersChanged()->modifiers, shift | control | command);
}

TEST_F(XInputEventTapTest, LetterKeysReportTheirMacCodeWithTheHeldModifiers) {
  XInputEventTapSource tap(EventKinds::keyboardAndClicks, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  down(XK_Shift_L);
  down(XK_a);
  up(XK_a);
  up(XK_Shift_L);
  down(XK_t);
  up(XK_t);
  const auto events = recorder.waitForCount(6);
  tap.stop();

  const Modifier shift = Modifier::shift | Modifier::leftShift;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1], InputEvent::keyDown(KeyCode::a, shift));
  EXPECT_EQ(events[2], InputEvent::keyUp(KeyCode::a, shift));
  EXPECT_EQ(events[4], InputEvent::keyDown(KeyCode::t, Modifier{}));
  EXPECT_EQ(events[5], InputEvent::keyUp(KeyCode::t, Modifier{}));
}

TEST_F(XInputEventTapTest, PointerMovesAndClicksReportWhereThePointerIs) {
  XInputEventTapSource tap(EventKinds::mouse | EventKinds::clicks, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  // Raw events carry no position: the tap asks where the pointer is when it
  // reads one, so each step waits for its event before the pointer moves on.
  xtest::moveTo(input_.get(), 10, 20);
  recorder.waitForCount(1);
  xtest::moveTo(input_.get(), 300, 400);
  recorder.waitForCount(2);
  xtest::click(input_.get(), 4);  // a wheel step: no click
  xtest::click(input_.get(), 1);
  xtest::click(input_.get(), 3);
  recorder.waitForCount(4);
  xtest::moveTo(input_.get(), 301, 400);
  const auto events = recorder.waitForCount(5);
  tap.stop();
  const std::vector<InputEvent> expected = {
      InputEvent::mouseMoved({10, 20}),  InputEvent::mouseMoved({300, 400}), InputEvent::mouseDown({300, 400}),
      InputEvent::mouseDown({300, 400}), InputEvent::mouseMoved({301, 400}),
  };
  EXPECT_EQ(events, expected);
}

// While positions are needed, a move's position comes with the root window's
// own copy of it, which reaches the root only when no window below takes
// pointer moves; over a window that takes them the tap asks the server.
TEST_F(XInputEventTapTest, MovesOverTheRootAskNothingAndMovesOverAWindowThatTakesThemAsk) {
  auto window = test::TestWindow::create(input_.get(), {.geometry = Rect(400, 300, 200, 150)});
  ASSERT_TRUE(window) << window.error();
  XSelectInput(input_.get(), (*window)->id(), StructureNotifyMask | PointerMotionMask);
  xtest::moveTo(input_.get(), 50, 50);
  XInputEventTapSource tap(EventKinds::mouse, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  const std::uint64_t atStart = tap.requestCount();
  const std::uint64_t resumedAtStart = tap.rootCopiesResumed();
  const std::uint64_t warpPollsAtStart = tap.warpPolls();
  // Asks that belong to no move: a busy machine that leaves 50 ms between two
  // moves has the tap look for a warped pointer.
  const auto warpAsks = [&] { return tap.warpPolls() - warpPollsAtStart; };

  std::vector<InputEvent> expected;
  const auto moveTo = [&](Point to) {
    xtest::moveTo(input_.get(), int(to.x), int(to.y));
    expected.push_back(InputEvent::mouseMoved(to));
    recorder.waitForCount(expected.size());
  };
  // Over the root twice, then over the window twice: only the latter ask.
  for (Point to : {Point{60, 55}, Point{70, 60}, Point{450, 350}, Point{460, 355}}) moveTo(to);
  EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return tap.requestCount() >= atStart + 2; }));
  // A copy a busy server sends too late costs its move one request.
  EXPECT_EQ(tap.requestCount() - atStart, 2u + (tap.rootCopiesResumed() - resumedAtStart) + warpAsks());
  // Back over the root: the first move asks when the root's copy of it comes
  // late (the tap has learnt that copies stopped coming); that copy tells it
  // they come again. Any copy after it that a busy server sends late costs
  // its move one request too.
  for (Point to : {Point{80, 65}, Point{90, 70}}) moveTo(to);
  EXPECT_LE(tap.requestCount() - atStart, 2u + (tap.rootCopiesResumed() - resumedAtStart) + warpAsks());
  tap.stop();
  EXPECT_EQ(recorder.events(), expected);
}

// Moves are heard only while positions are needed, as the window engine asks
// for them while a chord is held: before the chord, and after it, moving the
// pointer hands nothing on (and wakes nothing); between, every move arrives
// with where the pointer is.
TEST_F(XInputEventTapTest, MovesAreHeardOnlyWhilePositionsAreNeeded) {
  xtest::moveTo(input_.get(), 50, 50);
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  tap.setNeedsPointerPositions(false);
  Recorder recorder;
  ASSERT_TRUE(tap.start([&](const InputEvent& event) {
    // Like the engine: positions from the chord's press to its release.
    if (const auto* changed = event.asModifiersChanged()) tap.setNeedsPointerPositions(changed->modifiers != Modifier{});
    recorder(event);
  }));
  const auto moveAlong = [&](int fromX) {
    for (int x = fromX; x < fromX + 30; x += 10) xtest::moveTo(input_.get(), x, 60);
  };
  moveAlong(100);
  down(XK_Control_L);  // the chord begins where the pointer is now
  ASSERT_EQ(recorder.waitForCount(1).size(), 1u);
  xtest::moveTo(input_.get(), 200, 70);
  xtest::moveTo(input_.get(), 210, 75);
  recorder.waitFor([](const auto& events) { return !events.empty() && events.back() == InputEvent::mouseMoved({210, 75}); });
  up(XK_Control_L);
  recorder.waitFor([](const auto& events) {
    return events.back().asModifiersChanged() && events.back().asModifiersChanged()->modifiers == Modifier{};
  });
  // The tap lets go of the moves as the release reaches it; moves the server
  // takes from another client before it has read that request still come.
  std::this_thread::sleep_for(100ms);
  moveAlong(300);
  // A last modifier change marks the end: everything before it has been read.
  down(XK_Shift_L);
  up(XK_Shift_L);
  const auto events = recorder.waitFor([](const auto& events) {
    return events.size() >= 2 && events.back().asModifiersChanged() &&
           events.back().asModifiersChanged()->modifiers == Modifier{} &&
           events[events.size() - 2].asModifiersChanged() &&
           events[events.size() - 2].asModifiersChanged()->modifiers != Modifier{};
  });
  tap.stop();

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().asModifiersChanged()->at, (Point{120, 60})) << "the chord's press carries a fresh position";
  std::vector<Point> moves;
  for (const auto& event : events) {
    if (const auto* moved = event.asMouseMoved()) moves.push_back(moved->at);
  }
  // Of the two moves during the chord only the newest may be handed on when
  // both were queued together.
  ASSERT_FALSE(moves.empty());
  EXPECT_LE(moves.size(), 2u);
  EXPECT_EQ(moves.back(), (Point{210, 75}));
  if (moves.size() == 2) EXPECT_EQ(moves.front(), (Point{200, 70}));
}

// The CPU time the thread of this process named `name` has run, in seconds.
double threadCPUSeconds(const char* name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    double ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    return ns / 1e9;
  }
  return -1;
}

// During a drag the tap sleeps on the connection between moves: right after
// a followed move, and for as long as no other comes, it takes next to no
// processor time, and it still hands on the next move at once.
TEST_F(XInputEventTapTest, BetweenTheMovesOfADragTheTapSleeps) {
  xtest::moveTo(input_.get(), 50, 50);
  XInputEventTapSource tap(EventKinds::mouse, display_->name());
  tap.setNeedsPointerPositions(true);
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  std::size_t expected = 0;
  for (int round = 0; round < 3; ++round) {
    const Point to{double(100 + 10 * round), 80};
    xtest::moveTo(input_.get(), int(to.x), int(to.y));
    const auto events = recorder.waitForCount(++expected);
    ASSERT_EQ(events.size(), expected);
    EXPECT_EQ(events.back(), InputEvent::mouseMoved(to));
    const double before = threadCPUSeconds("orvane.eventtap");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(150ms);
    // Looking for the next move without sleeping would take most of these
    // 150 ms; a warp check every 50 ms takes microseconds.
    EXPECT_LT(threadCPUSeconds("orvane.eventtap") - before, 0.005) << "round " << round;
  }
  tap.stop();
}

TEST_F(XInputEventTapTest, TheEnginePresetHandsOnNoKeysOrClicks) {
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  down(XK_a);
  up(XK_a);
  xtest::click(input_.get(), 1);
  // A modifier change marks the end: everything before it has been read.
  down(XK_Control_L);
  up(XK_Control_L);
  const auto events = recorder.waitForCount(2);
  tap.stop();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].asModifiersChanged(), nullptr);
  EXPECT_NE(events[1].asModifiersChanged(), nullptr);
}

TEST_F(XInputEventTapTest, ModifiersHeldBeforeTheStartCount) {
  down(XK_Shift_L);
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  down(XK_Alt_L);
  const auto events = recorder.waitForCount(1);
  tap.stop();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].asModifiersChanged()->modifiers,
            Modifier::shift | Modifier::leftShift | Modifier::option | Modifier::leftOption);
}

TEST_F(XInputEventTapTest, StopsWithinTheLimitWhileEventsKeepComing) {
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  std::atomic<int> received{0};
  ASSERT_TRUE(tap.start([&](const InputEvent&) { received.fetch_add(1); }));

  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    auto connection = display_->connect();
    for (int i = 0; flooding.load(); ++i) {
      XTestFakeMotionEvent(connection.get(), -1, 100 + i % 500, 100 + i % 300, CurrentTime);
      if (i % 50 == 49) {
        XSync(connection.get(), False);  // the server has taken these in
        sent.fetch_add(50);
      }
    }
  });
  // The tap hands on no move older than a position it has already handed on,
  // so while it works through the backlog the handler hears little: the
  // flood is under way once moves reach the handler and the server has
  // taken thousands in.
  ASSERT_TRUE(test::waitUntil(nullptr, 3s, [&] { return received.load() > 0 && sent.load() > 5000; }))
      << received.load() << " handed on of " << sent.load();

  const auto before = std::chrono::steady_clock::now();
  tap.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  const int atStop = received.load();
  // The flood goes on; a few hundred more moves reach the server, and none of
  // them may reach the handler.
  const int sentAtStop = sent.load();
  test::waitUntil(nullptr, 3s, [&] { return sent.load() > sentAtStop + 500; });
  flooding = false;
  flood.join();

  // stop() waits at most a second for its thread and then lets it go; the
  // margin is for a loaded machine scheduling the test thread late.
  EXPECT_LT(took, 1500ms);
  EXPECT_GT(sent.load(), sentAtStop + 500);
  EXPECT_EQ(received.load(), atStop);
}

TEST_F(XInputEventTapTest, StopReturnsAfterAboutASecondWhenTheHandlerIsStuck) {
  auto tap = std::make_unique<XInputEventTapSource>(EventKinds::pointerAndFlags, display_->name());
  struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false, returned = false;
  };
  auto latch = std::make_shared<Latch>();
  ASSERT_TRUE(tap->start([latch](const InputEvent&) {
    std::unique_lock lock(latch->mutex);
    latch->entered = true;
    latch->cv.notify_all();
    latch->cv.wait(lock, [&] { return latch->release; });
    latch->returned = true;
    latch->cv.notify_all();
  }));
  down(XK_Control_L);
  {
    std::unique_lock lock(latch->mutex);
    ASSERT_TRUE(latch->cv.wait_for(lock, 3s, [&] { return latch->entered; }));
  }

  const auto before = std::chrono::steady_clock::now();
  tap->stop();
  const auto took = std::chrono::steady_clock::now() - before;
  tap.reset();  // the thread still runs the handler; its state must outlive the source
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 1500ms);

  std::unique_lock lock(latch->mutex);
  latch->release = true;
  latch->cv.notify_all();
  EXPECT_TRUE(latch->cv.wait_for(lock, 3s, [&] { return latch->returned; }));
}

TEST_F(XInputEventTapTest, StartsAgainAfterStopAndStopIsHarmlessWhenIdle) {
  XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
  tap.stop();  // never started
  Recorder first, second;
  ASSERT_TRUE(tap.start(handlerFor(first)));
  tap.stop();
  tap.stop();
  ASSERT_TRUE(tap.start(handlerFor(second)));
  down(XK_Control_L);
  EXPECT_EQ(second.waitForCount(1).size(), 1u);
  tap.stop();
  EXPECT_TRUE(first.events().empty());
}

// A tap that stops while another starts closes its connection on one thread
// as the other's first XInput call is made on a new one; the last connection
// that used XInput taking libXi's record of them with it must not break the
// other. The threads' connections come and go, so many a close is the last.
TEST_F(XInputEventTapTest, TapsStartingAndStoppingOnManyThreadsAtOnceStayWhole) {
  std::atomic<int> started{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 60; ++round) {
        XInputEventTapSource tap(EventKinds::pointerAndFlags, display_->name());
        if (tap.start([](const InputEvent&) {})) ++started;
        tap.stop();
      }
    });
  }
  threads.clear();
  EXPECT_EQ(started.load(), 4 * 60);
}

TEST(XInputEventTap, AServerThatGoesAwayDoesNotTakeTheProcessWithIt) {
  // Xlib's own handler would exit the process when the connection breaks.
  auto server = XvfbDisplay::start({});
  ASSERT_TRUE(server) << server.error();
  XInputEventTapSource tap(EventKinds::pointerAndFlags, (*server)->name());
  Recorder recorder;
  ASSERT_TRUE(tap.start(handlerFor(recorder)));
  test::LogCapture logs;
  server->reset();
  EXPECT_TRUE(test::waitUntil(nullptr, 5s, [&] { return logs.count("X connection lost") == 1; }));
  const auto before = std::chrono::steady_clock::now();
  tap.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(XInputEventTap, WithoutADisplayStartFailsAndLogsOncePerAttempt) {
  // A display number nobody serves here.
  std::string name;
  for (int n = 4242; n < 4300 && name.empty(); ++n) {
    struct stat info;
    if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) != 0) name = ":" + std::to_string(n);
  }
  test::LogCapture logs;
  XInputEventTapSource tap(EventKinds::pointerAndFlags, name);
  Recorder recorder;
  EXPECT_FALSE(tap.start(handlerFor(recorder)));
  EXPECT_EQ(logs.count(kCreateFailed), 1u);
  EXPECT_FALSE(tap.start(handlerFor(recorder)));
  EXPECT_EQ(logs.count(kCreateFailed), 2u);
  EXPECT_EQ(logs.count("event tap installed"), 0u);
  tap.stop();
}

}  // namespace
}  // namespace orvane
