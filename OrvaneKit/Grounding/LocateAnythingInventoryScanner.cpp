#include "OrvaneKit/Grounding/LocateAnythingInventoryScanner.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "OrvaneKit/Support/UnicodeText.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

namespace task = locate_anything_task;

std::vector<std::vector<std::string>> chunks(const std::vector<std::string>& categories, std::size_t batchSize) {
  if (categories.size() <= batchSize) return {categories};
  std::vector<std::vector<std::string>> out;
  for (std::size_t start = 0; start < categories.size(); start += batchSize) {
    const auto end = std::min(categories.size(), start + batchSize);
    out.emplace_back(categories.begin() + static_cast<std::ptrdiff_t>(start),
                     categories.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

std::optional<std::string> normalisedLabel(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  return std::string(trimWhitespaceAndNewlines(unicode::lowercased(*label)));
}

}  // namespace

LocateAnythingInventoryScanner::LocateAnythingInventoryScanner(std::shared_ptr<LocateAnythingRunning> runner,
                                                               int batchSize)
    : runner_(std::move(runner)), batchSize_(std::max(1, batchSize)) {}

std::vector<LocateAnythingRequest> LocateAnythingInventoryScanner::requests(
    const LocateAnythingInventoryProfile& profile) const {
  return std::visit(
      [&](const auto& current) -> std::vector<LocateAnythingRequest> {
        using Task = std::decay_t<decltype(current)>;
        if constexpr (std::is_same_v<Task, task::UiInventory> || std::is_same_v<Task, task::ObjectDetection> ||
                      std::is_same_v<Task, task::DocumentLayout>) {
          std::vector<LocateAnythingRequest> out;
          for (auto& chunk : chunks(current.categories, static_cast<std::size_t>(batchSize_))) {
            out.push_back({Task{std::move(chunk)}});
          }
          return out;
        } else {
          return {profile.request};
        }
      },
      profile.request.task);
}

int LocateAnythingInventoryScanner::requestCount(const LocateAnythingInventoryProfile& profile) const {
  return static_cast<int>(requests(profile).size());
}

std::expected<std::vector<LocateAnythingInventoryItem>, LocateAnythingNativeError> LocateAnythingInventoryScanner::scan(
    std::span<const std::uint8_t> imageData, const LocateAnythingInventoryProfile& profile,
    const LocateAnythingScanProgress& onRequest, std::stop_token stop) const {
  const auto all = requests(profile);
  const int count = static_cast<int>(all.size());
  std::vector<LocateAnythingDetection> detections;
  for (int k = 1; k <= count; ++k) {
    const auto& request = all[static_cast<std::size_t>(k - 1)];
    if (stop.stop_requested()) return std::unexpected(LocateAnythingNativeError::inferenceFailed("cancelled"));
    if (onRequest) onRequest(k, count, request);
    auto found = runner_->detect(imageData, request, stop);
    if (!found) return std::unexpected(std::move(found.error()));
    detections.insert(detections.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }

  const auto kept = deduplicated(detections);
  const std::string sourceTaskID(profile.request.taskID());
  std::vector<LocateAnythingInventoryItem> items;
  items.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string label = kept[i].label ? std::string(trimWhitespaceAndNewlines(*kept[i].label)) : std::string();
    if (label.empty()) label = profile.displayName;
    items.push_back({profile.id + "-" + std::to_string(i + 1), std::move(label), kept[i].box, sourceTaskID});
  }
  return items;
}

std::vector<LocateAnythingDetection> LocateAnythingInventoryScanner::deduplicated(
    std::span<const LocateAnythingDetection> detections) {
  struct Kept {
    std::optional<std::string> label;  // normalised once
    Rect box;
  };
  std::vector<LocateAnythingDetection> out;
  std::vector<Kept> seen;
  for (const auto& detection : detections) {
    auto label = normalisedLabel(detection.label);
    const bool duplicate = std::any_of(seen.begin(), seen.end(), [&](const Kept& kept) {
      return kept.label == label && intersectionOverUnion(kept.box, detection.box) >= 0.75;
    });
    if (duplicate) continue;
    seen.push_back({std::move(label), detection.box});
    out.push_back(detection);
  }
  return out;
}

bool LocateAnythingInventoryScanner::isDuplicate(const LocateAnythingDetection& a, const LocateAnythingDetection& b) {
  return normalisedLabel(a.label) == normalisedLabel(b.label) && intersectionOverUnion(a.box, b.box) >= 0.75;
}

double LocateAnythingInventoryScanner::intersectionOverUnion(const Rect& a, const Rect& b) {
  const Rect shared = a.intersection(b);
  if (shared.isNull() || !(shared.width() > 0) || !(shared.height() > 0)) return 0;
  const double overlap = shared.area();
  const double covered = a.area() + b.area() - overlap;
  if (!(covered > 0)) return 0;
  return overlap / covered;
}

}  // namespace orvane
