#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "OrvaneKit/Image/PNGCoding.h"
#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/WindowSearch/TabEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowIndex.h"

// The runtime's state about windows, in memory only. Each store guards its one
// field with its own mutex, never calls out while holding it and answers with
// copies, so every access is one short hop.
namespace orvane {

using Date = std::chrono::system_clock::time_point;

// The searchable window index.
class IndexStore {
public:
  std::vector<WindowIndexEntry> snapshotEntries() const;
  std::optional<WindowIndexEntry> entry(std::uint32_t windowID) const;
  WindowIndex::Diff diff(const std::vector<WindowInfo>& current) const;
  // Upserts the entries in order, then keeps only the ids of `present`.
  void apply(const std::vector<WindowIndexEntry>& upserts, const std::vector<WindowInfo>& present);
  // Brings the index to exactly one entry per window of `current` without any
  // capture: stored text, description and embeddings are kept under the new
  // record (tabs, metrics and provenance dropped), except for the windows in
  // `denied`, which always get a metadata-only entry. `now` is the sync time.
  void syncMetadataOnly(const std::vector<WindowInfo>& current, const std::set<std::uint32_t>& denied, Date now);
  // Applies one background description when the stored entry still carries
  // `expectedBaseHash`; false (nothing changed) when it changed or is gone.
  bool enrich(std::uint32_t windowID, std::int64_t expectedBaseHash, const std::string& description,
              const WindowEmbeddings& embeddings, std::optional<double> describeMs,
              const std::optional<AnalysisProvenance>& provenance);

  // An entry that knows only the window record: no text, description, embeddings or tabs.
  static WindowIndexEntry metadataOnlyEntry(const WindowInfo& window, Date now);

private:
  mutable std::mutex mutex_;
  WindowIndex index_;
};

// When each window was last captured successfully.
class CaptureTimes {
public:
  void mark(std::uint32_t windowID, Date at);
  void forget(std::uint32_t windowID);
  // The windows never marked, or marked at least `ttl` before `now`.
  std::set<std::uint32_t> staleIDs(const std::vector<WindowInfo>& windows, std::chrono::nanoseconds ttl,
                                   Date now) const;
  void retain(const std::set<std::uint32_t>& ids);

private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Date> times_;
};

// Small PNG pictures of analysed windows for the picker.
class ThumbnailCache {
public:
  using PNG = std::vector<std::uint8_t>;
  void put(std::uint32_t windowID, PNG png);
  // The thumbnails of those ids that have one.
  std::map<std::uint32_t, PNG> snapshot(const std::set<std::uint32_t>& ids) const;
  void retain(const std::set<std::uint32_t>& ids);

private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, PNG> byWindow_;
};

struct WindowThumbnailer {
  WindowThumbnailer() = delete;

  // A PNG copy whose longer side is at most `maxWidth` pixels (never enlarged),
  // averaged over each target pixel's source area; nothing for bytes that are
  // not an image the codec reads, or when encoding fails.
  static std::optional<std::vector<std::uint8_t>> downscalePNG(std::span<const std::uint8_t> png, int maxWidth,
                                                               const PNGCoding& codec);
  // The same from pixels of either order: nothing for malformed rows.
  static std::optional<std::vector<std::uint8_t>> downscale(const PixelRows& source, int maxWidth,
                                                            const PNGCoding& codec);
};

// Stands in for the tab enumerator when tabs are not indexed.
class NoTabEnumerator final : public TabEnumerating {
public:
  std::vector<TabInfo> tabs(const WindowInfo&, std::stop_token) override { return {}; }
  bool selectTab(const TabInfo&, const WindowInfo&) override { return false; }
};

// The two search hot keys a listener was built for.
struct HotKeyPair {
  HotKey text;
  HotKey voice;
  bool operator==(const HotKeyPair&) const = default;
};

}  // namespace orvane
