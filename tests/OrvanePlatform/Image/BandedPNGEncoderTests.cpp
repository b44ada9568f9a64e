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
                       Case{1, 1, PixelOrder::bgrx, 1}, Case{3, 2000, PixelOrder::rgba, 0}}) {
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

// The threads woken for an image that is coming may meet it while they spin,
// after they went back to sleep, or between the runs of work done on the
// image first; each way the image is written whole.
TEST(BandedPNGEncoder, ImagesExpectedEarlyAreWrittenHoweverLateTheyCome) {
  using namespace std::chrono_literals;
  Frame frame(900, 600, PixelOrder::bgrx);
  BandedPNGEncoder encoder(3);
  struct Case {
    const char* name;
    std::chrono::microseconds wait, delay;
    bool workFirst;
  };
  for (const Case c : {Case{"at once", 5000us, 0us, false}, Case{"while spinning", 5000us, 1000us, false},
                       Case{"after the wait", 1000us, 20000us, false}, Case{"after other work", 5000us, 500us, true},
                       Case{"not expected", 0us, 0us, false}}) {
    SCOPED_TRACE(c.name);
    frame.paint(7, 7, std::uint8_t(c.wait.count() + c.delay.count()), 1);  // a band to write anew each time
    if (c.wait > 0us) encoder.expectImage(c.wait);
    std::this_thread::sleep_for(c.delay);
    if (c.workFirst) {
      std::vector<int> seen(64, 0);
      encoder.runParallel(64, [&](int i) { seen[std::size_t(i)] += 1; });
      EXPECT_EQ(seen, std::vector<int>(64, 1));
    }
    BandedPNGEncoder::Report report;
    EXPECT_EQ(decoded(encoder.encode(frame.rows(), &report)), frame.expected());
    EXPECT_LT(report.reused, report.bands);
  }
}

// Threads woken for an image that never comes go back to sleep after the
// longest wait: an asked-for wait beyond it is cut down to it.
TEST(BandedPNGEncoder, ThreadsWokenForNoImageSleepAgainAfterTheLongestWait) {
  using namespace std::chrono_literals;
  const unsigned workers = 3;
  BandedPNGEncoder encoder(workers);
  const double before = processCPUSeconds();
  encoder.expectImage(10s);
  std::this_thread::sleep_for(300ms);
  const double spent = processCPUSeconds() - before;
  // Spinning for the whole 300 ms would take about 0.9 s of the processors.
  EXPECT_LT(spent, workers * std::chrono::duration<double>(BandedPNGEncoder::longestWait).count() + 0.05);
  const double asleep = processCPUSeconds();
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(processCPUSeconds() - asleep, 0.01);
}

// An encoder destroyed while its threads spin for an image stops them at
// once instead of waiting out the spin.
TEST(BandedPNGEncoder, DestroyingTheEncoderStopsThreadsThatWaitForAnImage) {
  const unsigned workers = 3;
  const int rounds = 20;
  const double before = processCPUSeconds();
  for (int i = 0; i < rounds; ++i) {
    BandedPNGEncoder encoder(workers);
    encoder.expectImage(BandedPNGEncoder::longestWait);
  }
  const double spinAll = rounds * workers * std::chrono::duration<double>(BandedPNGEncoder::longestWait).count();
  EXPECT_LT(processCPUSeconds() - before, spinAll / 3);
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
