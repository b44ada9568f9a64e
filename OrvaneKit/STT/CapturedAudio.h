#pragma once

#include <filesystem>

namespace orvane {

// A finished recording handed from the capture to whoever transcribes it. The
// file then belongs to the receiver: transcribers only read it, and the
// receiver deletes it when its dictation ends.
struct CapturedAudio {
  std::filesystem::path fileURL;  // the temporary WAV file the capture wrote
  double duration = 0;            // s: recorded frames divided by the input rate

  bool operator==(const CapturedAudio&) const = default;
};

}  // namespace orvane
