#include <gtest/gtest.h>

#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvaneSearch/WindowSearchStores.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"

namespace orvane {
namespace {

using namespace orvane::test;

TEST(WindowThumbnailer, DownscalesTheLongerSide) {
  const LibpngImageCodec codec;
  RGBAImage image;
  image.width = 1280;
  image.height = 800;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      auto* p = &image.pixels[image.offset(x, y)];
      p[0] = x < 640 ? 255 : 0;  // red left half, blue right half
      p[2] = x < 640 ? 0 : 255;
      p[3] = 255;
    }
  }
  const auto png = codec.encode(image);
  ASSERT_TRUE(png.has_value());
  const auto thumbnail = WindowThumbnailer::downscalePNG(*png, 320, codec);
  ASSERT_TRUE(thumbnail.has_value());
  const auto decoded = codec.decode(*thumbnail);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 200);
  EXPECT_EQ(decoded->pixels[decoded->offset(10, 10)], 255);
  EXPECT_EQ(decoded->pixels[decoded->offset(300, 10) + 2], 255);

  const std::vector<std::uint8_t> notAnImage = {'n', 'o', 'p', 'e'};
  EXPECT_FALSE(WindowThumbnailer::downscalePNG(notAnImage, 320, codec).has_value());

  // The same picture as a display server's padded rows (B, G, R, unused)
  // gives the same thumbnail, scaled down or (already small) as it is.
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4 + 16;
  std::vector<std::uint8_t> server(stride * image.height, 0x5A);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p = &image.pixels[image.offset(x, y)];
      auto* q = &server[y * stride + x * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  }
  const PixelRows rows{server.data(), image.width, image.height, stride, PixelOrder::bgrx};
  EXPECT_EQ(WindowThumbnailer::downscale(rows, 320, codec), thumbnail);
  EXPECT_EQ(codec.decode(*WindowThumbnailer::downscale(rows, 2000, codec)), image);
  EXPECT_FALSE(WindowThumbnailer::downscale(PixelRows{}, 320, codec).has_value());
}

TEST(WindowSearchStores, CaptureTimesExpireAtTheirAge) {
  CaptureTimes times;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  times.mark(1, now - std::chrono::seconds(5));
  times.mark(2, now - std::chrono::milliseconds(4999));
  const auto stale = times.staleIDs({window(1, "a", "t"), window(2, "b", "t"), window(3, "c", "t")},
                                    std::chrono::seconds(5), now);
  EXPECT_EQ(stale, (std::set<std::uint32_t>{1, 3}));
}

TEST(WindowSearchStores, EnrichAppliesOnlyToTheUnchangedEntry) {
  IndexStore store;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  WindowIndexEntry base = IndexStore::metadataOnlyEntry(window(1, "Editor", "draft"), now);
  store.apply({base}, {base.ref});
  EXPECT_FALSE(store.enrich(1, base.contentHash + 1, "text", {}, 5.0, std::nullopt));
  EXPECT_FALSE(store.enrich(2, base.contentHash, "text", {}, 5.0, std::nullopt));
  EXPECT_TRUE(store.enrich(1, base.contentHash, "an editor", {}, 5.0, std::nullopt));
  const auto entry = store.entry(1);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->description, std::optional<std::string>("an editor"));
  ASSERT_TRUE(entry->metrics.has_value());
  EXPECT_EQ(entry->metrics->describeMs, 5.0);
  EXPECT_EQ(entry->metrics->captureMs, std::nullopt);
  EXPECT_EQ(entry->contentHash, WindowIndex::contentHash(entry->ref, "", std::string("an editor"), {}));
}

TEST(WindowSearchStores, MetadataSyncKeepsTextButDropsTabsAndAnalysis) {
  IndexStore store;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  WindowIndexEntry e = IndexStore::metadataOnlyEntry(window(1, "Editor", "draft"), now);
  e.ocrText = "hello";
  e.tabs = {TabInfo{1, 0, "t", true}};
  e.metrics = StageMetrics{1.0, 2.0, std::nullopt, 3.0};
  e.provenance = AnalysisProvenance{"OCR only", std::nullopt, "x", "y", 3};
  store.apply({e}, {e.ref});
  store.syncMetadataOnly({window(1, "Editor", "renamed"), window(2, "XTerm", "bash")}, {},
                         now + std::chrono::seconds(1));
  const auto synced = store.entry(1);
  ASSERT_TRUE(synced.has_value());
  EXPECT_EQ(synced->ocrText, "hello");
  EXPECT_TRUE(synced->tabs.empty());
  EXPECT_EQ(synced->metrics, std::nullopt);
  EXPECT_EQ(synced->provenance, std::nullopt);
  EXPECT_EQ(synced->lastSeen, now + std::chrono::seconds(1));
  EXPECT_TRUE(store.entry(2).has_value());
  store.syncMetadataOnly({}, {}, now);
  EXPECT_TRUE(store.snapshotEntries().empty());
}

}  // namespace
}  // namespace orvane
