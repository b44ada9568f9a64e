// The screen-inventory pipeline of the agent runtime: capture, window items,
// the visual pass over the cached detector, merging, previews, progress.
#include <unistd.h>

#include <algorithm>
#include <set>

#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneAgent/ScreenInventoryPreviews.h"
#include "OrvaneKit/Grounding/LocateAnythingScreenInventoryProvider.h"
#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {

namespace {

// The function-local static looks the logger up on the first call, in a way C++ makes thread-safe,
// and hands the same one out afterwards.
const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = Log::category("agent.runtime");
  return logger;
}

// Only a count of exactly 1 drops the suffix, so zero reads "0 displays"; a noun such as "prompt
// batch" passes "es" to become "3 prompt batches".
std::string plural(long count, std::string_view noun, std::string_view suffix = "s") {
  std::string text = std::to_string(count) + " " + std::string(noun);
  if (count != 1) text += suffix;
  return text;
}

// The detector's batch: four categories per model request.
constexpr int inventoryBatchSize = 4;

}  // namespace

// The cast drops fractions toward zero instead of rounding: a rect at (-0.5, 20.9) sized 1440 by
// 900 reads "0,20 1440x900".
std::string AgentRuntime::Box::description() const {
  const auto whole = [](double value) { return std::to_string(static_cast<long long>(value)); };
  return whole(rect.minX()) + "," + whole(rect.minY()) + " " + whole(rect.width()) + "x" + whole(rect.height());
}

// Returns nothing in two cases: no display could be observed, or the merge ends with no items. A
// visual pass that fails, wholly or for one display, only costs its own items; the window items
// still reach the merge.
std::optional<ScreenInventorySnapshot> AgentRuntime::screenInventory(const LocateAnythingInventoryProfile& profile,
                                                                     const ProgressCallback& onProgress,
                                                                     std::stop_token stop) {
  // Holds the runtime for the call, and lets abort() and stop() end it.
  auto self = shared_from_this();
  CallStop callStop(*this, std::move(stop));
  // `stop` has been moved from by now, so the steps below must use this token.
  const auto token = callStop.token();
  const auto report = [&onProgress](std::string title, std::string detail, int completed, int total,
                                  std::optional<int> itemCount = std::nullopt) {
    if (onProgress) onProgress(ScreenInventoryProgress(std::move(title), std::move(detail), completed, total, itemCount));
  };

  // One copy of the state serves the whole call, so the capture scale, the denylist and the model
  // ID stay consistent if the runtime's own state changes meanwhile.
  const auto state = currentInventoryState();
  report("Capturing screens", "Requesting screen capture frames for every display.", 0, 0);
  std::vector<AgentObservation> observations;
  if (services_.observeDisplays) {
    // Our panel and overlay stay out of the frames, and what is under them is read whole.
    OwnWindowsHidden hidden(ownWindows.get());
    observations = services_.observeDisplays(state.captureScale, state.denylist, token);
  }
  // Covers both an absent capture service and a capture that gave no display.
  if (observations.empty()) {
    log()->error("screen inventory unavailable: no observation");
    return std::nullopt;
  }
  const long displays = static_cast<long>(observations.size());
  report("Captured " + plural(displays, "display"), "Preparing visual scan and window inventory.", 1, 0);
  report("Indexing visible windows", "Filtering duplicate and covered windows.", 1, 0);

  std::vector<Rect> bounds;
  for (const auto& observation : observations) bounds.push_back(observation.displayBounds);
  const Rect covered = ScreenInventorySnapshot::unionBounds(bounds);
  std::vector<WindowInfo> windows;
  if (services_.listWindows) windows = services_.listWindows(token);
  // A process ID of 0 in the services means none was supplied, and the current process stands in.
  // The mapper receives it so that it can tell our own windows from the others.
  const std::int32_t ownPID = services_.ownProcessID != 0 ? services_.ownProcessID : static_cast<std::int32_t>(::getpid());
  const std::set<std::string> denylist(state.denylist.begin(), state.denylist.end());
  const auto windowItems = ScreenInventoryWindowMapper::items(windows, covered, {ownPID}, denylist);
  const int k = static_cast<int>(windowItems.size());
  report("Indexed visible windows", plural(k, "visible window") + " available as targets.", 2, 0, k);

  // These point into `observations`, which must not grow or be reassigned while they are in use.
  std::vector<const AgentObservation*> visual;
  for (const auto& observation : observations) {
    if (observation.imageData) visual.push_back(&observation);
  }
  std::vector<ScreenInventorySnapshot> visualSnapshots;
  int visualItems = 0;
  // Without a single frame that carries image data the model runner is not even requested.
  if (!visual.empty()) {
    report("Loading LocateAnything", "Preparing the local GPU grounding model.", 2, 0);
    const auto runner = currentInventoryRunner(state.modelID);
    if (!runner) {
      const auto why = runner.error().description();
      log()->error("screen inventory visual pass unavailable: {}", why);
      report("Visual scan unavailable", why, 2, 0);
    } else {
      LocateAnythingScreenInventoryProvider provider(*runner, inventoryBatchSize);
      const int v = static_cast<int>(visual.size());
      const int r = provider.requestCount(profile);
      // At least one step per display, so the progress still advances when the profile yields no
      // requests.
      const int p = std::max(r, 1);
      // With 2 displays and 3 requests each, the total is 2 * 3 + 4 = 10. The displays start at 3
      // and 6 and finish at 6 and 9, so the last one ends one step short of the total.
      const int total = v * p + 4;
      report("Scanning visual controls",
           plural(v, "display") + " x " + plural(r, "prompt batch", "es") + ".", 3, total, k);
      for (int i = 1; i <= v; ++i) {
        const int base = 3 + (i - 1) * p;
        const auto& observation = *visual[static_cast<std::size_t>(i - 1)];
        const auto scanned = provider.inventory(
            observation, profile,
            [&](int j, int, const LocateAnythingRequest& request) {
              // For the second display of that example the base is 6: request 1 reports step 6 and
              // request 3 reports step 8, which leaves step 9 for the display's closing report.
              report("Scanning display " + std::to_string(i) + " of " + std::to_string(v), request.displayName(),
                   base + j - 1, total, k);
            },
            token);
        // Either branch closes the display at base + p, so a failed display moves the progress as
        // far as a scanned one and the loop goes on to the next.
        if (scanned) {
          const int m = static_cast<int>(scanned->items.size());
          // A running sum over the displays scanned so far, added to the window count for progress
          // only; the final count is taken afresh from the merged snapshot.
          visualItems += m;
          visualSnapshots.push_back(*scanned);
          report("Finished display " + std::to_string(i) + " of " + std::to_string(v),
               plural(m, "visual item") + " found on this display.", base + p, total, k + visualItems);
        } else {
          const auto why = description(scanned.error());
          log()->error("screen inventory visual pass failed for display {}: {}",
                       Box{observation.displayBounds}.description(), why);
          report("Skipped a display", why, base + p, total, k + visualItems);
        }
      }
    }
  }

  // Half way by the closing steps' own measure, whatever the visual pass reached.
  report("Composing inventory", "Merging visual controls with visible windows.", 1, 2, k + visualItems);
  // The visual snapshots may be empty here, in which case the window items alone can make up the
  // inventory.
  const auto merged = ScreenInventorySnapshot::merged(profile.id, profile.displayName, observations, visualSnapshots,
                                                      windowItems);
  if (!merged || merged->items.empty()) {
    log()->error("screen inventory failed: no visual detections or visible windows");
    return std::nullopt;
  }
  const int c = static_cast<int>(merged->items.size());
  report("Preparing row previews", "Cropping thumbnail images for the inventory list.", 1, 2, c);
  // The thumbnails are cropped from the captured frames, so `observations` has to live until this
  // point.
  auto snapshot = ScreenInventoryPreviewGenerator::addPreviews(*merged, observations);
  // Remembered only once the previews are in, so the kept snapshot matches the one returned; the
  // failing paths above leave the earlier one in place.
  rememberInventory(snapshot);

  // Joins the counts for the log line as space-separated "task=count" pairs.
  std::string sources;
  for (const auto& [task, count] : snapshot.sourceCounts()) {
    if (!sources.empty()) sources += " ";
    sources += task + "=" + std::to_string(count);
  }
  // One of one marks completion, whatever totals the earlier reports used.
  report("Inventory ready", plural(c, "item") + " across " + plural(displays, "display") + ".", 1, 1, c);
  log()->info("screen inventory complete: profile={} displays={} items={} sources={}", profile.id, displays, c,
              sources);
  return snapshot;
}

}  // namespace orvane
