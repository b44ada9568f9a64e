/*
 * Holds what the inventory panel shows and turns snapshot items into numbered rows and display
 * texts. A build normally runs from beginLoading through applyProgress to applySnapshot, while
 * applyStatus sets the status line in between or ends the loading. Each of these updates its
 * fields first and emits changed last, so a listener reads a finished state. User actions go the
 * other way, through refresh and perform, to callbacks the owner sets.
 */
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelModel.h"

#include <cmath>
#include <limits>

namespace orvane {
namespace {

// A coordinate as a whole number, the fraction dropped toward zero.
std::string whole(double value) {
  // NaN and the infinities have no whole number to show.
  if (!std::isfinite(value)) return "0";
  const double truncated = std::trunc(value);
  // The largest long long becomes 2^63 as a double, one more than fits, so equality must be caught
  // too: casting an out-of-range double is undefined.
  if (truncated >= double(std::numeric_limits<long long>::max()) ||
      truncated <= double(std::numeric_limits<long long>::min())) {
    return std::to_string(static_cast<long long>(truncated > 0 ? std::numeric_limits<long long>::max()
                                                               : std::numeric_limits<long long>::min()));
  }
  return std::to_string(static_cast<long long>(truncated));
}

// The lower-case names of the summary; sourceText gives the capitalised ones for a row.
std::string sourceName(const std::string& sourceID) {
  if (sourceID == "ui-inventory") return "visual";
  if (sourceID == "windows") return "windows";
  return sourceID;
}

}  // namespace

Point ScreenInventoryPanelRow::localPoint() const {
  // With a display starting at x = -1920, a desktop x of -1900 becomes 20.
  return {item.desktopPoint.x - displayBounds.minX(), item.desktopPoint.y - displayBounds.minY()};
}

Rect ScreenInventoryPanelRow::localBox() const {
  return Rect(item.desktopBox.origin.x - displayBounds.minX(), item.desktopBox.origin.y - displayBounds.minY(),
              item.desktopBox.size.width, item.desktopBox.size.height);
}

std::string ScreenInventoryPanelRow::pointText() const {
  const Point point = localPoint();
  return "screen (" + whole(point.x) + ", " + whole(point.y) + ")";
}

std::string ScreenInventoryPanelRow::boundsText() const {
  const Rect box = localBox();
  return "x " + whole(box.minX()) + ", y " + whole(box.minY()) + ", w " + whole(box.width()) + ", h " +
         whole(box.height());
}

std::string ScreenInventoryPanelRow::sourceText() const {
  if (item.sourceTaskID == "windows") return "Window";
  if (item.sourceTaskID == "ui-inventory") return "Visual";
  return item.sourceTaskID;
}

ScreenInventoryPanelModel::ScreenInventoryPanelModel(const Clock& clock) : clock_(clock) {}

std::vector<ScreenInventoryPanelRow> ScreenInventoryPanelModel::rows() const {
  std::vector<ScreenInventoryPanelRow> rows;
  if (!snapshot_) return rows;
  rows.reserve(snapshot_->items.size());
  int number = 0;
  for (const ScreenInventoryItem& item : snapshot_->items) {
    // Each row holds its own copy of the item, so it outlives a change of snapshot.
    rows.push_back({++number, item, snapshot_->displayBounds});
  }
  return rows;
}

void ScreenInventoryPanelModel::refresh() {
  if (onRefresh) onRefresh();
}

void ScreenInventoryPanelModel::perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row) {
  // Both tests are needed: applyProgress and applyStatus can turn loading on while an older
  // snapshot stays.
  if (isLoading_ || !snapshot_) return;
  if (!onCommand) return;
  // A copy: the owner may replace the snapshot while it handles the command.
  const ScreenInventorySnapshot shown = *snapshot_;
  onCommand(ScreenInventoryCommand{row.number, action}, shown);
}

void ScreenInventoryPanelModel::beginLoading(const std::string& status) {
  // Without the old snapshot rows() is empty, so the previous build's items cannot be acted on.
  snapshot_.reset();
  isLoading_ = true;
  status_ = status;
  progress_ = ScreenInventoryProgress(status, "Starting.", 0, 0);
  startedAt_ = clock_.wallNow();
  emit changed();
}

void ScreenInventoryPanelModel::applyProgress(const ScreenInventoryProgress& progress) {
  progress_ = progress;
  status_ = progress.detail.empty() ? progress.title : progress.detail;
  isLoading_ = true;
  // Progress may come without beginLoading; the elapsed time then counts from this first step.
  if (!startedAt_) startedAt_ = clock_.wallNow();
  emit changed();
}

void ScreenInventoryPanelModel::applyStatus(const std::string& status, bool loading) {
  status_ = status;
  isLoading_ = loading;
  // With `loading` true the progress and start time stay, so only the text changes in a running
  // build.
  if (!loading) {
    progress_.reset();
    startedAt_.reset();
  }
  emit changed();
}

void ScreenInventoryPanelModel::applySnapshot(const ScreenInventorySnapshot& snapshot) {
  snapshot_ = snapshot;
  isLoading_ = false;
  progress_.reset();
  startedAt_.reset();
  status_ = statusText(snapshot);
  emit changed();
}

std::string ScreenInventoryPanelModel::statusText(const ScreenInventorySnapshot& snapshot) {
  return std::to_string(snapshot.items.size()) + " visible item(s)  " + sourceSummary(snapshot);
}

std::string ScreenInventoryPanelModel::sourceSummary(const ScreenInventorySnapshot& snapshot) {
  // The counts come ordered by source id.
  std::string summary;
  for (const auto& [sourceID, count] : snapshot.sourceCounts()) {
    if (!summary.empty()) summary += ' ';
    summary += sourceName(sourceID) + ' ' + std::to_string(count);
  }
  return summary;
}

}  // namespace orvane
