/*
 * Serves one capture at a time over two lazily opened Wayland connections, one for single windows
 * and one for outputs. snapshot checks permission and looks the window up in the layout tree
 * before it takes the mutex; from there on both connections are guarded by it. It tries ownPixels
 * first and reads the output only when that returns nothing, so a failure there is a fallback and
 * not an error. A connection found broken is dropped, and the next capture opens it again.
 */
#include "OrvanePlatform/Sway/Screen/SwayWindowCapturer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The scale only ever shrinks or keeps: 0.02 is stored as 0.1 and 3 as 1.0.
SwayWindowCapturer::SwayWindowCapturer(double captureScale, std::shared_ptr<SwayTreeReader> tree,
                                       std::string waylandSocket, std::function<bool()> screenRecordingPermitted)
    : captureScale_(std::clamp(captureScale, 0.1, 1.0)),
      tree_(std::move(tree)),
      socket_(std::move(waylandSocket)),
      permitted_(std::move(screenRecordingPermitted)) {}

SwayWindowCapturer::~SwayWindowCapturer() = default;

// The pointer handed out belongs to screencopy_ and ends with its reset in snapshot, so callers
// hold mutex_ and don't keep it. A failed open stores nothing, and the next call tries again.
std::expected<WlrScreencopy*, CaptureError> SwayWindowCapturer::screencopy() {
  if (screencopy_) return screencopy_.get();
  auto opened = WlrScreencopy::open(socket_);
  if (!opened) return std::unexpected(CaptureError::captureFailed(opened.error().message));
  screencopy_ = std::move(*opened);
  return screencopy_.get();
}

std::optional<CapturedImage> SwayWindowCapturer::ownPixels(const WindowInfo& window, const SwayWindow& shown) {
  // The flag is set before the open, so a sway without window capture is asked once and not at
  // every snapshot.
  if (!toplevelCaptureProbed_) {
    toplevelCaptureProbed_ = true;
    if (auto opened = ExtToplevelCapture::open(socket_)) toplevelCapture_ = std::move(*opened);
  }
  // The content width is a divisor further down, so an empty content area has to leave here.
  if (!toplevelCapture_ || shown.content.width() < 1 || shown.content.height() < 1) return std::nullopt;
  // sway's toplevel list names windows by app id and title: the tree's
  // window is the one entry that has both.
  std::optional<std::string> identifier;
  for (const auto& t : toplevelCapture_->toplevels()) {
    if (t.appID != shown.appID || t.title != shown.title) continue;
    if (identifier) return std::nullopt;
    identifier = t.identifier;
  }
  if (!identifier) return std::nullopt;
  auto frame = toplevelCapture_->capture(*identifier);
  // A turned buffer is left to the screen's read, which knows the output's turn.
  if (!frame) {
    // The connection may have broken (sway restarted): the next capture asks anew.
    if (!toplevelCapture_->healthy()) {
      toplevelCapture_.reset();
      toplevelCaptureProbed_ = false;
    }
    return std::nullopt;
  }
  if (frame->transform != 0) return std::nullopt;
  // The buffer holds the window's surface at the output's scale.
  const double bufferScale = frame->rows.width / shown.content.width();
  // For example, rows 1600 pixels wide for content 800 points wide give a bufferScale of 2.
  const double factor = captureFactor(captureScale_, bufferScale);
  // Rounding could reach 0 for a sliver, so one pixel is the least: 3 rows at a factor of 0.1
  // round to 0 and become 1.
  const int width = std::max(1, static_cast<int>(std::lround(frame->rows.width * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(frame->rows.height * factor)));
  CapturedImage image;
  if (width >= frame->rows.width && height >= frame->rows.height) {
    image.handle = CapturedImage::ImageHandle::rows(frame->rows, frame->buffer);
  } else {
    image.handle = CapturedImage::ImageHandle::pixels(downscaled(toRGBA(frame->rows, false), width, height));
  }
  // Image pixels per layout point. The min is for rows handed out as they are, which are never
  // wider than what was read.
  image.scale = std::min(width, frame->rows.width) / shown.content.width();
  image.windowRef = window;
  // The caller's WindowInfo may be older than the tree, so the frame is taken from the layout just
  // read.
  image.windowRef.frame = shown.frame;
  image.captureTime = std::chrono::system_clock::now();
  image.coverage = 1;
  // The display is an extra here: without screencopy or a matching output the image is still
  // returned, just without a displayID set.
  if (auto copier = screencopy()) {
    std::vector<Rect> areas;
    for (const auto& o : (*copier)->outputs()) areas.push_back(o.logical);
    if (const auto crop = cropFor(shown.frame, areas)) image.displayID = static_cast<std::uint32_t>(crop->output);
  }
  return image;
}

std::expected<CapturedImage, CaptureError> SwayWindowCapturer::snapshot(const WindowInfo& window, std::stop_token) {
  if (permitted_ && !permitted_()) return std::unexpected(CaptureError::screenRecordingDenied());
  auto layout = tree_->layout();
  if (!layout) return std::unexpected(CaptureError::captureFailed(layout.error().message));
  const SwayWindow* shown = layout->window(window.windowID);
  if (!shown) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  if (!shown->visible || shown->inScratchpad()) return std::unexpected(CaptureError::uncapturable(window));

  std::lock_guard lock(mutex_);
  if (auto own = ownPixels(window, *shown)) return *own;
  auto copier = screencopy();
  if (!copier) return std::unexpected(copier.error());
  std::vector<WaylandOutput> outputs = (*copier)->outputs();
  // Filled in the order of `outputs`, because the index in crop->output is used for both lists and
  // later becomes the displayID.
  std::vector<Rect> areas;
  for (const auto& o : outputs) areas.push_back(o.logical);
  const auto crop = cropFor(shown->frame, areas);
  if (!crop) return std::unexpected(CaptureError::uncapturable(window));
  const WaylandOutput& output = outputs[crop->output];

  // The compositor reads a region of a quarter-turned output from another
  // part of it (wlroots turns the region the wrong way): a rotated or
  // mirrored output is read whole and the window cut out of it here.
  const bool turned = output.transform != 0;
  auto frame = (*copier)->capture(output.name, turned ? std::nullopt : std::optional(*crop), false);
  if (!frame) {
    // The connection may have broken (the compositor restarted): the next
    // capture opens a new one.
    screencopy_.reset();
    return std::unexpected(CaptureError::captureFailed(frame.error().message));
  }

  std::vector<Rect> covering;
  // Empty cuts are dropped because a single entry in `covering` rules out handing the rows on
  // uncopied below.
  for (const Rect& above : layout->framesAbove(*shown)) {
    const Rect cut = above.intersection(crop->shown);
    if (!cut.isNull() && cut.width() > 0 && cut.height() > 0) covering.push_back(cut);
  }
  const double factor = captureFactor(captureScale_, output.scale);
  // A rotated output's frame comes turned, and whole: the window's part of
  // it, upright.
  std::optional<CapturedImage::Region> part;
  if (turned) {
    const auto [outputWidth, outputHeight] = uprightSize(frame->transform, frame->rows.width, frame->rows.height);
    // The region is measured in the upright frame, as the layout's coordinates are upright too;
    // toUprightRGBA cuts out the same region later.
    part = pixelRegion(crop->shown, output.logical, outputWidth, outputHeight);
    if (!part) return std::unexpected(CaptureError::uncapturable(window));
  }
  // The window's size in pixels before scaling. Without a part, the frame was already cropped by
  // the compositor.
  const int fullWidth = part ? part->width : frame->rows.width;
  const int fullHeight = part ? part->height : frame->rows.height;
  const int width = std::max(1, static_cast<int>(std::lround(fullWidth * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(fullHeight * factor)));

  CapturedImage image;
  // Painting, flipping, cutting and shrinking each need pixels of our own, so the compositor's
  // rows go out directly only when none of them applies.
  if (covering.empty() && !frame->yInverted && !part && width >= fullWidth && height >= fullHeight) {
    image.handle = CapturedImage::ImageHandle::rows(frame->rows, frame->buffer);
  } else {
    RGBAImage pixels = part ? toUprightRGBA(frame->rows, frame->yInverted, frame->transform, *part)
                            : toRGBA(frame->rows, frame->yInverted);
    // Grey goes on at full size, before the shrink, so that a covering window's pixels are gone
    // before neighbouring pixels can be combined.
    for (const Rect& cut : covering) {
      if (auto area = pixelRegion(cut, crop->shown, pixels.width, pixels.height)) fillGrey(pixels, *area, neutralGrey);
    }
    image.handle = CapturedImage::ImageHandle::pixels(downscaled(pixels, width, height));
  }
  const int imageWidth = std::min(width, fullWidth), imageHeight = std::min(height, fullHeight);
  // Divided by the part on this output, not the whole frame: 500 image pixels for 250 shown points
  // give 2, even if the window reaches past the output's edge.
  image.scale = imageWidth / crop->shown.width();
  image.windowRef = window;
  image.windowRef.frame = shown->frame;
  image.captureTime = std::chrono::system_clock::now();
  image.displayID = static_cast<std::uint32_t>(crop->output);
  image.coverage = coverageOf(shown->frame, crop->shown, covering);
  // Measured against the final image size, so the content part is in the stored image's pixels. It
  // stays unset when the window has no decoration to leave out.
  if (shown->content != shown->frame) {
    if (auto content = pixelRegion(shown->content, crop->shown, imageWidth, imageHeight)) image.content = content;
  }
  return image;
}

}  // namespace orvane
