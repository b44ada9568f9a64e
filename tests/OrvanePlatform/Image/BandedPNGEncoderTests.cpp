#include "OrvanePlatform/Image/BandedPNGEncoder.h"

#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// Rows of 4-byte pixels with padding at the end of each row; the padding and,
// for bgrx, the fourth byte hold junk an encoder must not write.
struct Frame {
  int width = 0, height = 0;
  std::size_t bytesPerLine = 0;
  PixelOrder order = PixelOrder::bgrx;
  std::vector<std::uint8_t> bytes;

  Frame(int w, int h, PixelOrder o) : width(w), height(h), bytesPerLine(std::size_t(w) * 4 + 12), order(o) {
    bytes.assign(bytesPerLine * std::size_t(h), 0xA5);
    // Text-like content: flat areas with busy strips, so the bands compress
    // differently and runs cross their edges.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) paint(x, y, (y / 7 + x / 13) % 5 == 0 ? std::uint8_t(x * 7 + y * 3) : 0xF0, y % 3);
    }
  }
  void paint(int x, int y, std::uint8_t value, int salt) {
    std::uint8_t* p = bytes.data() + std::size_t(y) * bytesPerLine + std::size_t(x) * 4;
    p[0] = value;
    p[1] = std::uint8_t(value + 40 * salt);
    p[2] = std::uint8_t(255 - value);
    p[3] = order == PixelOrder::bgrx ? std::uint8_t(x ^ y) : std::uint8_t(128 + (x % 100));
  }
  PixelRows rows() const { return {bytes.data(), width, height, bytesPerLine, order}; }
  RGBAImage expected() const { return rows().toRGBA(); }
};

std::optional<RGBAImage> decoded(const std::optional<std::vector<std::uint8_t>>& png) {
  if (!png) return std::nullopt;
  return LibpngImageCodec().decode(*png);
}

TEST(BandedPNGEncoder, WritesEveryPixelOfEitherOrderWithAnyNumberOfWorkers) {
  struct Case {
    int width, height;
    PixelOrder order;
    unsigned workers;
  };
  for (const Case c : {Case{301, 517, PixelOrder::bgrx, 0}, Case{301, 517, PixelOrder::bgrx, 3},
                       Case{1440, 95, PixelOrder::bgrx, 2}, Case{257, 300, PixelOrder::rgba, 3},
                       Case{1, 1, PixelOrder::bgrx, 1}, Case{3, 2000, PixelOrder::rgba, 0},
                       // Rows whose last pixels are written eight, four or one at a time.
                       Case{10, 40, PixelOrder::bgrx, 0}, Case{11, 40, PixelOrder::bgrx, 0},
                       Case{12, 40, PixelOrder::bgrx, 0}, Case{19, 40, PixelOrder::bgrx, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " workers " << c.workers);
    const Frame frame(c.width, c.height, c.order);
    BandedPNGEncoder encoder(c.workers);
    BandedPNGEncoder::Report report;
    const auto png = encoder.encode(frame.rows(), &report);
    ASSERT_TRUE(png);
    EXPECT_EQ(report.bands, (c.height + BandedPNGEncoder::bandRows(c.width, c.order == PixelOrder::bgrx ? 3 : 4) - 1) /
                                BandedPNGEncoder::bandRows(c.width, c.order == PixelOrder::bgrx ? 3 : 4));
    EXPECT_EQ(report.reused, 0);
    EXPECT_EQ(decoded(png), frame.expected());
  }
}

TEST(BandedPNGEncoder, OpaqueRowsAreWrittenAsRGB) {
  const Frame frame(64, 64, PixelOrder::bgrx);
  const auto png = BandedPNGEncoder(0).encode(frame.rows());
  ASSERT_TRUE(png);
  // IHDR's colour type, after the signature, length, type, width, height and depth.
  EXPECT_EQ((*png)[8 + 8 + 9], 2);
}

TEST(BandedPNGEncoder, UnchangedBandsAreTakenFromThePreviousImageAndChangedOnesWrittenAnew) {
  Frame frame(800, 600, PixelOrder::bgrx);
  BandedPNGEncoder encoder(2);
  BandedPNGEncoder::Report first, again, changed, back;
  const auto original = frame.expected();
  ASSERT_EQ(decoded(encoder.encode(frame.rows(), &first)), original);

  // The same pixels: every band comes from the previous image, and the result
  // still decodes.
  EXPECT_EQ(decoded(encoder.encode(frame.rows(), &again)), original);
  EXPECT_EQ(again.reused, again.bands);

  // One pixel in the middle changes: its band alone is written anew. A change
  // in the fourth byte only counts as a change too, which costs a band but
  // never shows stale pixels.
  frame.paint(400, 300, 0x11, 2);
  const auto edited = frame.expected();
  EXPECT_EQ(decoded(encoder.encode(frame.rows(), &changed)), edited);
  EXPECT_EQ(changed.reused, changed.bands - 1);

  // And back: the band written last time is replaced again.
  const Frame fresh(800, 600, PixelOrder::bgrx);
  EXPECT_EQ(decoded(encoder.encode(fresh.rows(), &back)), original);
  EXPECT_EQ(back.reused, back.bands - 1);
}

// A change in any row of a band, its first and last ones included, writes
// that band anew and no other.
TEST(BandedPNGEncoder, AChangeInAnyRowOfABandWritesThatBandAlone) {
  const int width = 500, height = 700;
  const int perBand = BandedPNGEncoder::bandRows(width, 3);
  ASSERT_LT(2 * perBand, height);
  for (const int row : {0, perBand - 1, perBand, 2 * perBand - 1, height - 1}) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    Frame frame(width, height, PixelOrder::bgrx);
    BandedPNGEncoder encoder(2);
    BandedPNGEncoder::Report report;
    ASSERT_TRUE(encoder.encode(frame.rows()));
    frame.paint(width - 1, row, 0x11, 1);
    EXPECT_EQ(decoded(encoder.encode(frame.rows(), &report)), frame.expected());
    EXPECT_EQ(report.reused, report.bands - 1);
  }
}

// Bands the caller says hold what they held at the previous image are taken
// from it without being read or made ready: here their rows changed behind
// the encoder's back and the old pixels still show, which no hash would
// allow. Without a previous image to take them from they are written.
TEST(BandedPNGEncoder, BandsTheCallerKnowsUntouchedAreTakenWithoutBeingRead) {
  const int width = 500, height = 700;
  const int perBand = BandedPNGEncoder::bandRows(width, 3);
  ASSERT_LT(3 * perBand, height);
  for (const unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(testing::Message() << "workers " << workers);
    Frame frame(width, height, PixelOrder::bgrx);
    BandedPNGEncoder encoder(workers);
    const auto original = frame.expected();
    const auto untouchedBand = [&](int top, int end) { return top >= perBand && end <= 2 * perBand; };
    std::atomic<int> prepared{0};
    const auto prepare = [&](int top, int end) {
      if (untouchedBand(top, end)) ADD_FAILURE() << "made ready: " << top;
      prepared += 1;
    };
    const auto allIn = [&] { return height; };
    // No previous image: every band is written.
    BandedPNGEncoder::Report first;
    EXPECT_EQ(decoded(encoder.encode(frame.rows(), allIn, {}, &first, 0, untouchedBand)), original);
    EXPECT_EQ(first.reused, 0);

    // A row in the second band (said untouched) and one in the third (not).
    frame.paint(10, perBand + 3, 0x11, 1);
    frame.paint(10, 2 * perBand + 3, 0x22, 1);
    BandedPNGEncoder::Report report;
    const auto png = encoder.encode(frame.rows(), allIn, prepare, &report, 0, untouchedBand);
    const auto shown = decoded(png);
    ASSERT_TRUE(shown);
    const auto pixel = [&](const RGBAImage& image, int x, int y) {
      return std::vector<std::uint8_t>(image.pixels.begin() + (std::ptrdiff_t(y) * image.width + x) * 4,
                                       image.pixels.begin() + (std::ptrdiff_t(y) * image.width + x) * 4 + 4);
    };
    const auto now = frame.expected();
    EXPECT_EQ(pixel(*shown, 10, perBand + 3), pixel(original, 10, perBand + 3));
    EXPECT_EQ(pixel(*shown, 10, 2 * perBand + 3), pixel(now, 10, 2 * perBand + 3));
    EXPECT_EQ(report.reused, report.bands - 1);
    EXPECT_EQ(prepared.load(), report.bands - 1);
  }
}

// Every row but a band's first is written less the row above, and a band
// kept from the previous image is joined to bands written anew: whatever
// changed, next to whatever was kept, the image decodes to the new pixels.
// Rows are changed whole, with values unlike the row above, so a kept band
// whose first row leaned on a changed row above shows wrong colours there.
TEST(BandedPNGEncoder, ChangedAndKeptBandsSideBySideDecodeToTheNewPixels) {
  enum class Rows { none, lastOfSecondBand, firstOfThirdBand, middleOfEachOddBand, lastRow, all };
  struct Case {
    const char* name;
    int width, height;
    PixelOrder order;
    unsigned workers;
    Rows changed;
  };
  for (const Case c : {
           Case{"nothing", 301, 517, PixelOrder::bgrx, 2, Rows::none},
           Case{"the row above a kept band", 301, 517, PixelOrder::bgrx, 0, Rows::lastOfSecondBand},
           Case{"the row above a kept band, rgba", 257, 601, PixelOrder::rgba, 3, Rows::lastOfSecondBand},
           Case{"the row below a kept band", 301, 517, PixelOrder::bgrx, 3, Rows::firstOfThirdBand},
           Case{"the row below a kept band, rgba", 257, 601, PixelOrder::rgba, 0, Rows::firstOfThirdBand},
           Case{"every other band", 1023, 333, PixelOrder::bgrx, 3, Rows::middleOfEachOddBand},
           Case{"every other band, rgba", 999, 333, PixelOrder::rgba, 2, Rows::middleOfEachOddBand},
           Case{"the last row of an odd height", 7, 4097, PixelOrder::bgrx, 1, Rows::lastRow},
           Case{"every row", 5, 1031, PixelOrder::bgrx, 0, Rows::all},
           Case{"every row, rgba", 3, 1031, PixelOrder::rgba, 3, Rows::all},
           Case{"every row of a single column", 1, 1100, PixelOrder::bgrx, 2, Rows::all},
       }) {
    SCOPED_TRACE(c.name);
    Frame frame(c.width, c.height, c.order);
    const int perBand = BandedPNGEncoder::bandRows(c.width, c.order == PixelOrder::bgrx ? 3 : 4);
    const int bands = (c.height + perBand - 1) / perBand;
    ASSERT_GE(bands, 4);
    BandedPNGEncoder encoder(c.workers);
    ASSERT_EQ(decoded(encoder.encode(frame.rows())), frame.expected());

    std::vector<int> rows;
    switch (c.changed) {
      case Rows::none: break;
      case Rows::lastOfSecondBand: rows = {2 * perBand - 1}; break;
      case Rows::firstOfThirdBand: rows = {2 * perBand}; break;
      case Rows::middleOfEachOddBand:
        for (int band = 1; band < bands; band += 2) rows.push_back(std::min(band * perBand + perBand / 2, c.height - 1));
        break;
      case Rows::lastRow: rows = {c.height - 1}; break;
      case Rows::all:
        for (int y = 0; y < c.height; ++y) rows.push_back(y);
        break;
    }
    std::vector<bool> touched(std::size_t(bands), false);
    for (const int y : rows) {
      for (int x = 0; x < c.width; ++x) frame.paint(x, y, std::uint8_t(0x5A + 31 * x + 17 * y), 2);
      touched[std::size_t(y / perBand)] = true;
    }
    BandedPNGEncoder::Report report;
    EXPECT_EQ(decoded(encoder.encode(frame.rows(), &report)), frame.expected());
    EXPECT_EQ(report.bands, bands);
    EXPECT_EQ(report.reused, int(std::count(touched.begin(), touched.end(), false)));
  }
}

TEST(BandedPNGEncoder, AnotherSizeOrOrderStartsAfresh) {
  BandedPNGEncoder encoder(1);
  BandedPNGEncoder::Report report;
  const Frame wide(640, 480, PixelOrder::bgrx), shorter(640, 470, PixelOrder::bgrx), alpha(640, 480, PixelOrder::rgba);
  ASSERT_TRUE(encoder.encode(wide.rows()));
  EXPECT_EQ(decoded(encoder.encode(shorter.rows(), &report)), shorter.expected());
  EXPECT_EQ(report.reused, 0);
  EXPECT_EQ(decoded(encoder.encode(alpha.rows(), &report)), alpha.expected());
  EXPECT_EQ(report.reused, 0);
  encoder.forget();
  EXPECT_EQ(decoded(encoder.encode(alpha.rows(), &report)), alpha.expected());
  EXPECT_EQ(report.reused, 0);
}

// Noise does not compress: the deflated bands come out larger than their rows
// and must still be written whole.
TEST(BandedPNGEncoder, RowsThatDoNotCompressAreWrittenWhole) {
  std::mt19937 noise(7);
  for (const PixelOrder order : {PixelOrder::bgrx, PixelOrder::rgba}) {
    SCOPED_TRACE(order == PixelOrder::bgrx ? "bgrx" : "rgba");
    Frame frame(700, 400, order);
    for (auto& byte : frame.bytes) byte = std::uint8_t(noise());
    for (const unsigned workers : {0u, 3u}) {
      BandedPNGEncoder encoder(workers);
      const auto png = encoder.encode(frame.rows());
      ASSERT_TRUE(png);
      EXPECT_GT(png->size(), std::size_t(700) * 400 * (order == PixelOrder::bgrx ? 3 : 4));
      EXPECT_EQ(decoded(png), frame.expected());
    }
  }
}

// Rows that come in strips are read only once they are in: each strip is
// written into rows that held junk just before it is said to be in.
TEST(BandedPNGEncoder, RowsThatComeInStripsAreReadOnlyOnceIn) {
  struct Case {
    int stripRows;
    unsigned workers;
  };
  for (const Case c : {Case{1, 3}, Case{37, 3}, Case{120, 2}, Case{600, 3}, Case{50, 0}}) {
    SCOPED_TRACE(testing::Message() << "strips of " << c.stripRows << " rows, workers " << c.workers);
    const Frame frame(640, 600, PixelOrder::bgrx);
    Frame target(640, 600, PixelOrder::bgrx);
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
    int in = 0;
    BandedPNGEncoder encoder(c.workers);
    for (int round = 0; round < 2; ++round) {
      // The second round's strips carry the same pixels: every band is reused.
      in = 0;
      if (round == 1) std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
      BandedPNGEncoder::Report report;
      const auto png = encoder.encode(
          target.rows(),
          [&] {
            const int end = std::min(in + c.stripRows, frame.height);
            std::copy(frame.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine),
                      frame.bytes.begin() + std::ptrdiff_t(std::size_t(end) * frame.bytesPerLine),
                      target.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine));
            in = end;
            return in;
          },
          {}, &report);
      EXPECT_EQ(decoded(png), frame.expected());
      EXPECT_EQ(report.reused, round == 0 ? 0 : report.bands);
    }
  }
}

// Rows made ready on the encoder's threads are made once each, after they
// came in and before they are read: here the rows come in as junk and are
// painted only when made ready.
TEST(BandedPNGEncoder, RowsAreMadeReadyOnceEachBeforeTheyAreRead) {
  for (const unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(testing::Message() << "workers " << workers);
    const Frame frame(640, 600, PixelOrder::bgrx);
    Frame target(640, 600, PixelOrder::bgrx);
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
    std::vector<std::atomic<int>> made(600);
    std::atomic<int> in{0};
    BandedPNGEncoder encoder(workers);
    const auto png = encoder.encode(
        target.rows(), [&] { return in = std::min(in + 90, 600); },
        [&](int top, int end) {
          EXPECT_LE(end, in);
          for (int y = top; y < end; ++y) made[std::size_t(y)] += 1;
          std::copy(frame.bytes.begin() + std::ptrdiff_t(std::size_t(top) * frame.bytesPerLine),
                    frame.bytes.begin() + std::ptrdiff_t(std::size_t(end) * frame.bytesPerLine),
                    target.bytes.begin() + std::ptrdiff_t(std::size_t(top) * frame.bytesPerLine));
        });
    EXPECT_EQ(decoded(png), frame.expected());
    int wrong = 0;
    for (const auto& count : made) wrong += count != 1;
    EXPECT_EQ(wrong, 0);
  }
}

// An encoder whose caller compresses every band itself asks for each band's
// rows when it comes to that band, not all of them first: the first band is
// made ready while most rows are still to come, and never before its own
// rows are in.
TEST(BandedPNGEncoder, ACallerAloneAsksForRowsAsItReachesEachBand) {
  const Frame frame(640, 600, PixelOrder::bgrx);
  const int perBand = BandedPNGEncoder::bandRows(640, 3);
  ASSERT_LT(3 * perBand, 600);
  for (const int stripRows : {perBand, 2 * perBand + 1, 7}) {
    SCOPED_TRACE(testing::Message() << "strips of " << stripRows << " rows");
    Frame target(640, 600, PixelOrder::bgrx);
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
    BandedPNGEncoder encoder(0);
    int in = 0;
    std::vector<int> inAtPrepare;
    const auto png = encoder.encode(
        target.rows(),
        [&] {
          const int end = std::min(in + stripRows, frame.height);
          std::copy(frame.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine),
                    frame.bytes.begin() + std::ptrdiff_t(std::size_t(end) * frame.bytesPerLine),
                    target.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine));
          return in = end;
        },
        [&](int top, int end) {
          EXPECT_GE(in, end) << "band at " << top;
          inAtPrepare.push_back(in);
        });
    EXPECT_EQ(decoded(png), frame.expected());
    ASSERT_FALSE(inAtPrepare.empty());
    EXPECT_LT(inAtPrepare.front(), perBand + stripRows);
    EXPECT_EQ(in, frame.height);
  }
}

// With threads beside it, the bands are compressed as their rows come in,
// by the threads, while the caller lets the next rows in: a caller busy with
// a band of its own would let the rows that came meanwhile wait until it
// ended. No band is taken, by any thread, before its rows are in. Each strip
// is one band and comes well after the one before.
TEST(BandedPNGEncoder, TheThreadsCompressBandsAsTheyComeWhileTheCallerLetsRowsIn) {
  using namespace std::chrono_literals;
  const Frame frame(640, 600, PixelOrder::bgrx);
  const int perBand = BandedPNGEncoder::bandRows(640, 3);
  Frame target(640, 600, PixelOrder::bgrx);
  std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
  BandedPNGEncoder encoder(3);
  std::atomic<int> in{0};
  std::atomic<int> callerBeforeLast{0}, beforeLast{0}, early{0};
  const auto caller = std::this_thread::get_id();
  const auto png = encoder.encode(
      target.rows(),
      [&] {
        std::this_thread::sleep_for(5ms);
        const int from = in, end = std::min(from + perBand, frame.height);
        std::copy(frame.bytes.begin() + std::ptrdiff_t(std::size_t(from) * frame.bytesPerLine),
                  frame.bytes.begin() + std::ptrdiff_t(std::size_t(end) * frame.bytesPerLine),
                  target.bytes.begin() + std::ptrdiff_t(std::size_t(from) * frame.bytesPerLine));
        return in = end;
      },
      [&](int, int end) {
        if (end > in) ++early;
        if (in < frame.height) {
          ++beforeLast;
          if (std::this_thread::get_id() == caller) ++callerBeforeLast;
        }
      });
  EXPECT_EQ(decoded(png), frame.expected());
  EXPECT_EQ(early, 0);
  EXPECT_EQ(callerBeforeLast, 0);
  // Of the bands whose rows came before the last strip, the threads took
  // nearly all before it came: at least half.
  EXPECT_GE(beforeLast, (frame.height / perBand) / 2);
}

// All the threads take part on a machine with half its processors free, two
// on a busier one (never more than there are).
TEST(BandedPNGEncoder, HowManyThreadsTakePartFollowsTheLoad) {
  struct Case {
    int runnable;
    unsigned processors, workers, expected;
  };
  for (const Case c : {Case{0, 8, 7, 7}, Case{1, 8, 7, 7}, Case{4, 8, 7, 7}, Case{5, 8, 7, 2}, Case{18, 8, 7, 2},
                       Case{18, 8, 1, 1}, Case{3, 4, 3, 2}, Case{2, 4, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.runnable << " runnable on " << c.processors << ", " << c.workers
                                    << " workers");
    EXPECT_EQ(BandedPNGEncoder::helpersFor(c.runnable, c.processors, c.workers), c.expected);
  }
}

// Rows that stop coming give no image, and the next one is written whole.
TEST(BandedPNGEncoder, RowsThatStopComingGiveNothing) {
  const Frame frame(640, 600, PixelOrder::bgrx);
  BandedPNGEncoder encoder(3);
  ASSERT_TRUE(encoder.encode(frame.rows()));
  int calls = 0;
  EXPECT_FALSE(encoder.encode(frame.rows(), [&] { return ++calls == 1 ? 200 : -1; }));
  EXPECT_EQ(calls, 2);
  BandedPNGEncoder::Report report;
  EXPECT_EQ(decoded(encoder.encode(frame.rows(), &report)), frame.expected());
  EXPECT_EQ(report.reused, 0);
}

double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The threads wait for rows that come slowly, and the caller for the last
// band, asleep: a frame whose strips take 100 ms to come costs the process
// the compression alone, not a core per thread for as long as it waits.
TEST(BandedPNGEncoder, ThreadsWaitingForRowsSleepUntilTheyComeIn) {
  using namespace std::chrono_literals;
  const Frame frame(640, 600, PixelOrder::bgrx);
  Frame target(640, 600, PixelOrder::bgrx);
  BandedPNGEncoder encoder(7);
  ASSERT_TRUE(encoder.encode(frame.rows()));  // the threads have started and their buffers grown
  for (const int stripRows : {60, 600}) {
    SCOPED_TRACE(testing::Message() << "strips of " << stripRows << " rows");
    std::fill(target.bytes.begin(), target.bytes.end(), std::uint8_t(0x5A));
    int in = 0;
    encoder.forget();
    const double before = processCPUSeconds();
    const auto started = std::chrono::steady_clock::now();
    const auto png = encoder.encode(target.rows(), [&] {
      std::this_thread::sleep_for(100ms * stripRows / frame.height);
      const int end = std::min(in + stripRows, frame.height);
      std::copy(frame.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine),
                frame.bytes.begin() + std::ptrdiff_t(std::size_t(end) * frame.bytesPerLine),
                target.bytes.begin() + std::ptrdiff_t(std::size_t(in) * frame.bytesPerLine));
      return in = end;
    });
    const double spent = processCPUSeconds() - before;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(decoded(png), frame.expected());
    // Compressing this frame takes a few milliseconds of one core.
    EXPECT_LT(spent, 0.025);
  }
}

// Work run on the threads between images, and images back to back, are each
// done whole: no item is left out or run twice.
TEST(BandedPNGEncoder, WorkBetweenImagesRunsEveryItemOnce) {
  Frame frame(900, 600, PixelOrder::bgrx);
  BandedPNGEncoder encoder(3);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::atomic<int>> seen(64);
    encoder.runParallel(int(seen.size()), [&](int i) { seen[std::size_t(i)] += 1; });
    int wrong = 0;
    for (const auto& count : seen) wrong += count != 1;
    EXPECT_EQ(wrong, 0);
    frame.paint(7, 7, std::uint8_t(round), 1);  // a band to write anew each time
    BandedPNGEncoder::Report report;
    EXPECT_EQ(decoded(encoder.encode(frame.rows(), &report)), frame.expected());
    EXPECT_LT(report.reused, report.bands);
  }
}

TEST(BandedPNGEncoder, MalformedRowsGiveNothing) {
  BandedPNGEncoder encoder(0);
  std::vector<std::uint8_t> bytes(64);
  EXPECT_FALSE(encoder.encode(PixelRows{nullptr, 4, 4, 16, PixelOrder::bgrx}));
  EXPECT_FALSE(encoder.encode(PixelRows{bytes.data(), 0, 4, 16, PixelOrder::bgrx}));
  EXPECT_FALSE(encoder.encode(PixelRows{bytes.data(), 4, 4, 12, PixelOrder::bgrx}));
}

}  // namespace
}  // namespace orvane
