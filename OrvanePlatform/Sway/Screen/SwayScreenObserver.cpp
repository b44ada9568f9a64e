/*
 * Captures outputs, or one target window, through wlr-screencopy and encodes them as PNG
 * observations. observe and observeDisplays both go through observeFirst, which holds the mutex
 * for the whole run, gathers the rectangles to hide from sway's tree and passes each frame to
 * encode for turning, scaling, covering and compression. A target makes observeFirst use
 * observeTarget instead, which cuts the window out of its output. The screencopy connection and
 * the encoder are created on first use and kept between calls under that same mutex.
 */
#include "OrvanePlatform/Sway/Screen/SwayScreenObserver.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Image/BandedPNGEncoder.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("agent.capture");
  return *logger;
}

// Top-most, then left-most.
std::vector<WaylandOutput> inDisplayOrder(std::vector<WaylandOutput> outputs) {
  std::ranges::stable_sort(outputs, [](const WaylandOutput& a, const WaylandOutput& b) {
    // Tops within one point count as the same row: outputs at (1920, 0) and (0, 0.5) sort by x, so
    // the second comes first.
    if (std::abs(a.logical.minY() - b.logical.minY()) > 1) return a.logical.minY() < b.logical.minY();
    return a.logical.minX() < b.logical.minX();
  });
  return outputs;
}

}  // namespace

SwayScreenObserver::SwayScreenObserver(double captureScale, const std::vector<std::string>& sensitiveDenylist,
                                       std::shared_ptr<SwayTreeReader> tree, std::string waylandSocket)
    : captureScale_(std::clamp(captureScale, 0.1, 1.0)),
      denylist_(sensitiveDenylist.begin(), sensitiveDenylist.end()),
      tree_(std::move(tree)),
      socket_(std::move(waylandSocket)) {}

SwayScreenObserver::SwayScreenObserver(WindowInfo target, double captureScale,
                                       const std::vector<std::string>& sensitiveDenylist,
                                       std::shared_ptr<SwayTreeReader> tree, std::string waylandSocket)
    : SwayScreenObserver(captureScale, sensitiveDenylist, std::move(tree), std::move(waylandSocket)) {
  target_ = std::move(target);
}

// Defined here because BandedPNGEncoder is only declared in the header and unique_ptr needs the
// full type to delete it.
SwayScreenObserver::~SwayScreenObserver() = default;

// The caller must hold mutex_. The pointer is borrowed from screencopy_ and dies when a failed
// capture resets it; the next call then opens a new connection.
WlrScreencopy* SwayScreenObserver::screencopy() {
  if (screencopy_) return screencopy_.get();
  auto opened = WlrScreencopy::open(socket_);
  if (!opened) {
    log().error("screen capture unavailable: {}", opened.error().message);
    return nullptr;
  }
  screencopy_ = std::move(*opened);
  return screencopy_.get();
}

std::optional<AgentObservation> SwayScreenObserver::encode(const WlrScreencopy::Frame& frame, Rect bounds,
                                                           const std::vector<Rect>& covered, std::int64_t source) {
  if (!encoder_) encoder_ = std::make_unique<BandedPNGEncoder>();
  // Points times scale, cut to whole pixels: 1367 points at 0.5 give 683. A sliver that would come
  // to 0 still gets one pixel.
  const int width = std::max(1, static_cast<int>(std::trunc(captureScale_ * bounds.width())));
  const int height = std::max(1, static_cast<int>(std::trunc(captureScale_ * bounds.height())));
  std::optional<std::vector<std::uint8_t>> png;
  int outWidth = frame.rows.width, outHeight = frame.rows.height;
  if (covered.empty() && !frame.yInverted && frame.transform == 0 && width >= frame.rows.width &&
      height >= frame.rows.height) {
    // Read whole at full scale: the compositor's rows go to the encoder as they are.
    png = encoder_->encode(frame.rows, nullptr, source);
  } else {
    // An exact half (the stored scale on an output of scale 1) in one pass;
    // any other size through the general average. The covers go on after
    // the scaling, on fewer pixels. A rotated output's frame is turned
    // upright first.
    RGBAImage scaled;
    if (frame.transform == 0) {
      // Also true for an output of scale 2 captured at 1: 3840 pixels over 1920 points ask for a
      // width of 1920.
      const bool half = width == frame.rows.width / 2 && height == frame.rows.height / 2;
      scaled = half ? halved(frame.rows, frame.yInverted)
                    : downscaled(toRGBA(frame.rows, frame.yInverted), width, height);
    } else {
      RGBAImage upright = toUprightRGBA(frame.rows, frame.yInverted, frame.transform);
      // Measured on the turned image, since a quarter turn swaps width and height.
      const bool half = width == upright.width / 2 && height == upright.height / 2;
      scaled = half ? halved(PixelRows::of(upright), false) : downscaled(upright, width, height);
    }
    for (const Rect& r : covered) {
      if (auto area = pixelRegion(r, bounds, scaled.width, scaled.height)) fillGrey(scaled, *area, exclusionGrey);
    }
    outWidth = scaled.width;
    outHeight = scaled.height;
    png = encoder_->encode(PixelRows::of(scaled), nullptr, source);
  }
  if (!png) return std::nullopt;
  AgentObservation observation;
  observation.imageData = std::move(*png);
  observation.pixelSize = {double(outWidth), double(outHeight)};
  observation.displayBounds = bounds;
  // Image pixels per point: 960 pixels for 1920 points give 0.5. Bounds without width give 1
  // instead of a division by zero.
  observation.scaleFactor = bounds.width() > 0 ? outWidth / bounds.width() : 1;
  return observation;
}

std::vector<AgentObservation> SwayScreenObserver::observeFirst(std::size_t atMost) {
  std::lock_guard lock(mutex_);
  std::vector<AgentObservation> out;
  if (target_) {
    if (auto one = observeTarget()) out.push_back(std::move(*one));
    return out;
  }
  WlrScreencopy* copier = screencopy();
  if (!copier) return out;
  // The windows to leave out: ours and the denylisted ones.
  std::vector<Rect> excluded;
  if (auto layout = tree_->layout()) {
    const std::int32_t ownPid = static_cast<std::int32_t>(::getpid());
    for (const SwayWindow& w : layout->windows) {
      if (!w.visible) continue;
      if (w.pid == ownPid || isSensitiveApp(windowInfoOf(w).bundleID, denylist_)) excluded.push_back(w.frame);
    }
  } else {
    // Without the tree the windows to leave out are unknown: show nothing
    // rather than a denylisted window.
    log().error("screen capture: sway's layout unavailable: {}", layout.error().message);
    return out;
  }
  std::int64_t source = 0;
  for (const WaylandOutput& output : inDisplayOrder(copier->outputs())) {
    // Checked before the capture, so observe stops after its first encoded output; an output that
    // fails to encode does not count.
    if (out.size() >= atMost) break;
    auto frame = copier->capture(output.name, std::nullopt, true);
    if (!frame) {
      log().error("screen capture of {} failed: {}", output.name, frame.error().message);
      // Leaves copier dangling, so the loop must end here; the outputs already encoded are still
      // returned.
      screencopy_.reset();
      break;
    }
    std::vector<Rect> covered;
    for (const Rect& r : excluded) {
      // A window across two outputs is covered on each: with outputs meeting at x 1920, one from
      // 1800 to 2000 hides 1800 to 1920 on the left and the rest on the right.
      const Rect cut = r.intersection(output.logical);
      if (!cut.isNull() && cut.width() > 0 && cut.height() > 0) covered.push_back(cut);
    }
    if (auto observation = encode(*frame, output.logical, covered, source++)) out.push_back(std::move(*observation));
  }
  return out;
}

std::optional<AgentObservation> SwayScreenObserver::observeTarget() {
  if (isSensitiveApp(target_->bundleID, denylist_)) return std::nullopt;
  auto layout = tree_->layout();
  if (!layout) return std::nullopt;
  // Looked up anew by id, so a moved window is found in its new place, and a closed or hidden one
  // gives nothing instead of what now fills its old frame.
  const SwayWindow* window = layout->window(target_->windowID);
  if (!window || !window->visible) return std::nullopt;
  WlrScreencopy* copier = screencopy();
  if (!copier) return std::nullopt;
  const std::vector<WaylandOutput> outputs = copier->outputs();
  std::vector<Rect> areas;
  // Kept in step with outputs: crop->output is an index into areas and is used on outputs below.
  for (const auto& o : outputs) areas.push_back(o.logical);
  const auto crop = cropFor(window->frame, areas);
  if (!crop) return std::nullopt;
  const WaylandOutput& output = outputs[crop->output];
  // Windows above it (ours and denylisted ones among them) are greyed out,
  // as the window capture greys them.
  std::vector<Rect> covered;
  for (const Rect& r : layout->framesAbove(*window)) {
    const Rect cut = r.intersection(crop->shown);
    if (!cut.isNull() && cut.width() > 0 && cut.height() > 0) covered.push_back(cut);
  }
  // A rotated or mirrored output is read whole and the window cut out of it
  // here, as the window capture does: wlroots reads a region of a
  // quarter-turned output from another part of it.
  const bool turned = output.transform != 0;
  auto frame = copier->capture(output.name, turned ? std::nullopt : std::optional(*crop), true);
  if (!frame) {
    screencopy_.reset();
    return std::nullopt;
  }
  // The bounds are the shown part, not the window's whole frame, so pixels map back to the right
  // points. Adding 1000 keeps window numbers apart from the output numbers, which count from 0.
  if (!turned) return encode(*frame, crop->shown, covered, 1000 + target_->windowID);
  // The region is computed in upright pixels, because crop->shown and output.logical follow the
  // layout's orientation while the frame's rows are not yet turned.
  const auto [width, height] = uprightSize(frame->transform, frame->rows.width, frame->rows.height);
  const auto part = pixelRegion(crop->shown, output.logical, width, height);
  if (!part) return std::nullopt;
  const RGBAImage upright = toUprightRGBA(frame->rows, frame->yInverted, frame->transform, *part);
  // The turn and flip are not copied over: upright already has them applied, and encode would
  // apply them again.
  WlrScreencopy::Frame cut;
  cut.rows = PixelRows::of(upright);
  return encode(cut, crop->shown, covered, 1000 + target_->windowID);
}

std::vector<AgentObservation> SwayScreenObserver::observeDisplays(std::stop_token) {
  return observeFirst(std::numeric_limits<std::size_t>::max());
}

std::optional<AgentObservation> SwayScreenObserver::observe(std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  auto all = observeFirst(1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::optional<Rect> SwayScreenObserver::mainOutputBounds(const std::string& waylandSocket) {
  auto connection = WaylandConnection::open(waylandSocket);
  if (!connection) return std::nullopt;
  // The same order observeFirst uses, so this is the output it tries first.
  const auto outputs = inDisplayOrder((*connection)->outputs());
  if (outputs.empty()) return std::nullopt;
  return outputs.front().logical;
}

}  // namespace orvane
