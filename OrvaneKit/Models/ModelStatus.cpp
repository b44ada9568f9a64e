/*
 * Builds the statuses that carry a payload and words a status for the menu. Each factory sets only
 * the payload of its own kind, so the label can read the fraction or the reason without further
 * checks.
 */
#include "OrvaneKit/Models/ModelStatus.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane {

ModelStatus ModelStatus::downloading(std::optional<double> fraction) {
  ModelStatus status(Kind::downloading);
  // The finite test has to come first: NaN compares false with both bounds, so clamp would hand it
  // back. 1.7 becomes 1.0, while infinity leaves no fraction and the label shows no percentage.
  if (fraction && std::isfinite(*fraction)) status.fraction_ = std::clamp(*fraction, 0.0, 1.0);
  return status;
}

ModelStatus ModelStatus::failed(std::string reason) {
  ModelStatus status(Kind::failed);
  status.reason_ = std::move(reason);
  return status;
}

std::string_view ModelStatus::glyph() const {
  switch (kind_) {
    case Kind::downloading: return "\u21BB";
    case Kind::failed: return "\u26A0";
    case Kind::unknown: return "\u2022";
    case Kind::notDownloaded: return "\u2913";
    case Kind::ready: return "\u2713";
  }
  return "\u2022";
}

std::string ModelStatus::menuLabel() const {
  switch (kind_) {
    case Kind::downloading:
      if (!fraction_) return "downloading\u2026";
      // Halves round away from zero, as lround does.
      return "downloading " + std::to_string(std::lround(*fraction_ * 100.0)) + "%";
    case Kind::failed: return "failed (" + reason_ + ")";
    case Kind::unknown: return "\u2014";
    case Kind::notDownloaded: return "not downloaded";
    case Kind::ready: return "ready";
  }
  return "\u2014";
}

}  // namespace orvane
