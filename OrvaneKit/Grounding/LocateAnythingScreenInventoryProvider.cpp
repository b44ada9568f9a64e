#include "OrvaneKit/Grounding/LocateAnythingScreenInventoryProvider.h"

#include <cmath>

namespace orvane {

std::string description(const ScreenInventoryProviderError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ScreenInventoryError>) {
          return std::string(description(value));
        } else {
          return value.description();
        }
      },
      error);
}

LocateAnythingScreenInventoryProvider::LocateAnythingScreenInventoryProvider(LocateAnythingInventoryScanner scanner)
    : scanner_(std::move(scanner)) {}

LocateAnythingScreenInventoryProvider::LocateAnythingScreenInventoryProvider(
    std::shared_ptr<LocateAnythingRunning> runner, int batchSize)
    : scanner_(std::move(runner), batchSize) {}

Rect LocateAnythingScreenInventoryProvider::pixelRect(const Rect& box, Size imageSize) {
  if (!(imageSize.width > 0) || !(imageSize.height > 0)) return {};
  return {box.minX() * imageSize.width / 1000, box.minY() * imageSize.height / 1000,
          box.width() * imageSize.width / 1000, box.height() * imageSize.height / 1000};
}

std::optional<Rect> LocateAnythingScreenInventoryProvider::desktopRect(const Rect& pixels,
                                                                       const CoordinateMapping& mapping) {
  const auto topLeft = mapping.toGlobalPoint({pixels.minX(), pixels.minY()});
  const auto bottomRight = mapping.toGlobalPoint({pixels.maxX(), pixels.maxY()});
  if (!topLeft || !bottomRight) return std::nullopt;
  return Rect{std::min(topLeft->x, bottomRight->x), std::min(topLeft->y, bottomRight->y),
              std::abs(bottomRight->x - topLeft->x), std::abs(bottomRight->y - topLeft->y)};
}

std::expected<ScreenInventorySnapshot, ScreenInventoryProviderError> LocateAnythingScreenInventoryProvider::inventory(
    const AgentObservation& observation, const LocateAnythingInventoryProfile& profile,
    const LocateAnythingScanProgress& onRequest, std::stop_token stop) {
  if (!observation.imageData) return std::unexpected(ScreenInventoryError::missingImageData);
  auto found = scanner_.scan(*observation.imageData, profile, onRequest, stop);
  if (!found) return std::unexpected(std::move(found.error()));

  const CoordinateMapping mapping{ModelCoordinateSpace::imagePixels(), observation};
  ScreenInventorySnapshot snapshot{profile.id,   profile.displayName, observation.pixelSize, observation.displayBounds,
                                   observation.scaleFactor, {}};
  snapshot.items.reserve(found->size());
  for (auto& item : *found) {
    const Rect pixels = pixelRect(item.box, observation.pixelSize);
    const auto desktop = desktopRect(pixels, mapping);
    if (!desktop) continue;
    snapshot.items.push_back({std::move(item.id), std::move(item.label), item.box, pixels, *desktop,
                              desktop->center(), std::move(item.sourceTaskID), std::nullopt});
  }
  return snapshot;
}

}  // namespace orvane
