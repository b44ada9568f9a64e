/*
 * Narrows a screenshot down to one tile at a time and then asks the model for an exact pixel. The
 * current image, its size and its coordinate chain describe the same picture, so each zoom
 * replaces all three before the next question. The chain gathers one step per crop, which lets the
 * final pixel be mapped straight back to the desktop.
 */
#include "OrvaneKit/Agent/RegionLocating.h"

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

std::vector<ImageTiling::Tile> ImageTiling::tiles(Size size, std::int64_t grid) {
  // Written as negated comparisons so that a NaN side also yields no tiles.
  if (grid <= 0 || !(size.width > 0) || !(size.height > 0)) return {};
  const double w = size.width / static_cast<double>(grid);
  const double h = size.height / static_cast<double>(grid);
  std::vector<Tile> result;
  for (std::int64_t i = 0; i < grid; ++i) {
    for (std::int64_t j = 0; j < grid; ++j) {
      // For a 300 × 200 image and grid 2, row 1 and column 1 give label 4 at (150, 100), sized 150
      // × 100.
      result.push_back({i * grid + j + 1, {{w * static_cast<double>(j), h * static_cast<double>(i)}, {w, h}}});
    }
  }
  return result;
}

CoarseToFineLocator::CoarseToFineLocator(std::shared_ptr<RegionVLM> vlm, std::shared_ptr<TileImaging> tiler,
                                         std::int64_t grid, LocateStepCallback onStep)
    : vlm_(std::move(vlm)), tiler_(std::move(tiler)), grid_(std::max<std::int64_t>(grid, 2)), onStep_(std::move(onStep)) {}

std::optional<LocatedPoint> CoarseToFineLocator::locate(const std::string& target, const AgentObservation& observation,
                                                        const LocateBudget& budget, std::stop_token stop) {
  // 1. Nothing to look at.
  if (!observation.imageData) return std::nullopt;
  // 2. Start from the screenshot.
  std::vector<std::uint8_t> image = *observation.imageData;
  CoordinateChain chain = observation.chain
                              ? *observation.chain
                              : CoordinateChain::forObservation(observation, ModelCoordinateSpace::imagePixels());
  Size size = observation.pixelSize;
  std::int64_t depth = 0;
  const double longSide = std::max(observation.pixelSize.width, observation.pixelSize.height);

  // 3. Zoom while the budget allows and tiles stay large enough.
  while (depth < budget.maxDepth) {
    // The shorter side decides: 900 pixels over grid 3 gives 300, enough for a minimum of 96.
    if (std::min(size.width, size.height) / static_cast<double>(grid_) < budget.minTileSize) break;
    // One question for this tile and one for the final point must remain.
    if (depth >= budget.maxCalls - 1) break;
    const std::int64_t t = vlm_->chooseTile(image, grid_, target, stop);
    if (t < 1) {
      send({LocateStep::NotVisible{depth}});
      return std::nullopt;
    }
    const auto tiles = ImageTiling::tiles(size, grid_);
    const auto tile = std::find_if(tiles.begin(), tiles.end(), [t](const ImageTiling::Tile& x) { return x.label == t; });
    // A label above grid × grid matches no tile. Like a failed crop below, it ends only the
    // zooming, and the final question goes to the last good image.
    if (tile == tiles.end()) break;
    auto cropped = tiler_->crop(image, tile->rect, longSide, stop);
    if (!cropped) break;
    send({LocateStep::Zoomed{depth, t, tile->rect}});
    chain = chain.appending(cropped->step);
    image = std::move(cropped->png);
    size = cropped->size;
    ++depth;
  }

  // 4–6. The final point, back to the desktop.
  const auto p = vlm_->locatePoint(image, target, stop);
  if (!p) return std::nullopt;
  const Point d = chain.resolveToDesktop(*p);
  const Rect& b = observation.displayBounds;
  // Points on the edges count as inside, while a NaN coordinate fails the comparisons and is
  // rejected.
  if (d.x >= b.minX() && d.x <= b.maxX() && d.y >= b.minY() && d.y <= b.maxY()) {
    send({LocateStep::Pinpointed{d}});
    return LocatedPoint{d, 1.0};
  }
  send({LocateStep::NotVisible{-1}});
  return std::nullopt;
}

}  // namespace orvane
