/*
 * Keeps what a refresh learns about windows and makes the small pictures for the picker. Index
 * entries, capture times and thumbnails sit in separate stores joined only by window id, each
 * under its own lock, so no lock spans two of them. A refresh replaces entries through apply or
 * syncMetadataOnly, while a description finished later comes in through enrich, which checks the
 * content hash first. The thumbnail code holds no state and works only on the pixels it is given.
 */
#include "OrvaneSearch/WindowSearchStores.h"

#include <algorithm>
#include <cmath>

#include "OrvaneKit/WindowSearch/IndexEnrichRule.h"

namespace orvane {

std::vector<WindowIndexEntry> IndexStore::snapshotEntries() const {
  std::lock_guard lock(mutex_);
  return index_.entries();
}

std::optional<WindowIndexEntry> IndexStore::entry(std::uint32_t windowID) const {
  std::lock_guard lock(mutex_);
  return index_.entry(windowID);
}

WindowIndex::Diff IndexStore::diff(const std::vector<WindowInfo>& current) const {
  std::lock_guard lock(mutex_);
  return index_.diff(current);
}

// Both index changes happen under one lock, so a reader never sees new entries beside windows that
// have gone. Because retain runs last, an upsert for a window absent from `present` does not
// survive the call.
void IndexStore::apply(const std::vector<WindowIndexEntry>& upserts, const std::vector<WindowInfo>& present) {
  std::set<std::uint32_t> ids;
  for (const auto& window : present) ids.insert(window.windowID);
  std::lock_guard lock(mutex_);
  index_.upsert(upserts);
  index_.retain(ids);
}

WindowIndexEntry IndexStore::metadataOnlyEntry(const WindowInfo& window, Date now) {
  WindowIndexEntry entry;
  entry.ref = window;
  entry.lastSeen = now;
  // Hashed with the same function as full entries, with empty text, no description and no tabs, so
  // enrich can compare it like any other.
  entry.contentHash = WindowIndex::contentHash(window, "", std::nullopt, {});
  return entry;
}

void IndexStore::syncMetadataOnly(const std::vector<WindowInfo>& current, const std::set<std::uint32_t>& denied,
                                  Date now) {
  std::set<std::uint32_t> ids;
  std::lock_guard lock(mutex_);
  // New entries are gathered apart and upserted after the loop, so index_ does not change while
  // `stored` points into it. The lock is held throughout for the same reason.
  std::vector<WindowIndexEntry> built;
  built.reserve(current.size());
  for (const WindowInfo& window : current) {
    ids.insert(window.windowID);
    const WindowIndexEntry* stored = index_.find(window.windowID);
    if (stored == nullptr || denied.contains(window.windowID)) {
      built.push_back(metadataOnlyEntry(window, now));
      continue;
    }
    WindowIndexEntry entry;
    entry.ref = window;
    entry.ocrText = stored->ocrText;
    entry.description = stored->description;
    entry.embeddings = stored->embeddings;
    entry.lastSeen = now;
    // Tabs are passed as empty because this entry has none; the hash must describe the entry as
    // stored, or enrich would compare against the wrong base.
    entry.contentHash = WindowIndex::contentHash(window, entry.ocrText, entry.description, {});
    // These three describe the capture the kept text was read from, so they travel with that text.
    entry.pixelsHash = stored->pixelsHash;
    entry.captureCoverage = stored->captureCoverage;
    entry.readLayout = stored->readLayout;
    built.push_back(std::move(entry));
  }
  index_.upsert(built);
  index_.retain(ids);
}

bool IndexStore::enrich(std::uint32_t windowID, std::int64_t expectedBaseHash, const std::string& description,
                        const WindowEmbeddings& embeddings, std::optional<double> describeMs,
                        const std::optional<AnalysisProvenance>& provenance) {
  std::lock_guard lock(mutex_);
  const WindowIndexEntry* stored = index_.find(windowID);
  // A missing entry is passed as no hash, and the copy below relies on that being refused. Check
  // and write share one lock, so no refresh can slip in between.
  if (!IndexEnrichRule::accept(stored ? std::optional(stored->contentHash) : std::nullopt, expectedBaseHash)) {
    return false;
  }
  WindowIndexEntry entry = *stored;
  entry.description = description;
  entry.embeddings = embeddings;
  // The hash now covers the new description, so a later enrichment must be based on this value.
  entry.contentHash = WindowIndex::contentHash(entry.ref, entry.ocrText, entry.description, entry.tabs);
  // Other stage timings are kept; only describeMs is replaced, and an absent value clears the
  // earlier one.
  StageMetrics metrics = entry.metrics.value_or(StageMetrics{});
  metrics.describeMs = describeMs;
  entry.metrics = metrics;
  entry.provenance = provenance;
  index_.upsert(std::move(entry));
  return true;
}

void CaptureTimes::mark(std::uint32_t windowID, Date at) {
  std::lock_guard lock(mutex_);
  times_[windowID] = at;
}

// With its time gone, the window counts as stale at the next staleIDs, whatever the ttl.
void CaptureTimes::forget(std::uint32_t windowID) {
  std::lock_guard lock(mutex_);
  times_.erase(windowID);
}

std::set<std::uint32_t> CaptureTimes::staleIDs(const std::vector<WindowInfo>& windows, std::chrono::nanoseconds ttl,
                                               Date now) const {
  std::lock_guard lock(mutex_);
  std::set<std::uint32_t> stale;
  for (const auto& window : windows) {
    auto it = times_.find(window.windowID);
    // The limit is inclusive: with a ttl of 5 s, a window marked at 12:00:00 is stale at exactly
    // 12:00:05.
    if (it == times_.end() || now - it->second >= ttl) stale.insert(window.windowID);
  }
  return stale;
}

void CaptureTimes::retain(const std::set<std::uint32_t>& ids) {
  std::lock_guard lock(mutex_);
  std::erase_if(times_, [&](const auto& item) { return !ids.contains(item.first); });
}

void ThumbnailCache::put(std::uint32_t windowID, PNG png) {
  std::lock_guard lock(mutex_);
  byWindow_[windowID] = std::move(png);
}

std::map<std::uint32_t, ThumbnailCache::PNG> ThumbnailCache::snapshot(const std::set<std::uint32_t>& ids) const {
  std::lock_guard lock(mutex_);
  std::map<std::uint32_t, PNG> out;
  for (auto id : ids) {
    if (auto it = byWindow_.find(id); it != byWindow_.end()) out.emplace(id, it->second);
  }
  return out;
}

// Nothing else removes pictures, so without this call those of closed windows would pile up.
void ThumbnailCache::retain(const std::set<std::uint32_t>& ids) {
  std::lock_guard lock(mutex_);
  std::erase_if(byWindow_, [&](const auto& item) { return !ids.contains(item.first); });
}

std::optional<std::vector<std::uint8_t>> WindowThumbnailer::downscalePNG(std::span<const std::uint8_t> png,
                                                                         int maxWidth, const PNGCoding& codec) {
  const auto source = codec.decode(png);
  if (!source) return std::nullopt;
  return downscale(PixelRows::of(*source), maxWidth, codec);
}

std::optional<std::vector<std::uint8_t>> WindowThumbnailer::downscale(const PixelRows& source, int maxWidth,
                                                                      const PNGCoding& codec) {
  if (!source.isWellFormed() || maxWidth <= 0) return std::nullopt;
  // Despite its name, maxWidth bounds the longer side: 1920x1080 at 320 gives 320x180, and a
  // portrait window is limited by its height.
  const int longer = std::max(source.width, source.height);
  if (longer <= maxWidth) return codec.encodePixels(source);
  const double scale = static_cast<double>(maxWidth) / longer;
  RGBAImage out;
  // At least one pixel is kept per side: 4000x3 at 320 would otherwise round to a height of 0.
  out.width = std::max(1, static_cast<int>(std::lround(source.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(source.height * scale)));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * RGBAImage::bytesPerPixel);
  for (int y = 0; y < out.height; ++y) {
    const int y0 = y * source.height / out.height;
    const int y1 = std::max(y0 + 1, (y + 1) * source.height / out.height);
    for (int x = 0; x < out.width; ++x) {
      // Neighbouring spans share their edges, so no source column is skipped or counted twice: 10
      // columns into 3 gives 0-2, 3-5 and 6-9.
      const int x0 = x * source.width / out.width;
      const int x1 = std::max(x0 + 1, (x + 1) * source.width / out.width);
      unsigned long sums[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const auto p = source.rgba(sx, sy);
          for (int c = 0; c < 4; ++c) sums[c] += p[c];
        }
      }
      const unsigned long count = static_cast<unsigned long>((y1 - y0) * (x1 - x0));
      auto* q = &out.pixels[out.offset(x, y)];
      // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives 2, where plain
      // division gives 1.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
    }
  }
  return codec.encode(out);
}

}  // namespace orvane
