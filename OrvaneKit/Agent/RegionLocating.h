#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Actions/CoordinateChain.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"

namespace orvane {

// The limits of one search for a target.
struct LocateBudget {
  std::int64_t maxDepth = 2;   // most zoom levels
  std::int64_t maxCalls = 6;   // most model questions, zoom and final together
  double minTileSize = 96;     // smallest tile side worth zooming into, in pixels

  // Depth below 0 becomes 0, calls below 1 become 1, a tile size below 1 (or NaN) becomes 1.
  static LocateBudget make(std::int64_t maxDepth, std::int64_t maxCalls, double minTileSize) {
    return {std::max<std::int64_t>(maxDepth, 0), std::max<std::int64_t>(maxCalls, 1),
            (std::isnan(minTileSize) || minTileSize < 1) ? 1.0 : minTileSize};
  }
  // Depth 2, 6 calls, tiles of 96 pixels.
  static LocateBudget defaultValue() { return {}; }

  bool operator==(const LocateBudget&) const = default;
};

// Where a target was found, in desktop points.
struct LocatedPoint {
  Point desktopPoint;
  double confidence = 1;
  bool operator==(const LocatedPoint&) const = default;
};

// Progress of one search.
struct LocateStep {
  // At level `depth` (0 for the screenshot) the model chose `tile`, covering `region`.
  struct Zoomed {
    std::int64_t depth = 0;
    std::int64_t tile = 0;
    Rect region;
    bool operator==(const Zoomed&) const = default;
  };
  // Not visible at `depth`; -1 when the final point fell off the display.
  struct NotVisible {
    std::int64_t depth = 0;
    bool operator==(const NotVisible&) const = default;
  };
  struct Pinpointed {
    Point desktop;
    bool operator==(const Pinpointed&) const = default;
  };

  std::variant<Zoomed, NotVisible, Pinpointed> value;
  bool operator==(const LocateStep&) const = default;
};

using LocateStepCallback = std::function<void(const LocateStep&)>;

// Finds a described target on a screenshot.
class RegionLocating {
public:
  RegionLocating() = default;
  virtual ~RegionLocating() = default;
  RegionLocating(const RegionLocating&) = delete;
  RegionLocating& operator=(const RegionLocating&) = delete;

  // The desktop point of the target, or nothing. Never fails. Called off the main thread.
  virtual std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                             const LocateBudget& budget, std::stop_token stop) = 0;
  // Releases models idle longer than the policy allows. Does nothing by default.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
    (void)policy;
    (void)now;
  }
};

// A tile cut out of an image and enlarged; `step` maps pixels of the source
// image to pixels of `png`.
struct CroppedImage {
  std::vector<std::uint8_t> png;
  Size size;
  PixelTransform step;
  bool operator==(const CroppedImage&) const = default;
};

// Crops and scales tiles of PNG images.
class TileImaging {
public:
  TileImaging() = default;
  virtual ~TileImaging() = default;
  TileImaging(const TileImaging&) = delete;
  TileImaging& operator=(const TileImaging&) = delete;

  // `region` (in the image's pixels) scaled so its longer side is
  // `targetLongSide`, as PNG; nothing on any failure. Off the main thread.
  virtual std::optional<CroppedImage> crop(std::span<const std::uint8_t> image, Rect region, double targetLongSide,
                                           std::stop_token stop) = 0;
};

// The two questions the coarse-to-fine locator asks a model.
class RegionVLM {
public:
  RegionVLM() = default;
  virtual ~RegionVLM() = default;
  RegionVLM(const RegionVLM&) = delete;
  RegionVLM& operator=(const RegionVLM&) = delete;

  // The tile (1-based, row by row) of a grid × grid split holding the target; 0
  // when it is not visible. Off the main thread.
  virtual std::int64_t chooseTile(std::span<const std::uint8_t> image, std::int64_t grid, const std::string& target,
                                  std::stop_token stop) = 0;
  // The target's pixel in the image, or nothing when it is not visible.
  virtual std::optional<Point> locatePoint(std::span<const std::uint8_t> image, const std::string& target,
                                           std::stop_token stop) = 0;
};

// The grid of equal tiles over an image.
struct ImageTiling {
  struct Tile {
    std::int64_t label = 0;
    Rect rect;
    bool operator==(const Tile&) const = default;
  };
  // grid × grid tiles, row by row from the top, labelled from 1; none for a
  // grid below 1 or an empty size. Nothing is rounded.
  static std::vector<Tile> tiles(Size size, std::int64_t grid);
};

// Asks a model which tile holds the target, zooms into it, and finally asks for
// the target's pixel, mapping it back through the chain of crops.
class CoarseToFineLocator final : public RegionLocating {
public:
  // A grid below 2 is taken as 2.
  CoarseToFineLocator(std::shared_ptr<RegionVLM> vlm, std::shared_ptr<TileImaging> tiler, std::int64_t grid,
                      LocateStepCallback onStep = {});

  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                     const LocateBudget& budget, std::stop_token stop) override;
  std::int64_t grid() const { return grid_; }

private:
  void send(LocateStep step) const {
    if (onStep_) onStep_(step);
  }

  std::shared_ptr<RegionVLM> vlm_;
  std::shared_ptr<TileImaging> tiler_;
  std::int64_t grid_;
  LocateStepCallback onStep_;
};

}  // namespace orvane
