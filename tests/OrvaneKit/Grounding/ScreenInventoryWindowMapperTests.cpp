#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

const Rect desktop{0, 0, 1000, 800};

WindowInfo window(std::uint32_t id, Rect frame, std::int32_t pid = 0, std::optional<std::string> bundle = std::nullopt) {
  WindowInfo info;
  info.windowID = id;
  info.pid = pid == 0 ? static_cast<std::int32_t>(100 + id) : pid;
  info.bundleID = bundle ? bundle : std::optional<std::string>("app." + std::to_string(id));
  info.appName = "App" + std::to_string(id);
  info.title = "Title " + std::to_string(id);
  info.frame = frame;
  info.isOnScreen = true;
  return info;
}

std::vector<std::uint32_t> mappedIDs(const std::vector<WindowInfo>& windows, Rect bounds = desktop,
                                     std::set<std::int32_t> excluded = {}, std::set<std::string> denylist = {}) {
  const auto items = ScreenInventoryWindowMapper::items(windows, bounds, excluded, denylist);
  std::vector<std::uint32_t> ids;
  for (const auto& item : items) {
    // Labels carry the window number through "Title <n>".
    const auto at = item.label.rfind(' ');
    ids.push_back(static_cast<std::uint32_t>(std::stoul(item.label.substr(at + 1))));
  }
  return ids;
}

TEST(ScreenInventoryWindowMapper, Filters) {
  auto minimised = window(1, {0, 0, 100, 100});
  minimised.isMinimized = true;
  auto hidden = window(2, {200, 0, 100, 100});
  hidden.isOnScreen = false;
  auto own = window(3, {400, 0, 100, 100}, 42);
  auto secret = window(4, {600, 0, 100, 100}, 0, "com.secret.vault");
  auto unbundled = window(5, {0, 200, 100, 100});
  unbundled.bundleID.reset();
  const std::vector<WindowInfo> windows = {minimised, hidden, own, secret, unbundled,
                                           window(6, {200, 200, 39, 300}), window(7, {300, 200, 300, 29}),
                                           window(8, {700, 200, 40, 30}), window(9, {2000, 0, 100, 100}),
                                           window(10, {1000, 0, 100, 100})};
  // 9 lies outside; 10 only touches the right edge and has no visible area.
  EXPECT_EQ(mappedIDs(windows, desktop, {42}, {"com.secret.vault", "app.5"}), (std::vector<std::uint32_t>{5, 8}));
  EXPECT_TRUE(mappedIDs(windows, {0, 0, 0, 800}).empty());
  EXPECT_TRUE(mappedIDs(windows, {0, 0, 1000, -5}).empty());
  // Denylist entries match exactly.
  EXPECT_EQ(mappedIDs({secret}, desktop, {}, {"COM.SECRET.VAULT"}), (std::vector<std::uint32_t>{4}));
}

TEST(ScreenInventoryWindowMapper, Duplicates) {
  // 100 × 100 against 100 × 99 at the same origin: IoU 0.99; shifted by 1.5 of
  // 100: IoU 98.5 / 101.5 ≈ 0.97.
  const Rect front{100, 100, 100, 100};
  const Rect iou099{100, 100, 100, 99};
  const Rect iou097{101.5, 100, 100, 100};
  EXPECT_EQ(mappedIDs({window(1, front, 7), window(2, iou099, 7)}), (std::vector<std::uint32_t>{1}));
  // Same bundle, other process: still one application.
  EXPECT_EQ(mappedIDs({window(1, front, 7, "same"), window(2, iou099, 8, "same")}), (std::vector<std::uint32_t>{1}));
  // Two absent bundle ids count as equal.
  auto a = window(1, front, 7);
  auto b = window(2, iou099, 8);
  a.bundleID.reset();
  b.bundleID.reset();
  EXPECT_EQ(mappedIDs({a, b}), (std::vector<std::uint32_t>{1}));
  // At 0.97 it is no duplicate; behind the first it shows only a 1.5-point strip, under 8 %.
  EXPECT_EQ(mappedIDs({window(1, front, 7), window(2, iou097, 7)}), (std::vector<std::uint32_t>{1}));
  // With a wider sliver left uncovered it stays.
  EXPECT_EQ(mappedIDs({window(1, front, 7), window(2, {109, 100, 100, 100}, 7)}), (std::vector<std::uint32_t>{1, 2}));
  // Different applications on one frame: not duplicates, but the one behind is hidden.
  EXPECT_EQ(mappedIDs({window(1, front), window(2, front)}), (std::vector<std::uint32_t>{1}));
}

TEST(ScreenInventoryWindowMapper, Occlusion) {
  const Rect big{0, 0, 500, 500};
  // Entirely behind a larger window.
  EXPECT_EQ(mappedIDs({window(1, big), window(2, {100, 100, 100, 100})}), (std::vector<std::uint32_t>{1}));
  // Exactly 8 % uncovered (an 8-point strip of 100) is kept, less is dropped.
  EXPECT_EQ(mappedIDs({window(1, big), window(2, {408, 100, 100, 100})}), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(mappedIDs({window(1, big), window(2, {407, 100, 100, 100})}), (std::vector<std::uint32_t>{1}));
  // A hidden window still hides what is behind it: 2 shows 5 % and is dropped,
  // and 3 would show 4 of its 42 points (9.5 %) were 2 not counted.
  EXPECT_EQ(mappedIDs({window(1, {0, 0, 100, 100}), window(2, {5, 0, 100, 100}), window(3, {62, 0, 42, 100})}),
            (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(mappedIDs({window(1, {0, 0, 100, 100}), window(3, {62, 0, 42, 100})}), (std::vector<std::uint32_t>{1, 3}));
  // Covered by two windows together though by neither alone.
  EXPECT_EQ(mappedIDs({window(1, {0, 0, 150, 500}), window(2, {150, 0, 150, 500}), window(3, {100, 100, 100, 100})}),
            (std::vector<std::uint32_t>{1, 2}));
}

TEST(ScreenInventoryWindowMapper, ClippedToTheCoveredArea) {
  const Rect bounds{100, 50, 1000, 800};
  auto half = window(1, {-400, 100, 1000, 200});
  const auto items = ScreenInventoryWindowMapper::items(std::vector{half}, bounds, {}, {});
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  EXPECT_EQ(item.id, "window-1");
  EXPECT_EQ(item.desktopBox, Rect(100, 100, 500, 200));
  EXPECT_EQ(item.desktopPoint, (Point{350, 200}));
  EXPECT_EQ(item.boxPixels, Rect(0, 50, 500, 200));
  EXPECT_EQ(item.boxNorm1000, Rect(0, 62.5, 500, 250));
  EXPECT_EQ(item.sourceTaskID, "windows");
  EXPECT_FALSE(item.previewImageData);
  EXPECT_EQ(item.label, "Window: App1 - Title 1");

  // Judged on the clipped part: the window behind shows 10 % of its clipped
  // part but only 5 % of its whole frame, and stays. Order uses whole frames.
  EXPECT_EQ(mappedIDs({window(1, {100, 0, 1000, 800}), window(2, {0, 0, 2000, 800})}),
            (std::vector<std::uint32_t>{2, 1}));
}

TEST(ScreenInventoryWindowMapper, OrderByRowsThenColumnsThenNumber) {
  const std::vector<WindowInfo> windows = {
      window(5, {600, 300, 100, 100}), window(4, {10, 300.8, 100, 100}), window(3, {700, 100.5, 100, 100}),
      window(2, {200, 100, 100, 100}), window(9, {400, 0, 40, 30}),      window(7, {400.5, 0.4, 300, 50})};
  // Rows: tops 0 / 0.4, then 100 / 100.5, then 300 / 300.8. In the first row
  // the left edges are within a point, so the window number decides.
  EXPECT_EQ(mappedIDs(windows, {0, 0, 2000, 2000}), (std::vector<std::uint32_t>{7, 9, 2, 3, 4, 5}));

  // Ids follow the sorted order whatever the input order (of windows that do
  // not overlap, so that the order does not change which are hidden).
  std::vector<WindowInfo> shuffled(windows.begin(), windows.begin() + 4);
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const auto items = ScreenInventoryWindowMapper::items(shuffled, {0, 0, 2000, 2000}, {}, {});
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].label, "Window: App2 - Title 2");
    EXPECT_EQ(items[3].label, "Window: App5 - Title 5");
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, "window-" + std::to_string(i + 1));
  }
}

TEST(ScreenInventoryWindowMapper, ToleranceChainsSortWithoutFault) {
  // Tops 0, 0.8 and 1.6: each within a point of the next, not of the one after.
  // Compared pairwise with the tolerance this is no strict weak ordering; the
  // row key puts 0 and 0.8 in one row and 1.6 in the next.
  std::vector<WindowInfo> chain;
  for (std::uint32_t i = 0; i < 60; ++i) {
    chain.push_back(window(60 - i, {1500.0 - 20 * i, 0.8 * (i % 3), 40, 30}));
  }
  const auto items = ScreenInventoryWindowMapper::items(chain, {0, 0, 4000, 4000}, {}, {});
  ASSERT_FALSE(items.empty());
  std::vector<double> tops;
  for (const auto& item : items) tops.push_back(item.desktopBox.minY());
  // Row 0 (tops 0 and 0.8) before row 1 (1.6), left to right within each.
  const auto firstSecondRow = std::find(tops.begin(), tops.end(), 1.6);
  ASSERT_NE(firstSecondRow, tops.end());
  EXPECT_TRUE(std::all_of(firstSecondRow, tops.end(), [](double y) { return y == 1.6; }));
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].desktopBox.minY() == 1.6 && items[i - 1].desktopBox.minY() != 1.6) continue;
    EXPECT_LT(items[i - 1].desktopBox.minX(), items[i].desktopBox.minX()) << i;
  }
}

TEST(ScreenInventoryWindowMapper, Labels) {
  struct Row {
    std::string app;
    std::optional<std::string> title;
    std::string expected;
  };
  const Row rows[] = {
      {"  Mail \n", "Inbox\nDrafts", "Window: Mail - Inbox Drafts"},
      {"", std::nullopt, "Window"},
      {" ", "  ", "Window"},
      {"", "Only title", "Window: Only title"},
      {"Only app", std::nullopt, "Window: Only app"},
      {"Only app", "", "Window: Only app"},
  };
  for (const Row& row : rows) {
    WindowInfo info = window(1, {0, 0, 100, 100});
    info.appName = row.app;
    info.title = row.title;
    EXPECT_EQ(ScreenInventoryWindowMapper::description(info), row.expected) << row.app;
  }
}

TEST(ScreenInventoryWindowMapper, SubtractionBands) {
  const Rect piece{0, 0, 100, 100};
  EXPECT_EQ(ScreenInventoryWindowMapper::subtract(piece, {25, 25, 50, 50}),
            (std::vector<Rect>{{0, 0, 100, 25}, {0, 75, 100, 25}, {0, 25, 25, 50}, {75, 25, 25, 50}}));
  EXPECT_EQ(ScreenInventoryWindowMapper::subtract(piece, {100, 0, 10, 10}), (std::vector<Rect>{piece}));
  EXPECT_TRUE(ScreenInventoryWindowMapper::subtract(piece, {-10, -10, 200, 200}).empty());
  const std::vector<Rect> covers = {{25, 25, 50, 50}, {0, 0, 30, 30}};
  EXPECT_EQ(ScreenInventoryWindowMapper::visibleArea(piece, covers), 10000 - 2500 - 900 + 25);
  EXPECT_EQ(ScreenInventoryWindowMapper::normalized({-10, 50, 2000, 10}, {0, 0, 1000, 100}), Rect(0, 500, 1000, 100));
  EXPECT_EQ(ScreenInventoryWindowMapper::normalized({0, 0, 10, 10}, {0, 0, 0, 100}), Rect());
}

}  // namespace
}  // namespace orvane
