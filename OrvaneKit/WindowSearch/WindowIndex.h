#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Desktop/TabInfo.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/WindowSearch/WindowIndexEntry.h"

namespace orvane {

// The in-memory table of what window search knows about the open windows, one
// entry per window id. A plain value without locking: its owner serialises
// access. Never stored: the content hash is keyed afresh in every process run.
class WindowIndex {
public:
  // What a freshly listed set of windows means for the index.
  struct Diff {
    std::vector<WindowInfo> newWindows;  // listed, no entry
    std::vector<WindowInfo> changed;     // listed, the entry no longer matches
    std::vector<WindowInfo> unchanged;   // listed, the entry still matches
    std::vector<std::uint32_t> removed;  // an entry, not listed

    bool operator==(const Diff&) const = default;
  };

  WindowIndex() = default;
  // Stores each entry under its id in order, so a later entry replaces an earlier one.
  explicit WindowIndex(const std::vector<WindowIndexEntry>& entries);

  std::size_t count() const { return entriesByID_.size(); }
  bool isEmpty() const { return entriesByID_.empty(); }
  // Every entry by window id ascending.
  std::vector<WindowIndexEntry> entries() const;
  std::optional<WindowIndexEntry> entry(std::uint32_t windowID) const;
  const WindowIndexEntry* find(std::uint32_t windowID) const;

  void upsert(WindowIndexEntry entry);
  void upsert(const std::vector<WindowIndexEntry>& entries);
  // Removes the listed ids that have an entry.
  void evict(const std::vector<std::uint32_t>& windowIDs);
  // Keeps exactly the entries whose id is in the set.
  void retain(const std::set<std::uint32_t>& windowIDs);

  // Classifies the listed windows, each list in ascending id order; a window
  // listed twice is classified twice. Does not change the index.
  Diff diff(const std::vector<WindowInfo>& windows) const;
  // Ids with an entry that are not listed, ascending.
  std::vector<std::uint32_t> staleIDs(const std::vector<WindowInfo>& windows) const;

  // A keyed 64-bit hash of what a window shows: app name, title (absent as
  // empty), the frame as stored, the text, the description (absent as empty)
  // and the tab count, indices and titles. Ids, pid, bundle id, visibility and
  // tab selection are not part of it.
  static std::int64_t contentHash(const WindowInfo& ref, std::string_view ocrText,
                                  const std::optional<std::string>& description, const std::vector<TabInfo>& tabs);
  // The hash of the window with no text, description or tabs.
  static std::int64_t identityHash(const WindowInfo& ref);
  // A keyed 64-bit hash of a captured picture: its size, its byte order and
  // the bytes of each row (the padding past a row left out). Two captures
  // with the same hash show the same pixels, so what was read from one holds
  // for the other. Comparable only within one process run.
  static std::int64_t pixelsHash(const PixelRows& image);

  bool operator==(const WindowIndex&) const = default;

private:
  static bool entryMatches(const WindowIndexEntry& entry, const WindowInfo& ref);

  std::map<std::uint32_t, WindowIndexEntry> entriesByID_;
};

}  // namespace orvane
