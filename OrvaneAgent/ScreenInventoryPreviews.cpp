/*
 * Turns the images captured for a scan into small PNG crops, one per inventory item. addPreviews
 * decodes the observations once and hands the resulting displays to preview, which picks one
 * through bestDisplay, grows the box by margin, clips it to that display and maps it from desktop
 * points to image pixels. No state is kept between calls, and an item whose crop fails stays
 * without a preview while the others go on.
 */
#include "OrvaneAgent/ScreenInventoryPreviews.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace orvane::ScreenInventoryPreviewGenerator {

namespace {

std::optional<QImage> decoded(const AgentObservation& observation) {
  if (!observation.imageData || observation.imageData->empty()) return std::nullopt;
  QImage image;
  const auto& data = *observation.imageData;
  if (!image.loadFromData(data.data(), static_cast<int>(data.size()), "PNG") || image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

// A 100 by 40 box gets 18; a 20 by 20 box comes to 3.6 and is raised to 10; a side of 300 comes to
// 54 and is held at 48.
double margin(const Rect& box) { return std::clamp(0.18 * std::max(box.width(), box.height()), 10.0, 48.0); }

double intersectionArea(const Rect& a, const Rect& b) {
  const Rect shared = a.intersection(b);
  // A NaN side fails `> 0` and counts as no overlap, so bestDisplay never compares against NaN.
  if (shared.isNull() || !(shared.width() > 0) || !(shared.height() > 0)) return 0;
  return shared.width() * shared.height();
}

std::optional<std::size_t> bestDisplay(const ScreenInventoryItem& item, std::span<const CapturedDisplay> displays) {
  if (displays.empty()) return std::nullopt;
  std::size_t best = 0;
  double bestArea = intersectionArea(item.desktopBox, displays[0].observation.displayBounds);
  for (std::size_t i = 1; i < displays.size(); ++i) {
    const double area = intersectionArea(item.desktopBox, displays[i].observation.displayBounds);
    // Strictly greater, so the earlier display stays on a tie: areas 0, 50, 50 give index 1.
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> preview(const ScreenInventoryItem& item,
                                                 std::span<const CapturedDisplay> displays) {
  const Rect box = item.desktopBox.standardized();
  if (box.isNull() || !(box.width() > 0) || !(box.height() > 0)) return std::nullopt;
  const auto index = bestDisplay(item, displays);
  if (!index) return std::nullopt;
  const auto& display = displays[*index];

  const double grow = margin(box);
  const Rect grown(box.minX() - grow, box.minY() - grow, box.width() + 2 * grow, box.height() + 2 * grow);
  const Rect crop = grown.intersection(display.observation.displayBounds).standardized();
  // bestDisplay names display 0 even for a box that overlaps nothing, so this test is what turns
  // such a box away, unless its margin still reaches onto the display.
  if (crop.isNull() || !(crop.width() > 1) || !(crop.height() > 1)) return std::nullopt;

  // Points relative to the display, into its pixels, rounded outward, kept on the image.
  const double scale = display.observation.scaleFactor;
  const Rect& bounds = display.observation.displayBounds;
  // Boxes are in desktop points, so the display's origin comes off before scaling: on a display
  // starting at 1920 with scale 2, a left edge of 1930.25 becomes 10.25 points, then 20.5 pixels,
  // floored to 20.
  const double left = std::floor((crop.minX() - bounds.minX()) * scale);
  const double top = std::floor((crop.minY() - bounds.minY()) * scale);
  const double right = std::ceil((crop.maxX() - bounds.minX()) * scale);
  const double bottom = std::ceil((crop.maxY() - bounds.minY()) * scale);
  // Clamped to the decoded image's real size, because QImage::copy does not fail outside the image
  // but fills those pixels in.
  const double x0 = std::max(left, 0.0);
  const double y0 = std::max(top, 0.0);
  const double x1 = std::min(right, static_cast<double>(display.image.width()));
  const double y1 = std::min(bottom, static_cast<double>(display.image.height()));
  if (!(x1 - x0 >= 1) || !(y1 - y0 >= 1)) return std::nullopt;

  const QImage cut = display.image.copy(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                                        static_cast<int>(y1 - y0));
  if (cut.isNull()) return std::nullopt;
  QByteArray encoded;
  QBuffer buffer(&encoded);
  if (!buffer.open(QIODevice::WriteOnly) || !cut.save(&buffer, "PNG")) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.constData());
  return std::vector<std::uint8_t>(bytes, bytes + encoded.size());
}

ScreenInventorySnapshot addPreviews(const ScreenInventorySnapshot& snapshot,
                                    std::span<const AgentObservation> observations) {
  std::vector<CapturedDisplay> displays;
  for (const auto& observation : observations) {
    // Observations without a usable image are left out, so an index into `displays` need not match
    // one into `observations`.
    if (auto image = decoded(observation)) displays.push_back({observation, std::move(*image)});
  }
  if (displays.empty()) return snapshot;
  auto result = snapshot;
  for (auto& item : result.items) {
    if (!item.previewImageData) item.previewImageData = preview(item, displays);
  }
  return result;
}

}  // namespace orvane::ScreenInventoryPreviewGenerator
