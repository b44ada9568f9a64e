/*
 * Decodes an image, cuts out the part of a region that lies on it, resamples the cut and encodes
 * it, as one chain in which a failing step ends in nothing. The whole-pixel rectangle from
 * snappedRegion is settled before any cutting; the cut, the scale and the returned transform all
 * derive from it and not from the requested region, so they describe the same pixels.
 */
#include "OrvaneAgent/QImageRegionTiler.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cmath>
#include <string>

namespace orvane {

std::optional<Rect> QImageRegionTiler::snappedRegion(Rect region, Size imageSize) {
  const double left = std::max(region.origin.x, 0.0);
  const double top = std::max(region.origin.y, 0.0);
  const double right = std::min(region.origin.x + region.size.width, imageSize.width);
  const double bottom = std::min(region.origin.y + region.size.height, imageSize.height);
  // The negated comparisons also refuse a region holding NaN, which `right <= left` would let
  // through.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  // Both edges move outwards: left 10.4 and right 20.2 give x0 10 and width 21 - 10 = 11.
  const double x0 = std::floor(left);
  const double y0 = std::floor(top);
  const double w = std::ceil(right) - x0;
  const double h = std::ceil(bottom) - y0;
  if (w < 1 || h < 1) return std::nullopt;
  return Rect(x0, y0, w, h);
}

std::optional<CroppedImage> QImageRegionTiler::crop(std::span<const std::uint8_t> image, Rect region,
                                                    double targetLongSide, std::stop_token) {
  if (!std::isfinite(targetLongSide) || targetLongSide <= 0) return std::nullopt;
  if (image.empty()) return std::nullopt;
  QImage source;
  if (!source.loadFromData(reinterpret_cast<const uchar*>(image.data()), static_cast<int>(image.size())) ||
      source.isNull()) {
    return std::nullopt;
  }
  const auto snapped = snappedRegion(region, {double(source.width()), double(source.height())});
  if (!snapped) return std::nullopt;
  const int x0 = static_cast<int>(snapped->origin.x);
  const int y0 = static_cast<int>(snapped->origin.y);
  const int w = static_cast<int>(snapped->size.width);
  const int h = static_cast<int>(snapped->size.height);

  const QImage cut = source.copy(x0, y0, w, h);
  if (cut.isNull()) return std::nullopt;

  const double longer = std::max(w, h);
  // A 200 by 50 cut with a target of 100 gives s 0.5 and an output of 100 by 25.
  const double s = longer > 0 ? targetLongSide / longer : 1;
  // Keeps a thin cut from vanishing: 1000 by 2 with a target of 100 would round its height from
  // 0.2 to 0.
  const double outW = std::max(1.0, std::round(s * w));
  const double outH = std::max(1.0, std::round(s * h));
  // Refuses sides above 32768 before they are cast to int and memory is taken for them.
  if (outW > 1 << 15 || outH > 1 << 15) return std::nullopt;

  // Premultiplied alpha keeps the hidden colour of transparent pixels from bleeding into their
  // neighbours when smooth scaling averages them.
  const QImage scaled = cut.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                            .scaled(static_cast<int>(outW), static_cast<int>(outH), Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
  if (scaled.isNull()) return std::nullopt;

  QByteArray encoded;
  QBuffer buffer(&encoded);
  if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "PNG")) return std::nullopt;

  CroppedImage result;
  result.png.assign(reinterpret_cast<const std::uint8_t*>(encoded.constData()),
                    reinterpret_cast<const std::uint8_t*>(encoded.constData()) + encoded.size());
  result.size = {outW, outH};
  result.step = PixelTransform::crop(*snapped, s, "crop" + std::to_string(x0) + "," + std::to_string(y0));
  return result;
}

}  // namespace orvane
