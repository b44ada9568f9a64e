#pragma once

#include <string>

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
  static void clear();
};

}  // namespace orvane
