#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"
#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

TEST(ScreenInventoryProgress, NegativeUnitCountsAreStoredAsZero) {
  const ScreenInventoryProgress progress("Scanning", "display 1", -3, -1);
  EXPECT_EQ(progress.completedUnits, 0);
  EXPECT_EQ(progress.totalUnits, 0);
  EXPECT_FALSE(progress.itemCount.has_value());
  const ScreenInventoryProgress counted("Scanning", "display 1", 3, 12, 7);
  EXPECT_EQ(counted.completedUnits, 3);
  EXPECT_EQ(counted.totalUnits, 12);
  EXPECT_EQ(counted.itemCount, 7);
}

TEST(ScreenInventoryActionKind, RawNamesAreExactAndInDeclarationOrder) {
  const std::vector<std::string_view> names = {"move", "click", "doubleClick", "rightClick"};
  const auto cases = allCases<ScreenInventoryActionKind>();
  ASSERT_EQ(cases.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(toString(cases[i]), names[i]);
    EXPECT_EQ(fromString<ScreenInventoryActionKind>(names[i]), cases[i]);
  }
  EXPECT_FALSE(fromString<ScreenInventoryActionKind>("DoubleClick").has_value());
  EXPECT_FALSE(fromString<ScreenInventoryActionKind>("double-click").has_value());
}

TEST(ScreenInventoryValues, CompareByEveryField) {
  ScreenInventoryItem item{"ui-1", "OK", {1, 2, 3, 4}, {5, 6, 7, 8}, {10, 20, 30, 40}, {25, 40}, "ui-inventory", {}};
  ScreenInventoryItem withPreview = item;
  withPreview.previewImageData = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  EXPECT_NE(item, withPreview);
  ScreenInventorySnapshot a{"ui", "UI Elements", {2880, 1800}, {0, 0, 1440, 900}, 2, {item}};
  ScreenInventorySnapshot b = a;
  EXPECT_EQ(a, b);
  b.items.push_back(withPreview);
  EXPECT_NE(a, b);

  const LocateAnythingInventoryProfile ui{"ui", "UI Elements",
                                          {locate_anything_task::UiInventory{{"button", "icon"}}}};
  LocateAnythingInventoryProfile other = ui;
  other.request.task = locate_anything_task::DocumentLayout{{"button", "icon"}};
  EXPECT_NE(ui, other);
  EXPECT_EQ((ScreenInventoryCommand{3, ScreenInventoryActionKind::click}),
            (ScreenInventoryCommand{3, ScreenInventoryActionKind::click}));
}

}  // namespace
}  // namespace orvane
