/*
 * Converts a window's index entry to and from JSON, and hashes entries and search hits. Decoding
 * and encoding use the same nine keys, so a key renamed on one side must be renamed on the other.
 * The pixel hash, the capture coverage and the read layout belong to neither direction: a decoded
 * entry has them at their defaults and may differ from the one that was written.
 */
#include "OrvaneKit/WindowSearch/WindowIndexEntry.h"

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {

std::expected<WindowIndexEntry, DecodeError> WindowIndexEntry::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "WindowIndexEntry"); !ok) return std::unexpected(ok.error());
  auto readTabs = [](const Json& value, std::string_view key) -> std::expected<std::vector<TabInfo>, DecodeError> {
    if (!value.is_array()) return std::unexpected(mismatch(key, "an array of tabs"));
    std::vector<TabInfo> tabs;
    for (const Json& element : value) {
      auto tab = TabInfo::fromJSON(element);
      // One unreadable tab fails the list with that tab's own error; the tabs read before it are
      // dropped.
      if (!tab) return std::unexpected(tab.error());
      tabs.push_back(std::move(*tab));
    }
    return tabs;
  };
  WindowIndexEntry entry;
  std::expected<void, DecodeError> step;
  // Each link assigns step and tests it, and || stops at the first failure. The error returned is
  // therefore that of the earliest bad field in this order, and the half-filled entry is never
  // handed out.
  if (!(step = required(json, "ref", entry.ref, via<WindowInfo>())) ||
      !(step = required(json, "ocrText", entry.ocrText, readString)) ||
      !(step = record_coding::optional(json, "description", entry.description, readString)) ||
      !(step = strict(json, "embeddings", entry.embeddings, via<WindowEmbeddings>())) ||
      !(step = required(json, "lastSeen", entry.lastSeen, readDate)) ||
      !(step = required(json, "contentHash", entry.contentHash, readInt)) ||
      !(step = strict(json, "tabs", entry.tabs, readTabs)) ||
      !(step = record_coding::optional(json, "metrics", entry.metrics, via<StageMetrics>())) ||
      !(step = record_coding::optional(json, "provenance", entry.provenance, via<AnalysisProvenance>()))) {
    return std::unexpected(step.error());
  }
  return entry;
}

nlohmann::ordered_json WindowIndexEntry::toJSON() const {
  // An ordered object keeps insertion order, so the keys come out in the order of the assignments
  // below.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["ref"] = ref.toJSON();
  json["ocrText"] = ocrText;
  // An absent optional gets no key at all, rather than a null.
  if (description) json["description"] = *description;
  json["embeddings"] = embeddings.toJSON();
  json["lastSeen"] = record_coding::secondsSinceReferenceDate(lastSeen);
  json["contentHash"] = contentHash;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& tab : tabs) list.push_back(tab.toJSON());
  json["tabs"] = std::move(list);
  if (metrics) json["metrics"] = metrics->toJSON();
  if (provenance) json["provenance"] = provenance->toJSON();
  return json;
}

}  // namespace orvane

// Leaves out pixelsHash, captureCoverage and readLayout, which operator== does compare. Equal
// entries still hash alike; entries that differ only in those three share a hash and are told
// apart by equality.
std::size_t std::hash<orvane::WindowIndexEntry>::operator()(const orvane::WindowIndexEntry& e) const noexcept {
  using orvane::json_fields::hashCombine;
  using orvane::record_coding::hashOptional;
  std::size_t seed = std::hash<orvane::WindowInfo>{}(e.ref);
  hashCombine(seed, std::hash<std::string>{}(e.ocrText));
  hashOptional(seed, e.description);
  hashCombine(seed, std::hash<orvane::WindowEmbeddings>{}(e.embeddings));
  hashCombine(seed, std::hash<std::int64_t>{}(e.lastSeen.time_since_epoch().count()));
  hashCombine(seed, std::hash<std::int64_t>{}(e.contentHash));
  hashCombine(seed, e.tabs.size());
  for (const auto& tab : e.tabs) hashCombine(seed, std::hash<orvane::TabInfo>{}(tab));
  hashOptional(seed, e.metrics);
  hashOptional(seed, e.provenance);
  return seed;
}

// Builds on the entry's hash, so the fields left out there do not count here either.
std::size_t std::hash<orvane::SearchHit>::operator()(const orvane::SearchHit& hit) const noexcept {
  std::size_t seed = std::hash<orvane::WindowIndexEntry>{}(hit.entry);
  orvane::json_fields::hashCombine(seed, std::hash<double>{}(hit.score));
  return seed;
}
