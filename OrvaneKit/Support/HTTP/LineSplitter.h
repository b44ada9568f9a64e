#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Cuts a byte stream into lines at LF, CR and CR LF as the bytes arrive; a CR
// LF pair split across two chunks still ends one line. Lines come without
// their terminator; empty lines are delivered too. Only the unfinished line is
// kept between chunks.
class LineSplitter {
public:
  // Calls `onLine(std::string&&)` for each line `chunk` completes, in order.
  // Stops and returns false as soon as `onLine` returns false.
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& onLine) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      if (afterCR_) {
        afterCR_ = false;
        // The LF of a CR LF pair ends nothing new.
        if (c == '\n') {
          start = i + 1;
          continue;
        }
      }
      if (c != '\n' && c != '\r') continue;
      partial_.append(chunk.substr(start, i - start));
      start = i + 1;
      afterCR_ = c == '\r';
      std::string line;
      line.swap(partial_);
      if (!onLine(std::move(line))) return false;
    }
    partial_.append(chunk.substr(start));
    return true;
  }

  // The text after the last terminator once the stream has ended, when there is any.
  std::optional<std::string> finish() {
    afterCR_ = false;
    if (partial_.empty()) return std::nullopt;
    std::string line;
    line.swap(partial_);
    return line;
  }

private:
  std::string partial_;
  bool afterCR_ = false;
};

}  // namespace orvane
