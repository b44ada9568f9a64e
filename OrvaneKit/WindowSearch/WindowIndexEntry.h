#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Desktop/TabInfo.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/WindowSearch/LineReading.h"
#include "OrvaneKit/WindowSearch/StageMetrics.h"
#include "OrvaneKit/WindowSearch/WindowEmbeddings.h"

namespace orvane {

// Everything the index knows about one window.
struct WindowIndexEntry {
  WindowInfo ref;  // as listed when the entry was made, sensitive titles masked
  std::string ocrText;
  std::optional<std::string> description;
  WindowEmbeddings embeddings;
  std::chrono::system_clock::time_point lastSeen;
  // The content hash of this entry's own ref, text, description and tabs,
  // meaningful only within the process run that computed it.
  std::int64_t contentHash = 0;
  std::vector<TabInfo> tabs;
  std::optional<StageMetrics> metrics;
  std::optional<AnalysisProvenance> provenance;
  // What the text was read from: WindowIndex::pixelsHash of the capture
  // (absent when the entry was not read from pixels) and the capture's
  // coverage of the window. Per process run, like contentHash: not coded.
  std::optional<std::int64_t> pixelsHash;
  double captureCoverage = 0;
  // Where the lines of ocrText lay in that capture, when the recogniser
  // placed them: a redraw is read again only where it changed rows. Per
  // process run: not coded.
  std::optional<ReadLayout> readLayout;

  std::uint32_t id() const { return ref.windowID; }

  // "ref", "ocrText", "lastSeen" (seconds since 2001-01-01 UTC) and
  // "contentHash" are required; "embeddings" and "tabs" are always written and
  // read as empty when missing; the optionals are left out when absent.
  static std::expected<WindowIndexEntry, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const WindowIndexEntry&) const = default;
};

// One index entry with the fused score the ranker gave it.
struct SearchHit {
  WindowIndexEntry entry;
  double score = 0;

  std::uint32_t id() const { return entry.ref.windowID; }

  bool operator==(const SearchHit&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::WindowIndexEntry> {
  std::size_t operator()(const orvane::WindowIndexEntry& entry) const noexcept;
};

template <>
struct std::hash<orvane::SearchHit> {
  std::size_t operator()(const orvane::SearchHit& hit) const noexcept;
};
