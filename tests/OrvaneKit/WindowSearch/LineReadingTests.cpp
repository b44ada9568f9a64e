/*
 * Checks how a new capture of a window is read only where it changed. bandsToRead compares row
 * hashes with those of the last layout and gives the row bands to read again, or no value when the
 * whole capture must be read. splice then puts the lines read from those bands into the old list,
 * in order from top to bottom.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneKit/WindowSearch/LineReading.h"

namespace orvane {
namespace {

// A layout of 100 rows read whole, with lines on rows 10k+2 … 10k+7 for
// k = 0 … 5, and row hashes that name each row.
ReadLayout sixLines() {
  ReadLayout layout;
  layout.region = {0, 0, 40, 100};
  for (int y = 0; y < 100; ++y) layout.rowHashes.push_back(static_cast<std::uint64_t>(y));
  // Spans are half open: {2, 8} covers rows 2 to 7, which leaves rows 8 to 11 as a gap before the
  // next line.
  for (int k = 0; k < 6; ++k) layout.lineRows.push_back({10 * k + 2, 10 * k + 8});
  return layout;
}

std::vector<std::uint64_t> changedRows(const ReadLayout& layout, std::vector<int> rows) {
  std::vector<std::uint64_t> hashes = layout.rowHashes;
  // The hashes run from 0 to 99, so adding 1000 cannot give a value that another row has.
  for (int y : rows) hashes[static_cast<std::size_t>(y)] += 1000;
  return hashes;
}

TEST(LineReading, ChangedRowsWidenToTheWholeLinesTheyTouch) {
  const ReadLayout before = sixLines();
  struct Case {
    const char* what;
    std::vector<int> changed;
    std::vector<RowSpan> bands;
  };
  // In the fifth row, 17 is the last row of {12, 18} and 22 the first of {22, 28}; the changed gap
  // between them joins both into {12, 28}.
  const Case cases[] = {
      {"nothing changed", {}, {}},
      {"one row of a line: the line", {24}, {{22, 28}}},
      {"a line's first and last rows: one band", {32, 37}, {{32, 38}}},
      {"two lines apart: two bands", {14, 45}, {{12, 18}, {42, 48}}},
      {"rows between two lines reach both: one band", {17, 18, 19, 20, 21, 22}, {{12, 28}}},
      {"rows where no line was: those rows", {80, 81, 82}, {{80, 83}}},
  };
  for (const Case& c : cases) {
    const auto bands = LineReading::bandsToRead(before, before.region, before.order, changedRows(before, c.changed));
    // "Nothing changed" is a value with no bands in it, which is not the same as no value.
    ASSERT_TRUE(bands) << c.what;
    EXPECT_EQ(*bands, c.bands) << c.what;
  }
}

TEST(LineReading, ACaptureThatCannotBeComparedIsReadWhole) {
  const ReadLayout before = sixLines();
  std::vector<int> most;
  for (int y = 0; y < 60; ++y) most.push_back(y);
  EXPECT_FALSE(LineReading::bandsToRead(before, before.region, before.order, changedRows(before, most)))
      << "most rows changed";
  // The hashes are cut to 90 to agree with the new height.
  EXPECT_FALSE(LineReading::bandsToRead(before, {0, 0, 40, 90}, before.order,
                                        std::vector<std::uint64_t>(before.rowHashes.begin(), before.rowHashes.end() - 10)))
      << "another size";
  EXPECT_FALSE(LineReading::bandsToRead(before, {0, 10, 40, 100}, before.order, before.rowHashes)) << "another part";
  EXPECT_FALSE(LineReading::bandsToRead(before, before.region, PixelOrder::bgrx, before.rowHashes)) << "another order";
}

TEST(LineReading, SplicedLinesTakeTheirBandsPlaces) {
  std::vector<RecognizedLine> before;
  for (int k = 0; k < 6; ++k) before.push_back({"line " + std::to_string(k), {10 * k + 2, 10 * k + 8}});
  const std::vector<RowSpan> bands = {{12, 28}, {80, 88}};
  const std::vector<std::vector<RecognizedLine>> read = {
      {{"line one, edited", {12, 18}}},  // line 2 went away
      {{"a new last line", {82, 88}}},
  };
  std::vector<std::string> texts;
  for (const RecognizedLine& line : LineReading::splice(before, bands, read)) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"line 0", "line one, edited", "line 3", "line 4", "line 5",
                                             "a new last line"}));
}

}  // namespace
}  // namespace orvane
