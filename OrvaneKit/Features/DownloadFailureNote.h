#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Why the last model download on this thread failed, as one line for the
// user ("HTTP 404 from <url>", "the model hub could not be reached (no
// network?)"). The downloaders of model files write it where they fail; the
// download session that ran the preparation on this thread reads it, since a
// preparation only answers whether the model is ready.
struct DownloadFailureNote {
  DownloadFailureNote() = delete;

  static void set(std::string reason);
  // The reason, emptied; empty when none was set since the last clear().
  static std::string take();
  // The reason, kept; empty when none was set since the last clear().
  static const std::string& peek();
  static void clear();

  // The reasons of a download that has no room: before it starts, "not
  // enough disk space: needs 3.8 GB, 64.0 KB free"; when the disk fills up
  // while it runs, "not enough disk space in <folder>".
  static std::string notEnoughSpace(std::int64_t needed, std::int64_t available);
  static std::string diskFilledUp(const std::filesystem::path& folder);
  // Whether `reason` is one of those two.
  static bool isDiskFull(std::string_view reason);
};

}  // namespace orvane
