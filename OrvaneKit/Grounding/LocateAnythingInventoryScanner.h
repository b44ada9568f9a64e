#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Grounding/LocateAnythingDetection.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryItem.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"
#include "OrvaneKit/Grounding/LocateAnythingNativeError.h"
#include "OrvaneKit/Grounding/LocateAnythingRunning.h"

namespace orvane {

// Called before each request of a scan with its 1-based number, the number of
// requests and the request; may be called off the main thread.
using LocateAnythingScanProgress = std::function<void(int request, int requestCount, const LocateAnythingRequest&)>;

// Asks the detector for a profile's categories a batch at a time, strictly one
// request after another, and removes duplicate boxes across all batches.
class LocateAnythingInventoryScanner {
public:
  // A batch size below 1 counts as 1.
  LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner, int batchSize);

  int batchSize() const { return batchSize_; }
  const std::shared_ptr<LocateAnythingRunning>& runner() const { return runner_; }

  // How many requests a scan of the profile makes.
  int requestCount(const LocateAnythingInventoryProfile& profile) const;
  // The requests a scan of the profile makes, in order: one per batch of
  // categories for the category tasks, the profile's own request otherwise.
  std::vector<LocateAnythingRequest> requests(const LocateAnythingInventoryProfile& profile) const;

  // The de-duplicated detections of every request, numbered "<id>-1", …. The
  // first failing request fails the whole scan and drops what came before;
  // a stop request ends it with the runner's "cancelled" failure.
  std::expected<std::vector<LocateAnythingInventoryItem>, LocateAnythingNativeError> scan(
      std::span<const std::uint8_t> imageData, const LocateAnythingInventoryProfile& profile,
      const LocateAnythingScanProgress& onRequest = {}, std::stop_token stop = {}) const;

  // Keeps each detection unless an earlier kept one has the same label (case
  // and surrounding blanks aside; two absent labels match) and a box with an
  // intersection over union of at least 0.75. Order is kept.
  static std::vector<LocateAnythingDetection> deduplicated(std::span<const LocateAnythingDetection> detections);
  static bool isDuplicate(const LocateAnythingDetection& a, const LocateAnythingDetection& b);
  // Area shared ÷ area covered; 0 when the boxes share no area.
  static double intersectionOverUnion(const Rect& a, const Rect& b);

private:
  std::shared_ptr<LocateAnythingRunning> runner_;
  int batchSize_;
};

}  // namespace orvane
