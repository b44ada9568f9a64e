/*
 * Runs the real engine between fakes: events go in through a fake tap, and the tests read back
 * which points it looked windows up at, which frames it wrote and which previews it reported. A
 * drag is a held chord with its position, then pointer moves, then an empty set of modifiers. Work
 * goes through a queue, so tests call waitUntilIdle before reading results, or poll with a
 * deadline when the engine is already released. Several tests turn on that queue: moves may merge
 * while a write is slow, and stop must neither block nor lose a pending snap.
 */
#include "OrvaneKit/Engine/WindowManagerEngine.h"

#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/GeometryPrinting.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using M = Modifier;
using namespace std::chrono_literals;
using test::PreviewLog;

const Modifier moveKeys{M::fn, M::option};          // Super+Alt
// A superset of moveKeys, so adding shift during a move turns it into a resize.
const Modifier resizeKeys{M::fn, M::option, M::shift};  // set in the test configuration
const Rect display{0, 0, 1440, 900};
const Rect startFrame{100, 100, 400, 300};
const Rect leftHalf{0, 0, 720, 900};

// The move chord keeps its default, which moveKeys has to match; the minimum size is set because
// the resize test asserts it.
Configuration testConfiguration() {
  Configuration configuration;
  configuration.resizeChord = Chord(resizeKeys);
  configuration.minimumWindowSize = Size{200, 150};
  return configuration;
}

class WindowManagerEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_shared<test::FakeWindow>(startFrame);
    controller->windows = {window};
  }

  // Uses whatever tap and controller the fixture holds at the time of the call, so a test may
  // replace either first. The engine is returned unstarted.
  std::unique_ptr<WindowManagerEngine> makeEngine(Configuration configuration = testConfiguration(),
                                                  FrameProfiling profiling = FrameProfiling::off) {
    auto engine = std::make_unique<WindowManagerEngine>(configuration, tap, controller,
                                                        ScreenSnapshot({display}), profiling);
    engine->setOnPendingZoneChanged(previews.callback());
    return engine;
  }

  // Sends the whole set of keys now held, not the one that changed; an empty set is the release.
  // The point is where a fresh chord looks for its window.
  void hold(Modifier held, Point at) { tap->send(InputEvent::modifiersChanged(held, at)); }
  void moveTo(double x, double y) { tap->send(InputEvent::mouseMoved({x, y})); }

  std::shared_ptr<test::FakeEventTap> tap = std::make_shared<test::FakeEventTap>();
  std::shared_ptr<test::FakeWindowController> controller = std::make_shared<test::FakeWindowController>();
  std::shared_ptr<test::FakeWindow> window;
  PreviewLog previews;
};

TEST_F(WindowManagerEngineTest, MoveChordDragsTheWindowAndReleaseAtTheEdgeSnaps) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  moveTo(250, 170);
  // Waiting after each move keeps the two from merging into one write, which would leave fewer
  // commits than expected below.
  engine->waitUntilIdle();
  moveTo(10, 400);
  engine->waitUntilIdle();
  hold({}, {10, 400});
  engine->waitUntilIdle();

  // The window is looked up once, at the press; the moves and the release reuse it.
  EXPECT_EQ(controller->lookups(), (std::vector<Point>{{200, 150}}));
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{150, 120, 400, 300}, true},
                                                        {{-90, 350, 400, 300}, true},
                                                        {leftHalf, false}}));
  EXPECT_EQ(previews.seen(), (std::vector<std::optional<ZonePreview>>{ZonePreview{SnapZone::leftHalf, leftHalf},
                                                                       std::nullopt}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, PointerMovesWithoutAChordDoNothing) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  for (int i = 0; i < 50; ++i) moveTo(10 + i, 400);
  hold({M::option}, {200, 150});  // not a chord
  moveTo(300, 300);
  engine->waitUntilIdle();
  EXPECT_TRUE(controller->lookups().empty());
  EXPECT_TRUE(window->commits().empty());
  engine->stop();
}

TEST_F(WindowManagerEngineTest, AsksTheTapForPointerPositionsOnlyWhileAChordIsHeld) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  EXPECT_FALSE(tap->needsPointerPositions());
  hold({M::option}, {200, 150});  // not a chord
  // No waitUntilIdle comes between event and check, so the answer must already be right when the
  // modifier event has been delivered.
  EXPECT_FALSE(tap->needsPointerPositions());
  hold(moveKeys, {200, 150});
  EXPECT_TRUE(tap->needsPointerPositions());
  hold(resizeKeys, {200, 150});
  EXPECT_TRUE(tap->needsPointerPositions());
  hold({}, {200, 150});
  EXPECT_FALSE(tap->needsPointerPositions());
  engine->stop();
}

TEST_F(WindowManagerEngineTest, SlowWritesCoalesceMovesAndTheNewestPositionWins) {
  window->writeDelay = 2ms;
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  // With the queue idle the first move is handled at once on the thread that
  // hands it on; the moves that come while its write is under way queue up.
  window->holdWrites();
  // The write blocks until releaseWrites, so this move needs its own thread; sent from the test
  // thread it would never return.
  std::thread first([&] { moveTo(200, 150); });
  // writesStarted rises before the write waits at its gate, so from here on the queue is known to
  // be busy.
  ASSERT_TRUE(window->waitForWritesStarted(1));
  for (int i = 1; i < 100; ++i) moveTo(200 - 2 * i, 150 + 2.5 * i);  // ends at (2, 397.5)
  window->releaseWrites();
  first.join();
  hold({}, {2, 397.5});
  engine->waitUntilIdle();

  const auto commits = window->commits();
  ASSERT_GE(commits.size(), 2u);
  // Unmerged, the 100 moves and the snap would make 101 writes.
  EXPECT_LT(commits.size(), 100u);
  // The last follow frame is the final pointer position's, and the release,
  // queued after every move, snaps after it.
  EXPECT_EQ(commits[commits.size() - 2], (FramePlan{{-98, 347.5, 400, 300}, true}));
  EXPECT_EQ(commits.back(), (FramePlan{leftHalf, false}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, AChordPressedOverTheDesktopGrabsNothingUntilPressedAgain) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  // The window covers x 100 to 500 and y 100 to 400. The moves that follow do pass over it, but a
  // lookup happens only when the chord is pressed.
  hold(moveKeys, {900, 700});  // no window there
  moveTo(250, 170);
  moveTo(260, 180);
  engine->waitUntilIdle();
  EXPECT_TRUE(window->commits().empty());

  hold({}, {260, 180});
  hold(moveKeys, {260, 180});
  moveTo(270, 190);
  engine->waitUntilIdle();
  // The failed lookup counts too: one per press, none per move. The second drag runs from (260,
  // 180) to (270, 190), so the frame shifts by (10, 10).
  EXPECT_EQ(controller->lookups(), (std::vector<Point>{{900, 700}, {260, 180}}));
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{110, 110, 400, 300}, true}}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, AddingTheResizeKeyFinishesTheMoveAndResizesFromTheNearestCorner) {
  auto configuration = testConfiguration();
  configuration.resizeAnchor = Anchor::nearestCorner;
  auto engine = makeEngine(configuration);
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  moveTo(10, 400);  // previews the left half
  engine->waitUntilIdle();
  // The window now sits at (-90, 350); the fake still reports its start frame,
  // whose nearest corner to (150, 120) is the top-left one.
  hold(resizeKeys, {150, 120});
  moveTo(200, 140);
  engine->waitUntilIdle();

  // The chord change acts as a release for the move: the previewed left half is written before the
  // resize begins. The resize then moves the top-left corner by (50, 20) and keeps the corner at
  // (500, 400), giving 350 x 280.
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{-90, 350, 400, 300}, true},
                                                        {leftHalf, false},
                                                        {{150, 120, 350, 280}, false}}));
  EXPECT_EQ(controller->lookups(), (std::vector<Point>{{200, 150}, {150, 120}}));
  EXPECT_EQ(previews.seen().back(), std::nullopt);
  engine->stop();
}

TEST_F(WindowManagerEngineTest, ResizeFromTheBottomRightStopsAtTheMinimumSize) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(resizeKeys, {480, 380});
  // A shift of (-380, -280) would leave 20 x 20, so the size stops at 200 x 150.
  moveTo(100, 100);
  engine->waitUntilIdle();
  hold({}, {100, 100});
  engine->waitUntilIdle();
  // One write only: the release after a resize adds none.
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{100, 100, 200, 150}, false}}));
  EXPECT_TRUE(previews.seen().empty());
  engine->stop();
}

TEST_F(WindowManagerEngineTest, ConfigurationAppliedDuringADragTakesEffectAfterRelease) {
  test::LogCapture logs;
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  moveTo(210, 160);
  auto changed = testConfiguration();
  changed.moveChord = Chord({M::control, M::option});
  changed.snap.enabled = false;
  // Applied in mid-drag, so the move in progress still has to end with a snap although the new
  // configuration turns snapping off.
  engine->apply(changed);
  moveTo(10, 400);  // the drag keeps its resolver: still previews
  hold({}, {10, 400});
  engine->waitUntilIdle();
  EXPECT_EQ(window->commits().back(), (FramePlan{leftHalf, false}));
  EXPECT_EQ(logs.count("configuration applied live"), 1u);

  // The old chord no longer moves anything; the new one does, without snapping.
  hold(moveKeys, {200, 150});
  moveTo(220, 150);
  hold({}, {220, 150});
  hold({M::control, M::option}, {200, 150});
  moveTo(10, 400);
  hold({}, {10, 400});
  engine->waitUntilIdle();
  const auto commits = window->commits();
  // Two moves and the snap of the first drag, then the single move under the new chord. The old
  // chord adds nothing, and with snapping off the last release does not either.
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[3], (FramePlan{{-90, 350, 400, 300}, true}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, ApplyWhileIdleJudgesTheHeldKeysAfresh) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {900, 700});  // over the desktop: intent recorded, nothing grabbed
  // Without this call the next hold would be the same gesture as the one already recorded and grab
  // nothing, as a chord held over the desktop does until pressed again. leftOption adds a side,
  // not a new kind, so the chord still matches.
  engine->apply(testConfiguration());
  // Same intent as before, but judged afresh after the configuration change.
  hold(moveKeys | M::leftOption, {200, 150});
  moveTo(210, 150);
  engine->waitUntilIdle();
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{110, 100, 400, 300}, true}}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, StopWhilePreviewingSnapsEvenWhenTheEngineIsReleasedAtOnce) {
  test::LogCapture logs;
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  moveTo(10, 400);
  engine->waitUntilIdle();
  // stop ends the drag like a release, so the previewed frame must still be written. The engine is
  // destroyed right after, which means the queued work has to keep alive what it uses.
  engine->stop();
  engine.reset();
  EXPECT_FALSE(tap->running());
  // Destroying an engine that was already stopped must not stop the tap a second time.
  EXPECT_EQ(tap->stops, 1);

  // waitUntilIdle is gone with the engine, so the results are polled; both loops share this one
  // deadline. The move is the first write and the snap the second.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (window->commits().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(window->commits().back(), (FramePlan{leftHalf, false}));
  while (previews.seen().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(previews.seen().back(), std::nullopt);
  EXPECT_EQ(logs.count("engine stopped"), 1u);
}

TEST_F(WindowManagerEngineTest, StoppingAndReleasingNeverWaitForABusyQueue) {
  // Twice the 150 ms allowed below, so a call that waited for this write would exceed the limit.
  window->writeDelay = 300ms;
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  // The move's slow write runs on the thread that hands it on (the queue was
  // idle) and holds the queue meanwhile.
  std::thread mover([&] { moveTo(10, 400); });
  ASSERT_TRUE(window->waitForWritesStarted(1));
  const auto before = std::chrono::steady_clock::now();
  engine->apply(testConfiguration());
  engine->updateScreens(ScreenSnapshot({display}));
  engine->stop();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);
  mover.join();
  // The work queued before the release still runs: the preview, then the snap.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (window->commits().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(window->commits().back(), (FramePlan{leftHalf, false}));
}

// Every pointer move is judged against the displays known at that moment, so
// a display change reaches a drag under way at its next move.
TEST_F(WindowManagerEngineTest, ScreensUpdatedDuringADragApplyFromTheNextMove) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  // With no display known there is no zone to propose, yet the window still follows the pointer.
  engine->updateScreens(ScreenSnapshot::empty());
  moveTo(10, 400);
  engine->waitUntilIdle();
  EXPECT_TRUE(previews.seen().empty()) << "previewed with no display known";

  // Known again while the chord is still held: the next move previews and
  // the release snaps.
  engine->updateScreens(ScreenSnapshot({display}));
  moveTo(12, 400);
  hold({}, {12, 400});
  engine->waitUntilIdle();
  EXPECT_EQ(window->commits(), (std::vector<FramePlan>{{{-90, 350, 400, 300}, true},
                                                        {{-88, 350, 400, 300}, true},
                                                        {leftHalf, false}}));
  EXPECT_EQ(previews.seen(), (std::vector<std::optional<ZonePreview>>{ZonePreview{SnapZone::leftHalf, leftHalf},
                                                                       std::nullopt}));

  // Gone before a drag begins: that drag moves but never previews or snaps.
  engine->updateScreens(ScreenSnapshot::empty());
  hold(moveKeys, {200, 150});
  moveTo(10, 400);
  hold({}, {10, 400});
  engine->waitUntilIdle();
  // The last write is a follow frame, so the release did not snap.
  EXPECT_EQ(window->commits().back(), (FramePlan{{-90, 350, 400, 300}, true}));
  EXPECT_EQ(previews.seen().size(), 2u);
  engine->stop();
}

// Two monitors, the left one with a top panel: a window grabbed on either
// monitor snaps on the monitor the pointer is on at the release.
TEST_F(WindowManagerEngineTest, AWindowCarriedOntoTheOtherMonitorSnapsThere) {
  const Rect leftMonitor(0, 0, 1440, 900), leftUsable(0, 24, 1440, 876), right(1440, 0, 1280, 1024);
  const auto onRight = std::make_shared<test::FakeWindow>(Rect{1800, 300, 400, 300});
  controller->windows.push_back(onRight);
  auto engine = makeEngine();
  engine->updateScreens(ScreenSnapshot({leftUsable, right}, {leftMonitor, right}));
  ASSERT_TRUE(engine->start());
  struct Row {
    const char* name;
    Point grab;
    Point drop;
    SnapZone zone;
    Rect snapped;
  };
  const Row rows[] = {
      {"grabbed on the left, at the right's outer edge", {200, 150}, {2719, 500}, SnapZone::rightHalf,
       {2080, 0, 640, 1024}},
      {"grabbed on the left, at the right's top edge", {200, 150}, {2000, 0}, SnapZone::maximize, right},
      {"grabbed on the left, just past the seam", {200, 150}, {1442, 500}, SnapZone::leftHalf, {1440, 0, 640, 1024}},
      {"grabbed on the right, at the left's outer edge", {2000, 500}, {0, 500}, SnapZone::leftHalf, {0, 24, 720, 876}},
      {"grabbed on the right, on the left's panel", {2000, 500}, {700, 0}, SnapZone::maximize, leftUsable},
      {"grabbed on the right, just before the seam", {2000, 500}, {1437, 500}, SnapZone::rightHalf,
       {720, 24, 720, 876}},
  };
  // The rows share one engine. Each drag starts from the fake's fixed start frame, so a snap in
  // one row does not affect the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hold(moveKeys, row.grab);
    moveTo(row.drop.x, row.drop.y);
    hold({}, row.drop);
    engine->waitUntilIdle();
    const auto& grabbed = row.grab.x < leftMonitor.maxX() ? window : onRight;
    EXPECT_EQ(grabbed->commits().back(), (FramePlan{row.snapped, false}));
    ASSERT_GE(previews.seen().size(), 2u);
    // The last report is the hide, so the preview that matters is the one before it; hence the
    // size check above.
    EXPECT_EQ(previews.seen().end()[-2], (ZonePreview{row.zone, row.snapped}));
  }
  engine->stop();
}

// A panel along the top of the monitor: a move released with the pointer on
// the panel, at the monitor's very edge, snaps into the zone of the usable
// frame below it.
TEST_F(WindowManagerEngineTest, ThePointerOnAPanelAtTheMonitorsEdgeSnapsIntoTheUsableFrame) {
  const Rect monitor(0, 0, 1440, 900), usable(0, 24, 1440, 876);
  // Half of 1440 by half of 876, starting below the panel at 24.
  const Rect topLeftQuarter(0, 24, 720, 438);
  auto engine = makeEngine();
  engine->updateScreens(ScreenSnapshot({usable}, {monitor}));
  ASSERT_TRUE(engine->start());
  hold(moveKeys, {200, 150});
  moveTo(700, 0);
  hold({}, {700, 0});
  engine->waitUntilIdle();
  EXPECT_EQ(window->commits().back(), (FramePlan{usable, false}));

  hold(moveKeys, {200, 150});
  moveTo(0, 0);
  hold({}, {0, 0});
  engine->waitUntilIdle();
  EXPECT_EQ(window->commits().back(), (FramePlan{topLeftQuarter, false}));
  EXPECT_EQ(previews.seen(), (std::vector<std::optional<ZonePreview>>{ZonePreview{SnapZone::maximize, usable},
                                                                       std::nullopt,
                                                                       ZonePreview{SnapZone::topLeft, topLeftQuarter},
                                                                       std::nullopt}));
  engine->stop();
}

TEST_F(WindowManagerEngineTest, StartAndStopLogTheirLines) {
  test::LogCapture logs;
  {
    auto engine = makeEngine();
    EXPECT_TRUE(engine->start());
    engine->stop();
  }
  // Makes start fail; stop is then called on an engine that never ran, and still logs its line.
  tap->installs = false;
  {
    auto engine = makeEngine();
    EXPECT_FALSE(engine->start());
    engine->stop();
  }
  const auto lines = logs.messages("engine");
  EXPECT_EQ(lines, (std::vector<std::string>{"engine started", "engine stopped",
                                             "engine failed to start: event tap unavailable", "engine stopped"}));
  for (const auto& record : logs.records()) {
    if (record.message == "engine failed to start: event tap unavailable") {
      EXPECT_EQ(record.level, spdlog::level::err);
    }
  }
}

TEST_F(WindowManagerEngineTest, ProfilerTimesEachFrameWhenSwitchedOn) {
  auto off = makeEngine();
  EXPECT_FALSE(off->profilerSummaryForSelfTest().has_value());

  // A tap of its own for the second engine, so events reach only that one; makeEngine picks it up.
  tap = std::make_shared<test::FakeEventTap>();
  auto on = makeEngine(testConfiguration(), FrameProfiling::on);
  ASSERT_TRUE(on->start());
  hold(moveKeys, {200, 150});
  for (int i = 0; i < 3; ++i) {
    moveTo(210 + i, 150);
    // Each move must be written before the next is sent; merged moves would lower the count of 3
    // frames.
    on->waitUntilIdle();
  }
  const auto summary = on->profilerSummaryForSelfTest();
  ASSERT_TRUE(summary.has_value());
  // Finding the text at position 0 tests the prefix only, as the timings after it vary.
  EXPECT_EQ(summary->rfind("frame AX-write latency over 3 frames (ms): mean=", 0), 0u) << *summary;
  on->stop();
}

TEST_F(WindowManagerEngineTest, TheTapsHandlerStaysSafeAfterTheEngineIsReleasedUnstopped) {
  auto engine = makeEngine();
  ASSERT_TRUE(engine->start());
  engine.reset();
  // The tap still holds the handler: late events find live objects and do nothing.
  EXPECT_TRUE(tap->running());
  hold(moveKeys, {200, 150});
  moveTo(250, 170);
  hold({}, {250, 170});
  // With no engine to wait on, this short sleep gives any write that was wrongly queued time to
  // appear.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(window->commits().empty());
  tap->stop();
}

}  // namespace
}  // namespace orvane
