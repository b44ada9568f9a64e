#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"
#include "OrvaneKit/Grounding/ScreenInventoryItem.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"
#include "OrvaneKit/Support/Clock.h"

namespace orvane {

// One numbered line of the inventory list. Its identity in the list is
// `item.id`.
struct ScreenInventoryPanelRow {
  int number = 0;  // 1-based, the number a user addresses the item by
  ScreenInventoryItem item;
  Rect displayBounds;  // of the snapshot the row comes from, desktop points

  // The item's point and box relative to the top-left corner of the area the
  // inventory covers.
  Point localPoint() const;
  Rect localBox() const;
  // "screen (2952, 40)", fractions dropped toward zero.
  std::string pointText() const;
  // "x 100, y 50, w 40, h 20", fractions dropped toward zero.
  std::string boundsText() const;
  // "Window" for "windows", "Visual" for "ui-inventory", else the source id.
  std::string sourceText() const;

  bool operator==(const ScreenInventoryPanelRow&) const = default;
};

// What the screen inventory panel shows, and the item-action rule. The panel's
// operations change it; every operation that changes something emits
// `changed` once, and the views redraw from it. Main thread.
class ScreenInventoryPanelModel : public QObject {
  Q_OBJECT

 public:
  // `clock` gives the start time of a build; it must outlive the model.
  explicit ScreenInventoryPanelModel(const Clock& clock = Clock::system());

  const std::optional<ScreenInventorySnapshot>& snapshot() const { return snapshot_; }
  const std::optional<std::string>& status() const { return status_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<ScreenInventoryProgress>& progress() const { return progress_; }
  const std::optional<Clock::WallTime>& startedAt() const { return startedAt_; }
  const Clock& clock() const { return clock_; }

  // Asks the owner for a new inventory; may be empty.
  std::function<void()> onRefresh;
  // Asks the owner to run one item action against the snapshot shown; may be empty.
  std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;

  // One row per item of the snapshot, numbered from 1 in item order; none
  // without a snapshot.
  std::vector<ScreenInventoryPanelRow> rows() const;
  // Calls onRefresh. The Refresh button that calls it is disabled while loading.
  void refresh();
  // Hands the action on `row` to onCommand with the shown snapshot; ignored
  // while loading or without a snapshot.
  void perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row);

  // The panel's transitions.
  // A new build: no snapshot, loading, `status` as the status and as the title
  // of a "Starting." step of unknown length, started now.
  void beginLoading(const std::string& status);
  // One step of the build under way; the start time of the first step stays.
  void applyProgress(const ScreenInventoryProgress& progress);
  // The status line; not loading also ends the progress. The snapshot stays.
  void applyStatus(const std::string& status, bool loading);
  // A finished snapshot, with its item count and source summary as the status.
  void applySnapshot(const ScreenInventorySnapshot& snapshot);

  // "15 visible item(s)  visual 12 windows 3".
  static std::string statusText(const ScreenInventorySnapshot& snapshot);
  // The source counts by ascending source id, "visual 12 windows 3"; empty
  // without items.
  static std::string sourceSummary(const ScreenInventorySnapshot& snapshot);

 signals:
  void changed();

 private:
  const Clock& clock_;
  std::optional<ScreenInventorySnapshot> snapshot_;
  std::optional<std::string> status_;
  bool isLoading_ = false;
  std::optional<ScreenInventoryProgress> progress_;
  std::optional<Clock::WallTime> startedAt_;
};

}  // namespace orvane
