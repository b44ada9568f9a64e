#pragma once

#include <memory>

#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryScanner.h"
#include "OrvaneKit/Grounding/ScreenInventoryProviding.h"

namespace orvane {

// Scans a display's screenshot and places every detection on the desktop.
class LocateAnythingScreenInventoryProvider final : public ScreenInventoryProviding {
public:
  explicit LocateAnythingScreenInventoryProvider(LocateAnythingInventoryScanner scanner);
  LocateAnythingScreenInventoryProvider(std::shared_ptr<LocateAnythingRunning> runner, int batchSize);

  const LocateAnythingInventoryScanner& scanner() const { return scanner_; }
  int requestCount(const LocateAnythingInventoryProfile& profile) const { return scanner_.requestCount(profile); }

  // Fails with missingImageData before any request when the observation has
  // no image, or with the scanner's failure. A detection whose corner maps
  // off the display is dropped, leaving a gap in the id numbers.
  std::expected<ScreenInventorySnapshot, ScreenInventoryProviderError> inventory(
      const AgentObservation& observation, const LocateAnythingInventoryProfile& profile,
      const LocateAnythingScanProgress& onRequest, std::stop_token stop = {});
  std::expected<ScreenInventorySnapshot, ScreenInventoryProviderError> inventory(
      const AgentObservation& observation, const LocateAnythingInventoryProfile& profile,
      std::stop_token stop) override {
    return inventory(observation, profile, {}, stop);
  }

  // The 0…1000 box in pixels of an image of that size; the zero rectangle
  // when the image has no area.
  static Rect pixelRect(const Rect& box, Size imageSize);
  // The pixel rectangle's corners through the mapping; nothing when either
  // falls off the display.
  static std::optional<Rect> desktopRect(const Rect& pixels, const CoordinateMapping& mapping);

private:
  LocateAnythingInventoryScanner scanner_;
};

}  // namespace orvane
