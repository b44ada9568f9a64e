/*
 * Feeds scripted events to the gesture state machine and compares the complete list of effects
 * each event returns, so a missing, extra or reordered effect fails. Small builders make the
 * events and the expected effects; tables of rows string them together, and runRows plays each row
 * on a new machine. Apart from the tables, one test reads what the machine holds in mid-drag and
 * another checks the plan's geometry without a machine. No engine or queue takes part: the fake
 * windows supply start frames and identity.
 */
#include "OrvaneKit/Engine/GestureMachine.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"

#include "tests/OrvaneKit/Engine/EngineFakes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane {

// Readable failures for whole effect lists.
namespace {
// std::to_string prints six decimals, so 437.5 reads 437.500000, and two frames that differ by
// less than that look alike in a failure message.
std::string describe(const Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}
}  // namespace
// GoogleTest finds PrintTo by argument-dependent lookup, which searches orvane, the namespace
// around GestureMachine, but not an unnamed namespace inside it. That is why these overloads stand
// outside while describe can stay hidden. The window is printed as an address, enough to tell two
// windows with equal frames apart.
void PrintTo(const GestureMachine::Commit& c, std::ostream* os) {
  *os << "commit" << describe(c.plan.frame) << (c.plan.moveOnly ? " moveOnly" : "") << " to " << c.to.get();
}
void PrintTo(const GestureMachine::ShowPreview& s, std::ostream* os) {
  *os << "showPreview(" << toString(s.preview.zone) << ", " << describe(s.preview.frame) << ")";
}
void PrintTo(const GestureMachine::HidePreview&, std::ostream* os) { *os << "hidePreview"; }

namespace {

using Machine = GestureMachine;
using Effects = std::vector<Machine::Effect>;

const Rect screen{0, 25, 1440, 875};
const Rect startFrame{100, 100, 400, 300};
// Lies 100 right of and 50 below the frame's origin; a move keeps that offset, so a pointer at
// (250, 170) puts the origin at (150, 120).
const Point startCursor{200, 150};
const SnapResolver allZones{ZoneKindSet::all(), 60};

const DisplayArea onScreen{screen, screen};

Machine::BeginContext beginWith(std::shared_ptr<WindowCommitting> window, GeometryStrategy strategy,
                                SnapResolver resolver = allZones) {
  // Braced initialisers are evaluated left to right, so startFrame() is read before the pointer is
  // moved into the context. The drag is taken to start at startCursor whichever window is passed,
  // even one that does not contain that point.
  return {GesturePlan{GestureStart{startCursor, window->startFrame(), strategy, 0, SideFraction::half}, resolver},
          std::move(window)};
}

Machine::Event press(Gesture gesture, std::optional<Machine::BeginContext> begin) {
  return Machine::IntentChanged{gesture, std::move(begin)};
}
Machine::Event release() { return Machine::IntentChanged{Gesture::none, std::nullopt}; }
// A pointer move on the one screen of most rows, or on the display given.
Machine::Event moveTo(double x, double y, std::optional<DisplayArea> display = onScreen) {
  // A null display means the one under the pointer is unknown, which rules out any zone.
  return Machine::CursorMoved{{x, y}, display};
}
Machine::Event configChanged() { return Machine::ConfigChanged{}; }

Machine::Effect commit(const std::shared_ptr<WindowCommitting>& window, Rect frame, bool moveOnly) {
  return Machine::Commit{FramePlan{frame, moveOnly}, window};
}
Machine::Effect show(SnapZone zone, Rect frame) { return Machine::ShowPreview{ZonePreview{zone, frame}}; }
Machine::Effect hide() { return Machine::HidePreview{}; }

// One event with everything it must return, in order: where both occur, the commit comes before
// the preview is shown or hidden. An empty list demands that nothing happens.
struct Step {
  Machine::Event event;
  Effects expected;
};

struct Row {
  std::string name;
  std::vector<Step> steps;
  Machine::State finalState;
};

void runRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new machine for each row keeps state from leaking between them. The rows can still share
    // windows, because a fake's start frame never changes.
    Machine machine;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      // reduce both changes the machine and returns the effects, so it must run once per step. A
      // mismatch does not stop the row, and later steps may then fail as a consequence.
      EXPECT_EQ(machine.reduce(row.steps[i].event), row.steps[i].expected) << "step " << i;
    }
    EXPECT_EQ(machine.state(), row.finalState);
    // Ending up idle also means letting go of the plan, the window and the last proposal, so
    // nothing of a finished gesture is left for the next one.
    if (row.finalState == Machine::State::idle) {
      EXPECT_EQ(machine.plan(), nullptr);
      EXPECT_EQ(machine.commit(), nullptr);
      EXPECT_FALSE(machine.lastProposal().has_value());
    }
  }
}

TEST(GestureMachine, Transitions) {
  const auto window = std::make_shared<test::FakeWindow>(startFrame);
  const auto other = std::make_shared<test::FakeWindow>(Rect{600, 200, 300, 200});
  const auto move = GeometryStrategy::move();
  // Here {200, 150} is the minimum size, not a point, although it has the same numbers as
  // startCursor. Moving to (-50, -50) would shrink 400 x 300 to 150 x 100, so the size stops at
  // 200 x 150.
  const auto resizeBR = GeometryStrategy::resizeBottomRight({200, 150});
  // The opposite corner, (500, 400), stays put. At (900, 900) the size is held at 200 x 150, so
  // the origin stops at (500 - 200, 400 - 150) = (300, 250).
  const auto resizeTL = GeometryStrategy::resizeCorner(WindowFrame::Corner::topLeft, {200, 150});
  const Rect leftHalf{0, 25, 720, 875};

  // Follow frames are not kept inside the screen: the pointer at (10, 400) has moved by (-190,
  // 250), which puts the origin at (-90, 350). A preview is shown when the proposal changes, so
  // (12, 410) in the same zone yields a commit alone. Leaving a zone for none hides the preview,
  // while leaving it for another zone only shows the new one. With a preview up, a release, a
  // configuration change or a switch of chord commits the previewed frame, then hides it.
  const std::vector<Row> rows = {
      {"a move follows the pointer, position only",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(250, 170), {commit(window, {150, 120, 400, 300}, true)}}},
       Machine::State::dragging},
      {"a zone is previewed once, hidden when left, and a release elsewhere does nothing",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {moveTo(12, 410), {commit(window, {-88, 360, 400, 300}, true)}},
        {moveTo(700, 400), {commit(window, {600, 350, 400, 300}, true), hide()}},
        {release(), {}}},
       Machine::State::idle},
      {"release over the left edge snaps into the left half",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {release(), {commit(window, leftHalf, false), hide()}}},
       Machine::State::idle},
      {"half to quarter shows the new zone without hiding in between",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {moveTo(10, 30), {commit(window, {-90, -20, 400, 300}, true), show(SnapZone::topLeft, {0, 25, 720, 437.5})}}},
       Machine::State::dragging},
      {"release in a corner snaps into its quarter",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(1430, 880),
         {commit(window, {1330, 830, 400, 300}, true), show(SnapZone::bottomRight, {720, 462.5, 720, 437.5})}},
        {release(), {commit(window, {720, 462.5, 720, 437.5}, false), hide()}}},
       Machine::State::idle},
      {"release at the top edge maximises",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(700, 30), {commit(window, {600, -20, 400, 300}, true), show(SnapZone::maximize, screen)}},
        {release(), {commit(window, screen, false), hide()}}},
       Machine::State::idle},
      {"with halves only the top edge is the top half",
       {{press(Gesture::move, beginWith(window, move, SnapResolver({ZoneKind::halves}, 60))), {}},
        {moveTo(700, 30), {commit(window, {600, -20, 400, 300}, true), show(SnapZone::topHalf, {0, 25, 1440, 437.5})}},
        {release(), {commit(window, {0, 25, 1440, 437.5}, false), hide()}}},
       Machine::State::idle},
      {"the middle of the screen is no zone; centre is never proposed",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(720, 462), {commit(window, {620, 412, 400, 300}, true)}},
        {release(), {}}},
       Machine::State::idle},
      {"snapping off gives no zone anywhere",
       {{press(Gesture::move, beginWith(window, move, SnapResolver(ZoneKindSet(), 60))), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true)}},
        {release(), {}}},
       Machine::State::idle},
      {"a resize from the bottom-right never previews and stops at the minimum size",
       {{press(Gesture::resize, beginWith(window, resizeBR)), {}},
        {moveTo(260, 200), {commit(window, {100, 100, 460, 350}, false)}},
        {moveTo(10, 400), {commit(window, {100, 100, 210, 550}, false)}},
        {moveTo(-50, -50), {commit(window, {100, 100, 200, 150}, false)}},
        {release(), {}}},
       Machine::State::idle},
      {"a resize from the top-left corner keeps the bottom-right corner",
       {{press(Gesture::resize, beginWith(window, resizeTL)), {}},
        {moveTo(250, 170), {commit(window, {150, 120, 350, 280}, false)}},
        {moveTo(500, 150), {commit(window, {300, 100, 200, 300}, false)}},
        {moveTo(900, 900), {commit(window, {300, 250, 200, 150}, false)}},
        {release(), {}}},
       Machine::State::idle},
      {"a drag without a known screen moves but never previews",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400, std::nullopt), {commit(window, {-90, 350, 400, 300}, true)}},
        {release(), {}}},
       Machine::State::idle},
      {"a preview is hidden when the display under the pointer becomes unknown",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {moveTo(12, 400, std::nullopt), {commit(window, {-88, 350, 400, 300}, true), hide()}},
        {release(), {}}},
       Machine::State::idle},
      {"no grabbed window: the machine stays idle",
       {{press(Gesture::move, std::nullopt), {}}, {moveTo(250, 170), {}}},
       Machine::State::idle},
      {"a begin context with the none gesture starts nothing",
       {{press(Gesture::none, beginWith(window, move)), {}}, {moveTo(250, 170), {}}},
       Machine::State::idle},
      {"configChanged while idle does nothing",
       {{configChanged(), {}}},
       Machine::State::idle},
      {"configChanged while previewing acts as a release",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {configChanged(), {commit(window, leftHalf, false), hide()}},
        {moveTo(20, 400), {}}},
       Machine::State::idle},
      {"switching chords mid-drag snaps the move and starts the resize",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(10, 400), {commit(window, {-90, 350, 400, 300}, true), show(SnapZone::leftHalf, leftHalf)}},
        {press(Gesture::resize, beginWith(other, resizeBR)), {commit(window, leftHalf, false), hide()}},
        {moveTo(300, 250), {commit(other, {600, 200, 400, 300}, false)}}},
       Machine::State::dragging},
      {"switching chords away from any zone only starts the new gesture",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {moveTo(250, 170), {commit(window, {150, 120, 400, 300}, true)}},
        {press(Gesture::resize, beginWith(window, resizeBR)), {}},
        {moveTo(250, 170), {commit(window, {100, 100, 450, 320}, false)}}},
       Machine::State::dragging},
      {"switching to a chord over no window ends the drag",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {press(Gesture::resize, std::nullopt), {}},
        {moveTo(250, 170), {}}},
       Machine::State::idle},
  };

  runRows(rows);
}

// Two monitors side by side, the left one with a 24 px panel along its top;
// each move is judged on the display the snapshot puts the pointer on, as
// the engine hands it in, whichever display the drag began on.
TEST(GestureMachine, EachPointerPositionIsJudgedOnTheDisplayUnderIt) {
  // Zones are laid out in the usable frame, but the pointer counts as on the display over its
  // whole monitor: y = 0 lies above leftUsable, which starts at 24, and still maximises into it.
  const Rect leftMonitor{0, 0, 1440, 900}, leftUsable{0, 24, 1440, 876};
  const Rect right{1440, 0, 1280, 1024};
  const ScreenSnapshot screens({leftUsable, right}, {leftMonitor, right});
  const auto on = [&](double x, double y) { return Machine::CursorMoved{{x, y}, screens.displayArea({x, y})}; };
  const auto window = std::make_shared<test::FakeWindow>(startFrame);
  const auto move = GeometryStrategy::move();
  const Rect rightHalfOfRight{2080, 0, 640, 1024}, leftHalfOfRight{1440, 0, 640, 1024};
  const Rect rightHalfOfLeft{720, 24, 720, 876};

  // A proposal counts as new when its frame differs, even if the zone is the same: going from
  // (700, 0) to (2000, 0) stays at maximize but shows the right monitor's frame, and (2010, 2)
  // then shows nothing more. At the seam, 1435 and 1445 fall on either side of 1440, so the left
  // monitor's right half gives way to the right monitor's left half.
  const std::vector<Row> rows = {
      {"thrown at the other monitor's outer edge: its right half",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {on(1000, 400), {commit(window, {900, 350, 400, 300}, true)}},
        {on(2715, 500), {commit(window, {2615, 450, 400, 300}, true), show(SnapZone::rightHalf, rightHalfOfRight)}},
        {release(), {commit(window, rightHalfOfRight, false), hide()}}},
       Machine::State::idle},
      {"at the seam each side snaps on its own monitor",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {on(1435, 500), {commit(window, {1335, 450, 400, 300}, true), show(SnapZone::rightHalf, rightHalfOfLeft)}},
        {on(1445, 500), {commit(window, {1345, 450, 400, 300}, true), show(SnapZone::leftHalf, leftHalfOfRight)}},
        {release(), {commit(window, leftHalfOfRight, false), hide()}}},
       Machine::State::idle},
      {"the top edge followed across the seam maximises the monitor under the pointer",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {on(700, 0), {commit(window, {600, -50, 400, 300}, true), show(SnapZone::maximize, leftUsable)}},
        {on(2000, 0), {commit(window, {1900, -50, 400, 300}, true), show(SnapZone::maximize, right)}},
        {on(2010, 2), {commit(window, {1910, -48, 400, 300}, true)}},
        {release(), {commit(window, right, false), hide()}}},
       Machine::State::idle},
      {"back onto the first monitor, its zones again",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {on(2715, 1020),
         {commit(window, {2615, 970, 400, 300}, true), show(SnapZone::bottomRight, {2080, 512, 640, 512})}},
        {on(5, 890), {commit(window, {-95, 840, 400, 300}, true), show(SnapZone::bottomLeft, {0, 462, 720, 438})}},
        {release(), {commit(window, {0, 462, 720, 438}, false), hide()}}},
       Machine::State::idle},
      // Below the shorter monitor the pointer is on no monitor: the nearest
      // display is taken, and a pointer outside it snaps nowhere.
      {"below the shorter monitor no zone",
       {{press(Gesture::move, beginWith(window, move)), {}},
        {on(700, 880), {commit(window, {600, 830, 400, 300}, true), show(SnapZone::bottomHalf, {0, 462, 1440, 438})}},
        {on(700, 1000), {commit(window, {600, 950, 400, 300}, true), hide()}},
        {release(), {}}},
       Machine::State::idle},
  };
  runRows(rows);
}

TEST(GestureMachine, DraggingHoldsTheBeginContextAndTheLatestProposal) {
  const auto window = std::make_shared<test::FakeWindow>(startFrame);
  Machine machine;
  const auto begin = beginWith(window, GeometryStrategy::move());
  machine.reduce(press(Gesture::move, begin));
  ASSERT_NE(machine.plan(), nullptr);
  EXPECT_EQ(*machine.plan(), begin.plan);
  EXPECT_EQ(machine.commit(), window);
  machine.reduce(moveTo(10, 400));
  // The proposal is kept after the move because it is the frame a release would commit.
  EXPECT_EQ(machine.lastProposal(), (ZonePreview{SnapZone::leftHalf, {0, 25, 720, 875}}));
}

TEST(GesturePlan, FramesDependOnlyOnTheStartAndTheCurrentPointer) {
  const GesturePlan plan{GestureStart{startCursor, startFrame, GeometryStrategy::move(), 10, SideFraction::third},
                         allZones};
  // The offset from the start cursor is (-30, 10), so the origin (100, 100) becomes (70, 110); the
  // size is untouched.
  EXPECT_EQ(plan.followFrame({170, 160}), (Rect{70, 110, 400, 300}));
  EXPECT_EQ(plan.followFrame(startCursor), startFrame);
  // Gap and side fraction come from the start: a third of the inset width.
  const auto proposal = plan.pendingProposal({1430, 400}, onScreen);
  ASSERT_TRUE(proposal.has_value());
  // The zone keeps the name rightHalf although the fraction makes it a third wide.
  EXPECT_EQ(proposal->zone, SnapZone::rightHalf);
  // The gap of 10 leaves x from 10 to 1430, a width of 1420. A third is about 473.33, so the frame
  // starts near 956.67. Thirds are not exact in binary, hence the comparison with a small
  // tolerance.
  EXPECT_DOUBLE_EQ(proposal->frame.origin.x, 1430 - (1420.0 / 3.0));
  EXPECT_DOUBLE_EQ(proposal->frame.size.width, 1420.0 / 3.0);
  // The screen's top at 25 plus the gap of 10.
  EXPECT_EQ(proposal->frame.origin.y, 35);
}

}  // namespace
}  // namespace orvane
