#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Image/CapturedImage.h"
#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/WindowSearch/TextRecognizing.h"

namespace orvane {

// How a window's text lay in the capture it was read from: a hash of each
// pixel row of the part that was read, and the rows each line of the text
// stands on. A later capture of the same size is compared with it row by
// row, and only the lines its changed rows touch are read again.
struct ReadLayout {
  CapturedImage::Region region;  // the part read, in image pixels
  PixelOrder order = PixelOrder::rgba;
  std::vector<std::uint64_t> rowHashes;  // one per row of `region`, top first
  std::vector<RowSpan> lineRows;         // one per line of the text, in its order
  bool operator==(const ReadLayout&) const = default;
};

namespace LineReading {

// Past this share of the read rows, a redrawn window is read again whole:
// one pass over it costs less than many bands.
inline constexpr double wholeReadShare = 0.5;

// The part of the image a recogniser reads: the content region, clipped to
// the image, or the whole image.
CapturedImage::Region readRegion(const PixelRows& image, const std::optional<CapturedImage::Region>& content);

// A hash of each row of `region`, over its columns only.
std::vector<std::uint64_t> rowHashes(const PixelRows& image, const CapturedImage::Region& region);

// The bands of rows to read again in a new capture, top first: each run of
// changed rows, widened to the whole lines it touches, merged where they
// meet. Empty: no row changed. None: the capture is read whole (its size,
// part or pixel order differs, or most of it changed).
std::optional<std::vector<RowSpan>> bandsToRead(const ReadLayout& before, const CapturedImage::Region& region,
                                                PixelOrder order, const std::vector<std::uint64_t>& rowsNow);

// The lines after reading the bands again: every earlier line outside the
// bands kept in its order, and in place of those inside a band the lines
// read from it (`read[i]` for `bands[i]`).
std::vector<RecognizedLine> splice(const std::vector<RecognizedLine>& before, const std::vector<RowSpan>& bands,
                                   const std::vector<std::vector<RecognizedLine>>& read);

}  // namespace LineReading
}  // namespace orvane
