#include <gtest/gtest.h>

#include "OrvaneKit/Grounding/ScreenInventoryPromptContext.h"

namespace orvane {
namespace {

ScreenInventorySnapshot snapshotOf(int count) {
  ScreenInventorySnapshot snapshot;
  for (int n = 1; n <= count; ++n) {
    ScreenInventoryItem item;
    item.label = "item" + std::to_string(n);
    item.desktopPoint = {10.0 * n, 20.0 * n};
    snapshot.items.push_back(item);
  }
  return snapshot;
}

constexpr std::string_view closing = "\n\nIf the user's goal refers to one of these numbers, use the listed item center as the target.";

TEST(ScreenInventoryPromptContext, NothingToListGivesTheEmptyString) {
  EXPECT_EQ(ScreenInventoryPromptContext::format(snapshotOf(0), 20), "");
  EXPECT_EQ(ScreenInventoryPromptContext::format(snapshotOf(3), 0), "");
  EXPECT_EQ(ScreenInventoryPromptContext::format(snapshotOf(3), -4), "");
}

TEST(ScreenInventoryPromptContext, OneItemIsHeadingLineBlankAndClosing) {
  auto snapshot = snapshotOf(1);
  snapshot.items[0].label = "Send button";
  snapshot.items[0].desktopPoint = {-12.7, 99.99};
  EXPECT_EQ(ScreenInventoryPromptContext::format(snapshot, 20),
            "Visible numbered screen items from the latest inventory:\n1. Send button at (-12, 99)" +
                std::string(closing));
}

TEST(ScreenInventoryPromptContext, ItemsBeyondTheLimitAreCounted) {
  const auto text = ScreenInventoryPromptContext::format(snapshotOf(25), 20);
  EXPECT_NE(text.find("\n20. item20 at (200, 400)\n... 5 more item(s)\n\nIf"), std::string::npos) << text;
  EXPECT_EQ(text.find("21. "), std::string::npos);
  const auto exact = ScreenInventoryPromptContext::format(snapshotOf(20), 20);
  EXPECT_EQ(exact.find("more item(s)"), std::string::npos);
  EXPECT_TRUE(exact.ends_with("20. item20 at (200, 400)" + std::string(closing)));
}

TEST(ScreenInventoryPromptContext, GoldenTextWithOverflow) {
  auto snapshot = snapshotOf(3);
  snapshot.items[0].label = "Send button";
  snapshot.items[0].desktopPoint = {812.9, 604.2};
  snapshot.items[1].label = "Window: Mail - Inbox\nDrafts";  // not escaped: the line breaks
  snapshot.items[1].desktopPoint = {-0.5, 1440};
  EXPECT_EQ(ScreenInventoryPromptContext::format(snapshot, 2),
            "Visible numbered screen items from the latest inventory:\n"
            "1. Send button at (812, 604)\n"
            "2. Window: Mail - Inbox\nDrafts at (0, 1440)\n"
            "... 1 more item(s)\n"
            "\n"
            "If the user's goal refers to one of these numbers, use the listed item center as the target.");
}

}  // namespace
}  // namespace orvane
