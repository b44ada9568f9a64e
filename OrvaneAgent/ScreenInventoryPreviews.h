#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QImage>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// The inventory list's row thumbnails: each item cropped, with a margin of
// context, from the display image it overlaps most. Made only from the images
// already captured for the scan. Pure; any thread.
namespace ScreenInventoryPreviewGenerator {

// One display's observation with its decoded image.
struct CapturedDisplay {
  AgentObservation observation;
  QImage image;
};

// The snapshot with a preview for every item that has none; the snapshot
// unchanged when no observation's image decodes.
ScreenInventorySnapshot addPreviews(const ScreenInventorySnapshot& snapshot,
                                    std::span<const AgentObservation> observations);

// The item's crop as PNG: its box grown by the margin on every side, within
// the best display, in that display's pixels. Nothing for a box without area,
// a crop under a point or a pixel, or a failed encoding.
std::optional<std::vector<std::uint8_t>> preview(const ScreenInventoryItem& item,
                                                 std::span<const CapturedDisplay> displays);

// The index of the display the box overlaps by the largest area; ties and
// boxes overlapping nothing go to the earliest. Nothing without displays.
std::optional<std::size_t> bestDisplay(const ScreenInventoryItem& item, std::span<const CapturedDisplay> displays);

// The area the two share; 0 when they do not overlap.
double intersectionArea(const Rect& a, const Rect& b);

// 0.18 × the box's longer side, within 10…48 points.
double margin(const Rect& box);

}  // namespace ScreenInventoryPreviewGenerator

}  // namespace orvane
