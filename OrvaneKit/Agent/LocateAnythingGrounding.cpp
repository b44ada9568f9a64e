#include "OrvaneKit/Agent/LocateAnythingGrounding.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

std::string lowered(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

LocateAnythingLocator::LocateAnythingLocator(std::shared_ptr<LocateAnythingRunning> runner, LocateStepCallback onStep)
    : runner_(std::move(runner)), onStep_(std::move(onStep)) {}

std::optional<LocateAnythingDetection> LocateAnythingLocator::bestDetection(
    const std::vector<LocateAnythingDetection>& detections, const std::string& target) {
  if (detections.empty()) return std::nullopt;
  const std::string needle = lowered(target);
  for (const LocateAnythingDetection& d : detections) {
    if (!d.label) continue;
    const std::string label = lowered(*d.label);
    if (!label.empty() && (label.find(needle) != std::string::npos || needle.find(label) != std::string::npos)) {
      return d;
    }
  }
  return detections.front();
}

std::optional<LocatedPoint> LocateAnythingLocator::locate(const std::string& target,
                                                          const AgentObservation& observation, const LocateBudget&,
                                                          std::stop_token stop) {
  if (!observation.imageData) return std::nullopt;
  const LocateAnythingResult detections = runner_->detect(*observation.imageData, target, stop);
  if (!detections) {
    Log::agent().error("LocateAnything detect failed: {}", detections.error().description());
    send({LocateStep::NotVisible{0}});
    return std::nullopt;
  }
  const auto best = bestDetection(*detections, target);
  if (!best) {
    send({LocateStep::NotVisible{0}});
    return std::nullopt;
  }
  const CoordinateMapping mapping{ModelCoordinateSpace::downsampledPixels({1000, 1000}), observation};
  const auto point = mapping.toGlobalPoint(best->center());
  if (!point) {
    send({LocateStep::NotVisible{0}});
    return std::nullopt;
  }
  send({LocateStep::Pinpointed{*point}});
  return LocatedPoint{*point, 1.0};
}

void LocateAnythingLocator::idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
  runner_->unloadIdleContext(policy, now);
}

}  // namespace orvane
