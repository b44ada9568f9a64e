#include "OrvaneKit/WindowSearch/LineReading.h"

#include <algorithm>

#include <xxhash.h>

namespace orvane::LineReading {

CapturedImage::Region readRegion(const PixelRows& image, const std::optional<CapturedImage::Region>& content) {
  if (!content) return {0, 0, image.width, image.height};
  const int x = std::clamp(content->x, 0, image.width);
  const int y = std::clamp(content->y, 0, image.height);
  return {x, y, std::max(0, std::min(content->width, image.width - x)),
          std::max(0, std::min(content->height, image.height - y))};
}

std::vector<std::uint64_t> rowHashes(const PixelRows& image, const CapturedImage::Region& region) {
  std::vector<std::uint64_t> hashes;
  if (!image.isWellFormed() || region.width <= 0 || region.height <= 0) return hashes;
  hashes.reserve(static_cast<std::size_t>(region.height));
  const std::size_t bytes = static_cast<std::size_t>(region.width) * 4;
  for (int y = region.y; y < region.y + region.height; ++y) {
    hashes.push_back(XXH3_64bits(image.row(y) + static_cast<std::size_t>(region.x) * 4, bytes));
  }
  return hashes;
}

std::optional<std::vector<RowSpan>> bandsToRead(const ReadLayout& before, const CapturedImage::Region& region,
                                                PixelOrder order, const std::vector<std::uint64_t>& rowsNow) {
  if (!(before.region == region) || before.order != order || before.rowHashes.size() != rowsNow.size() ||
      rowsNow.empty()) {
    return std::nullopt;
  }
  // Runs of changed rows, in image rows.
  std::vector<RowSpan> bands;
  for (std::size_t i = 0; i < rowsNow.size(); ++i) {
    if (rowsNow[i] == before.rowHashes[i]) continue;
    const int y = region.y + static_cast<int>(i);
    if (!bands.empty() && bands.back().bottom == y) {
      bands.back().bottom = y + 1;
    } else {
      bands.push_back({y, y + 1});
    }
  }
  if (bands.empty()) return bands;
  // Widened to the lines they touch; a widened band may reach another line,
  // or the next band, so this runs until nothing grows.
  for (bool grew = true; grew;) {
    grew = false;
    for (RowSpan& band : bands) {
      for (const RowSpan& line : before.lineRows) {
        if (!line.meets(band)) continue;
        const RowSpan wider{std::min(band.top, line.top), std::max(band.bottom, line.bottom)};
        if (!(wider == band)) {
          band = wider;
          grew = true;
        }
      }
    }
    std::sort(bands.begin(), bands.end(), [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
    std::vector<RowSpan> merged;
    for (const RowSpan& band : bands) {
      if (!merged.empty() && band.top <= merged.back().bottom) {
        merged.back().bottom = std::max(merged.back().bottom, band.bottom);
      } else {
        merged.push_back(band);
      }
    }
    if (merged.size() != bands.size()) grew = true;
    bands = std::move(merged);
  }
  int rows = 0;
  for (const RowSpan& band : bands) rows += band.bottom - band.top;
  if (rows > wholeReadShare * region.height) return std::nullopt;
  return bands;
}

std::vector<RecognizedLine> splice(const std::vector<RecognizedLine>& before, const std::vector<RowSpan>& bands,
                                   const std::vector<std::vector<RecognizedLine>>& read) {
  std::vector<RecognizedLine> out;
  std::vector<bool> placed(bands.size(), false);
  const auto place = [&](std::size_t band) {
    if (placed[band]) return;
    placed[band] = true;
    if (band < read.size()) out.insert(out.end(), read[band].begin(), read[band].end());
  };
  for (const RecognizedLine& line : before) {
    bool inBand = false;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      if (line.rows.meets(bands[b])) {
        place(b);
        inBand = true;
      }
    }
    if (inBand) continue;
    // A band above this line that held no earlier line (text where there
    // was none) goes before it.
    for (std::size_t b = 0; b < bands.size(); ++b) {
      if (bands[b].bottom <= line.rows.top) place(b);
    }
    out.push_back(line);
  }
  for (std::size_t b = 0; b < bands.size(); ++b) place(b);
  return out;
}

}  // namespace orvane::LineReading
