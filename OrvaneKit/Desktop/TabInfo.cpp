/*
 * Reads, writes and hashes one tab record. Decoding fills a local tab field by field and returns
 * the first error, so a caller never sees a half-read one; the hash mixes in the same four fields
 * that the defaulted equality compares.
 */
#include "OrvaneKit/Desktop/TabInfo.h"

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {

std::expected<TabInfo, DecodeError> TabInfo::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "TabInfo"); !ok) return std::unexpected(ok.error());
  TabInfo tab;
  std::expected<void, DecodeError> step;
  // The range check behind readUInt32 turns -1 or 4294967296 into an error instead of wrapping it
  // to another window's id.
  if (!(step = required(json, "windowID", tab.windowID, readUInt32))) return std::unexpected(step.error());
  if (!(step = required(json, "index", tab.index, readIntValue))) return std::unexpected(step.error());
  if (!(step = required(json, "title", tab.title, readString))) return std::unexpected(step.error());
  if (!(step = required(json, "isSelected", tab.isSelected, readBool))) return std::unexpected(step.error());
  return tab;
}

nlohmann::ordered_json TabInfo::toJSON() const {
  // Insertion order is output order here, so moving these assignments changes the written text.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["windowID"] = windowID;
  json["index"] = index;
  json["title"] = title;
  json["isSelected"] = isSelected;
  return json;
}

}  // namespace orvane

std::size_t std::hash<orvane::TabInfo>::operator()(const orvane::TabInfo& tab) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<std::uint32_t>{}(tab.windowID);
  hashCombine(seed, std::hash<int>{}(tab.index));
  hashCombine(seed, std::hash<std::string>{}(tab.title));
  hashCombine(seed, std::hash<bool>{}(tab.isSelected));
  return seed;
}
