/*
 * Holds the JSON reading and writing for inventory items, progress reports and snapshots, along
 * with the snapshot's lookup, counting and merging. Each fromJSON checks that it was given an
 * object, then runs its field readers through all(), so a value is returned once every reader has
 * succeeded. Merging joins the per-display items and the extra items into one list and gives them
 * new ids. Position in that list is the item number, so the order of the list must survive every
 * step here.
 */
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/GeometryJSON.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "OrvaneKit/Support/Base64.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

using nlohmann::json;
namespace fields = json_fields;

auto pointReader = [](const json& v, std::string_view key) { return geometry_json::readPoint(v, key); };
auto sizeReader = [](const json& v, std::string_view key) { return geometry_json::readSize(v, key); };
auto rectReader = [](const json& v, std::string_view key) { return geometry_json::readRect(v, key); };

// Narrows the 64-bit reader for int fields and puts the key in the range error, as in "totalUnits:
// number does not fit an integer".
std::expected<int, DecodeError> readInt32(const json& value, std::string_view key) {
  auto wide = fields::readInt(value, key);
  if (!wide) return std::unexpected(wide.error());
  if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
    return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": number does not fit an integer"));
  }
  return static_cast<int>(*wide);
}

// Two failures are kept apart: a value the string reader refuses passes on that reader's error,
// while text that does not decode is reported as not base64.
std::expected<std::vector<std::uint8_t>, DecodeError> readBase64(const json& value, std::string_view key) {
  auto text = fields::readString(value, key);
  if (!text) return std::unexpected(text.error());
  auto bytes = Base64::decode(*text);
  if (!bytes) return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": not base64"));
  return std::move(*bytes);
}

// Runs the readers in order and stops at the first failure.
template <class... Steps>
std::expected<void, DecodeError> all(Steps&&... steps) {
  // Starts out as success, so the first step runs. After a failure the conditional yields the
  // stored result instead of calling the next step. The comma fold goes left to right, so when
  // both "id" and "label" are bad, the error returned is the one for "id".
  std::expected<void, DecodeError> result;
  ((result = result ? steps() : result), ...);
  return result;
}

}  // namespace

json ScreenInventoryItem::toJSON() const {
  json object{{"id", id},
              {"label", label},
              {"boxNorm1000", geometry_json::toJSON(boxNorm1000)},
              {"boxPixels", geometry_json::toJSON(boxPixels)},
              {"desktopBox", geometry_json::toJSON(desktopBox)},
              {"desktopPoint", geometry_json::toJSON(desktopPoint)},
              {"sourceTaskID", sourceTaskID}};
  // Tests whether a preview is present, not whether it has bytes, so an empty one still writes the
  // key.
  if (previewImageData) object["previewImageData"] = Base64::encode(*previewImageData);
  return object;
}

std::expected<ScreenInventoryItem, DecodeError> ScreenInventoryItem::fromJSON(const json& object) {
  if (auto ok = fields::requireObject(object, "screen inventory item"); !ok) return std::unexpected(ok.error());
  ScreenInventoryItem item;
  // The readers fill `item` in place, and a failure part-way leaves it half filled; it is dropped
  // then, because the error is returned instead. The preview is the one field not read with
  // `required`, matching toJSON, which may leave its key out.
  auto ok = all([&] { return fields::required(object, "id", item.id, fields::readString); },
                [&] { return fields::required(object, "label", item.label, fields::readString); },
                [&] { return fields::required(object, "boxNorm1000", item.boxNorm1000, rectReader); },
                [&] { return fields::required(object, "boxPixels", item.boxPixels, rectReader); },
                [&] { return fields::required(object, "desktopBox", item.desktopBox, rectReader); },
                [&] { return fields::required(object, "desktopPoint", item.desktopPoint, pointReader); },
                [&] { return fields::required(object, "sourceTaskID", item.sourceTaskID, fields::readString); },
                [&] { return fields::strict(object, "previewImageData", item.previewImageData, readBase64); });
  if (!ok) return std::unexpected(ok.error());
  return item;
}

json ScreenInventoryProgress::toJSON() const {
  json object{{"title", title}, {"detail", detail}, {"completedUnits", completedUnits}, {"totalUnits", totalUnits}};
  if (itemCount) object["itemCount"] = *itemCount;
  return object;
}

std::expected<ScreenInventoryProgress, DecodeError> ScreenInventoryProgress::fromJSON(const json& object) {
  if (auto ok = fields::requireObject(object, "screen inventory progress"); !ok) return std::unexpected(ok.error());
  // Fields go into locals and then through the constructor, because its clamping would be skipped
  // if the members were written directly: a stored completedUnits of -3 becomes 0.
  std::string title, detail;
  int completed = 0, total = 0;
  std::optional<int> count;
  auto ok = all([&] { return fields::required(object, "title", title, fields::readString); },
                [&] { return fields::required(object, "detail", detail, fields::readString); },
                [&] { return fields::required(object, "completedUnits", completed, readInt32); },
                [&] { return fields::required(object, "totalUnits", total, readInt32); },
                [&] { return fields::strict(object, "itemCount", count, readInt32); });
  if (!ok) return std::unexpected(ok.error());
  return ScreenInventoryProgress(std::move(title), std::move(detail), completed, total, count);
}

std::optional<ScreenInventoryItem> ScreenInventorySnapshot::item(std::int64_t number) const {
  // The test for values below 1 comes first, so the unsigned cast never sees a negative number.
  // With three items, 3 returns items[2] and 4 returns nothing.
  if (number < 1 || static_cast<std::uint64_t>(number) > items.size()) return std::nullopt;
  return items[static_cast<std::size_t>(number - 1)];
}

std::map<std::string, int> ScreenInventorySnapshot::sourceCounts() const {
  std::map<std::string, int> counts;
  // Indexing the map creates a missing entry at 0 before the increment, so a source appears once
  // it has at least one item.
  for (const auto& entry : items) ++counts[entry.sourceTaskID];
  return counts;
}

Rect ScreenInventorySnapshot::unionBounds(std::span<const Rect> rects) {
  Rect bounds = Rect::null();
  for (const Rect& rect : rects) {
    // Written as negated comparisons so that a NaN width or height is skipped too, which `<= 0`
    // would let through.
    if (rect.isNull() || !(rect.width() > 0) || !(rect.height() > 0)) continue;
    bounds = bounds.unionWith(rect);
  }
  return bounds;
}

std::optional<ScreenInventorySnapshot> ScreenInventorySnapshot::merged(
    const std::string& profileID, const std::string& profileName, std::span<const AgentObservation> observations,
    std::span<const ScreenInventorySnapshot> visualSnapshots, std::span<const ScreenInventoryItem> extraItems) {
  // Displays, detection snapshots and extra items all count towards the bounds, so a window
  // reaching past the captured displays widens the covered area.
  std::vector<Rect> covered;
  covered.reserve(observations.size() + visualSnapshots.size() + extraItems.size());
  for (const auto& observation : observations) covered.push_back(observation.displayBounds);
  for (const auto& snapshot : visualSnapshots) covered.push_back(snapshot.displayBounds);
  for (const auto& extra : extraItems) covered.push_back(extra.desktopBox);
  const Rect bounds = unionBounds(covered);
  // Has to come before the result is built: this is the one path that returns nothing. An empty
  // item list over a valid area still gives a snapshot.
  if (!(bounds.width() > 0) || !(bounds.height() > 0)) return std::nullopt;

  // The coarsest display (fewest pixels per point) sets the merged pixel size.
  std::optional<double> scale;
  // Keeps the smallest positive factor: 2 followed by 1 leaves 1, while 0 and negative factors are
  // passed over and cannot shrink the pixel size to nothing.
  auto consider = [&](double factor) {
    if (factor > 0 && (!scale || factor < *scale)) scale = factor;
  };
  for (const auto& observation : observations) consider(observation.scaleFactor);
  for (const auto& snapshot : visualSnapshots) consider(snapshot.scaleFactor);
  const double scaleFactor = scale.value_or(1);

  std::vector<ScreenInventoryItem> numbered;
  for (const auto& snapshot : visualSnapshots) numbered.insert(numbered.end(), snapshot.items.begin(), snapshot.items.end());
  numbered.insert(numbered.end(), extraItems.begin(), extraItems.end());
  // Ids are assigned after both lists are joined, so the suffix equals the number item() accepts.
  // With 3 and 2 detections on two displays and one window, the window becomes "<profileID>-6".
  // The entries are copies, so the input snapshots keep their own ids, and the copied boxes stay
  // in their producers' frames.
  for (std::size_t k = 0; k < numbered.size(); ++k) numbered[k].id = profileID + "-" + std::to_string(k + 1);

  // Values are matched to members by position, so this list must follow the declaration order of
  // the struct. Bounds of 3000 by 1000 points at scale 2 give a pixel size of 6000 by 2000.
  return ScreenInventorySnapshot{profileID,
                                 profileName,
                                 {bounds.width() * scaleFactor, bounds.height() * scaleFactor},
                                 bounds,
                                 scaleFactor,
                                 std::move(numbered)};
}

json ScreenInventorySnapshot::toJSON() const {
  // Starts as an explicit array so that an inventory without items is written as [] and not null,
  // which readItems would refuse.
  json list = json::array();
  for (const auto& entry : items) list.push_back(entry.toJSON());
  return json{{"profileID", profileID},
              {"profileName", profileName},
              {"pixelSize", geometry_json::toJSON(pixelSize)},
              {"displayBounds", geometry_json::toJSON(displayBounds)},
              {"scaleFactor", scaleFactor},
              {"items", std::move(list)}};
}

std::expected<ScreenInventorySnapshot, DecodeError> ScreenInventorySnapshot::fromJSON(const json& object) {
  if (auto ok = fields::requireObject(object, "screen inventory snapshot"); !ok) return std::unexpected(ok.error());
  ScreenInventorySnapshot snapshot;
  // One bad element fails the whole list. Skipping it would move every later entry down and change
  // the numbers that refer to them.
  auto readItems = [](const json& value, std::string_view key) -> std::expected<std::vector<ScreenInventoryItem>, DecodeError> {
    if (!value.is_array()) return std::unexpected(fields::mismatch(key, "an array of items"));
    std::vector<ScreenInventoryItem> out;
    out.reserve(value.size());
    for (const json& element : value) {
      auto entry = ScreenInventoryItem::fromJSON(element);
      if (!entry) return std::unexpected(entry.error());
      out.push_back(std::move(*entry));
    }
    return out;
  };
  // Ids and sizes are taken as stored; nothing is renumbered or recomputed on reading.
  auto ok = all([&] { return fields::required(object, "profileID", snapshot.profileID, fields::readString); },
                [&] { return fields::required(object, "profileName", snapshot.profileName, fields::readString); },
                [&] { return fields::required(object, "pixelSize", snapshot.pixelSize, sizeReader); },
                [&] { return fields::required(object, "displayBounds", snapshot.displayBounds, rectReader); },
                [&] { return fields::required(object, "scaleFactor", snapshot.scaleFactor, fields::readDouble); },
                [&] { return fields::required(object, "items", snapshot.items, readItems); });
  if (!ok) return std::unexpected(ok.error());
  return snapshot;
}

}  // namespace orvane
