// The panel's model without any widget: its transitions, rows and item actions.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <optional>

#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelModel.h"
#include "tests/OrvaneApp/ScreenInventory/InventoryFixtures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Model = ScreenInventoryPanelModel;

// Exercises the panel's model and its row texts, mostly through tables: a case sets up a fresh
// object, applies its steps and compares the visible state with the expected one. Time comes from
// a manual clock, so start times can be checked exactly. The model holds a snapshot, a status, a
// loading flag, progress and a start time, and the transitions pin down which of these an
// operation replaces, keeps or clears. The later tests cover change signals, source counts, row
// numbering and the callbacks through which actions and refreshes reach the owner.
struct Expected {
  // The defaults describe a fresh model, so a case written as {} expects no snapshot, status,
  // progress or start time and no loading.
  std::optional<std::size_t> snapshotItems;  // none: no snapshot
  std::optional<std::string> status;
  bool isLoading = false;
  std::optional<ScreenInventoryProgress> progress;
  std::optional<std::chrono::seconds> startedAt;  // after the clock's start
};

struct TransitionCase {
  const char* name;
  // The steps also get the clock, so a case can let time pass between two calls.
  std::function<void(Model&, test::ManualClock&)> steps;
  Expected expected;
};

TEST(ScreenInventoryPanelModel, Transitions) {
  // The arguments are title, detail, completed steps, total steps and items so far. The detail,
  // when not empty, becomes the status.
  const ScreenInventoryProgress scanning("Scanning displays", "Display 1 of 2", 1, 3, 4);
  const TransitionCase cases[] = {
      {"a fresh model", [](Model&, test::ManualClock&) {}, {}},
      {"loading starts a build of unknown length now",
       [](Model& m, test::ManualClock& c) {
         // Advancing first tells the time of loading apart from the time the model was made: the
         // start must be 7s, not 0s.
         c.advance(7s);
         m.beginLoading("Building screen inventory...");
       },
       {std::nullopt, "Building screen inventory...", true,
        ScreenInventoryProgress("Building screen inventory...", "Starting.", 0, 0), 7s}},
      {"a first step keeps the time loading set",
       [&](Model& m, test::ManualClock& c) {
         m.beginLoading("Building screen inventory...");
         // The step comes 3s after loading began, yet the start stays at 0s, so elapsed time
         // covers the whole build.
         c.advance(3s);
         m.applyProgress(scanning);
       },
       {std::nullopt, "Display 1 of 2", true, scanning, 0s}},
      {"two steps keep the start of the first",
       [&](Model& m, test::ManualClock& c) {
         c.advance(2s);
         // Without beginLoading the first step sets the start, here 2s. The next step comes at 7s
         // and must leave it alone.
         m.applyProgress(ScreenInventoryProgress("Capturing", "", 0, 3));
         c.advance(5s);
         m.applyProgress(scanning);
       },
       {std::nullopt, "Display 1 of 2", true, scanning, 2s}},
      {"a step without detail shows its title",
       [](Model& m, test::ManualClock&) { m.applyProgress(ScreenInventoryProgress("Mapping windows", "", 2, 3)); },
       {std::nullopt, "Mapping windows", true, ScreenInventoryProgress("Mapping windows", "", 2, 3), 0s}},
      {"a status while loading keeps progress, start and snapshot",
       [&](Model& m, test::ManualClock& c) {
         m.applySnapshot(test::inventorySnapshot(2, 1));
         c.advance(1s);
         m.applyProgress(scanning);
         // The true flag means work goes on: the text changes, while the three items, the progress
         // and the 1s start remain.
         m.applyStatus("Running click item 2.", true);
       },
       {3, "Running click item 2.", true, scanning, 1s}},
      {"a status not loading ends the progress and keeps the snapshot",
       [&](Model& m, test::ManualClock&) {
         m.applySnapshot(test::inventorySnapshot(2, 1));
         m.applyProgress(scanning);
         // The false flag clears progress and start time together, but the listing stays so the
         // user can act on it again.
         m.applyStatus("Ran click item 2.", false);
       },
       {3, "Ran click item 2.", false, std::nullopt, std::nullopt}},
      {"a failed build: loading then a status",
       [](Model& m, test::ManualClock&) {
         m.beginLoading("Building screen inventory...");
         // Loading had already dropped any snapshot, so after this status there is neither a
         // listing nor a progress.
         m.applyStatus("No screen inventory was produced.", false);
       },
       {std::nullopt, "No screen inventory was produced.", false, std::nullopt, std::nullopt}},
      {"a snapshot counts its sources",
       [&](Model& m, test::ManualClock&) {
         m.beginLoading("Building screen inventory...");
         m.applyProgress(scanning);
         // A snapshot ends the loading by itself and writes its own status: 12 detected elements
         // and 3 windows make 15.
         m.applySnapshot(test::inventorySnapshot(12, 3));
       },
       {15, "15 visible item(s)  visual 12 windows 3", false, std::nullopt, std::nullopt}},
      {"an empty snapshot ends its status in two spaces",
       [](Model& m, test::ManualClock&) { m.applySnapshot(test::inventorySnapshot(0, 0)); },
       {0, "0 visible item(s)  ", false, std::nullopt, std::nullopt}},
      {"loading clears the snapshot shown",
       [](Model& m, test::ManualClock&) {
         m.applySnapshot(test::inventorySnapshot(2, 1));
         m.beginLoading("Building screen inventory...");
       },
       {std::nullopt, "Building screen inventory...", true,
        ScreenInventoryProgress("Building screen inventory...", "Starting.", 0, 0), 0s}},
  };
  for (const TransitionCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A new clock and model for each row keep one case's time and state out of the next.
    test::ManualClock clock;
    const Clock::WallTime start = clock.wallNow();
    Model model(clock);
    row.steps(model, clock);
    // ASSERT rather than EXPECT, because the lines below dereference both optionals once the
    // model's side is known to be filled.
    ASSERT_EQ(model.snapshot().has_value(), row.expected.snapshotItems.has_value());
    if (model.snapshot()) {
      EXPECT_EQ(model.snapshot()->items.size(), *row.expected.snapshotItems);
    }
    EXPECT_EQ(model.status(), row.expected.status);
    EXPECT_EQ(model.isLoading(), row.expected.isLoading);
    EXPECT_EQ(model.progress(), row.expected.progress);
    ASSERT_EQ(model.startedAt().has_value(), row.expected.startedAt.has_value());
    if (model.startedAt()) {
      EXPECT_EQ(*model.startedAt() - start, *row.expected.startedAt);
    }
  }
}

TEST(ScreenInventoryPanelModel, EveryOperationNotifiesOnce) {
  ASSERT_TRUE(test::qtTestApplication());
  Model model;
  // Counts emissions of changed: the four operations below must give four, with no extra signal
  // for a field set along the way.
  QSignalSpy spy(&model, &Model::changed);
  model.beginLoading("Building screen inventory...");
  model.applyProgress(ScreenInventoryProgress("Scanning", "", 1, 2));
  model.applySnapshot(test::inventorySnapshot(1, 0));
  model.applyStatus("Ran move item 1.", false);
  EXPECT_EQ(spy.count(), 4);
  model.refresh();  // no callback: nothing, and no change
  // rows().front() relies on the one-item snapshot applied above. With no onCommand set the call
  // does nothing and the count stays at 4.
  model.perform(ScreenInventoryActionKind::move, model.rows().front());
  EXPECT_EQ(spy.count(), 4);
}

TEST(ScreenInventoryPanelModel, SourcesOtherThanTheTwoKnownCountUnderTheirOwnIDInOrder) {
  ScreenInventorySnapshot snapshot = test::inventorySnapshot(2, 1);
  snapshot.items.push_back(test::inventoryItem("x", "Grid", Rect(0, 0, 10, 10), "layout"));
  snapshot.items.push_back(test::inventoryItem("y", "Zone", Rect(0, 0, 10, 10), "Zones"));
  // The order is by character code, where capitals come before small letters, so "Zones" precedes
  // "layout". The two known sources appear as "visual" and "windows".
  EXPECT_EQ(Model::sourceSummary(snapshot), "Zones 1 layout 1 visual 2 windows 1");
  EXPECT_EQ(Model::statusText(snapshot), "5 visible item(s)  Zones 1 layout 1 visual 2 windows 1");
}

struct RowTextCase {
  const char* name;
  Point desktopPoint;
  Rect desktopBox;
  Rect displayBounds;
  std::string source;
  std::string pointText;
  std::string boundsText;
  std::string sourceText;
};

// Positions are measured from the top-left of displayBounds. In the first case 1512.7 - (-1440) =
// 2952.7 gives 2952, and the box's left edge -1340 + 1440 gives 100.
TEST(ScreenInventoryPanelRow, TextsAreRelativeToTheCoveredAreaWithFractionsDroppedTowardZero) {
  // Truncation differs from flooring below zero: -5.5 gives -5, and -0.7 gives 0 without a sign.
  // Sources other than "windows" and "ui-inventory" are shown as they are, even an empty one.
  const RowTextCase cases[] = {
      {"a display left of the primary", {1512.7, 40.2}, Rect(-1340, 50, 40, 20), Rect(-1440, 0, 4400, 1440),
       "windows", "screen (2952, 40)", "x 100, y 50, w 40, h 20", "Window"},
      {"fractions everywhere", {10.9, -0.7}, Rect(100.9, 50.99, 40.5, 20.7), Rect(0, 0, 1280, 800), "ui-inventory",
       "screen (10, 0)", "x 100, y 50, w 40, h 20", "Visual"},
      {"below zero rounds up", {-5.5, -12.9}, Rect(-10.5, -3.2, 1, 1), Rect(0, 0, 1280, 800), "layout",
       "screen (-5, -12)", "x -10, y -3, w 1, h 1", "layout"},
      {"a display above the primary", {640, -300}, Rect(600, -310, 80, 20), Rect(0, -1080, 1920, 1880), "",
       "screen (640, 780)", "x 600, y 770, w 80, h 20", ""},
  };
  for (const RowTextCase& row : cases) {
    SCOPED_TRACE(row.name);
    ScreenInventoryPanelRow line{1, test::inventoryItem("a", "A", row.desktopBox, row.source), row.displayBounds};
    // inventoryItem aims at the centre of the box, so the case's own point has to be put in
    // afterwards.
    line.item.desktopPoint = row.desktopPoint;
    EXPECT_EQ(line.pointText(), row.pointText);
    EXPECT_EQ(line.boundsText(), row.boundsText);
    EXPECT_EQ(line.sourceText(), row.sourceText);
  }
}

TEST(ScreenInventoryPanelModel, RowsAreTheSnapshotsItemsNumberedFromOne) {
  Model model;
  EXPECT_TRUE(model.rows().empty());
  ScreenInventorySnapshot snapshot = test::inventorySnapshot(2, 2, Rect(-1440, 0, 2720, 900));
  // The ids now run ui-1, ui-4, ui-3, ui-2, so a row numbered from its id instead of its position
  // would fail.
  std::swap(snapshot.items[1], snapshot.items[3]);  // sources interleaved
  model.applySnapshot(snapshot);
  const auto rows = model.rows();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].number, int(i) + 1);
    EXPECT_EQ(rows[i].item, snapshot.items[i]);
    // The number shown must find the same item through snapshot.item(), since a command carries
    // just that number.
    EXPECT_EQ(std::optional(rows[i].item), snapshot.item(rows[i].number));
    EXPECT_EQ(rows[i].displayBounds, snapshot.displayBounds);
  }
  model.beginLoading("Building screen inventory...");
  EXPECT_TRUE(model.rows().empty());
}

TEST(ScreenInventoryPanelModel, AnItemActionReachesTheOwnerOnlyWithASnapshotAndNotWhileLoading) {
  struct Case {
    const char* name;
    std::function<void(Model&)> setup;
    bool reaches;
  };
  const ScreenInventorySnapshot shown = test::inventorySnapshot(3, 1);
  const Case cases[] = {
      {"listing", [&](Model& m) { m.applySnapshot(shown); }, true},
      {"after the action's outcome", [&](Model& m) {
         m.applySnapshot(shown);
         m.applyStatus("Ran click item 1.", false);
       }, true},
      {"an action under way", [&](Model& m) {
         m.applySnapshot(shown);
         m.applyStatus("Running click item 1...", true);
       }, false},
      {"building", [&](Model& m) { m.beginLoading("Building screen inventory..."); }, false},
      {"a failed build leaves no snapshot", [&](Model& m) {
         m.beginLoading("Building screen inventory...");
         m.applyStatus("No screen inventory was produced.", false);
       }, false},
  };
  // Built by hand rather than taken from rows(), so the cases without a snapshot can still attempt
  // the action.
  const ScreenInventoryPanelRow row{3, shown.items[2], shown.displayBounds};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    std::vector<std::pair<ScreenInventoryCommand, ScreenInventorySnapshot>> calls;
    // Set before the case's setup runs, so a command sent by a mere state change would be counted
    // too.
    model.onCommand = [&](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot) {
      calls.emplace_back(command, snapshot);
    };
    c.setup(model);
    model.perform(ScreenInventoryActionKind::doubleClick, row);
    ASSERT_EQ(calls.size(), c.reaches ? 1u : 0u);
    if (c.reaches) {
      // The command names the row's number and the requested action, and the snapshot passed along
      // is the one on show.
      EXPECT_EQ(calls[0].first, (ScreenInventoryCommand{3, ScreenInventoryActionKind::doubleClick}));
      EXPECT_EQ(calls[0].second, shown);
    }
  }
  // No callback: nothing happens.
  Model bare;
  bare.applySnapshot(shown);
  bare.perform(ScreenInventoryActionKind::click, row);
}

TEST(ScreenInventoryPanelModel, RefreshCallsTheOwnerWhateverTheState) {
  Model model;
  int refreshes = 0;
  model.onRefresh = [&] { ++refreshes; };
  model.refresh();
  model.beginLoading("Building screen inventory...");
  model.refresh();  // the disabled button guards this, not the model
  EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace orvane
