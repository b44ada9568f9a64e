#include "OrvaneKit/Grounding/ScreenInventoryAddressing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"

namespace orvane {
namespace {

TEST(ScreenInventoryAddressing, ParseItemNumber) {
  ::setenv("LANG", "en_US.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  struct Row {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"?!.", std::nullopt},
      {"12", 12},
      {"0", std::nullopt},
      {"twelfth", 12},
      {"21st", 21},
      {"1th", 1},
      {"2st", 2},
      {"7th", 7},
      {"seventh", 7},
      {"seven", 7},
      {"twenty one", std::nullopt},
      {"item twenty one", 20},
      {"Item 3", 3},
      {"ITEM three", 3},
      {"numéro", std::nullopt},
      {"NUMBER four", 4},
      {"the fourth box", 4},
      {"4 control", 4},
      {"item 2 of 3", 2},
      {"Click item #12!", 12},
      {"twenty-one", std::nullopt},
      {"3 now", std::nullopt},
      {std::string(20, '9'), std::nullopt},
      {"item " + std::string(20, '9') + " 5", 5},
      {"box 5 please", 5},
      {"5 please", std::nullopt},
      {"item", std::nullopt},
      {"Élément", std::nullopt},
      {"third.", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ScreenInventoryAddressing::parseItemNumber(row.text), row.expected);
  }
}

TEST(ScreenInventoryActionKind, DisplayNamesAndPreview) {
  EXPECT_EQ(displayName(ScreenInventoryActionKind::move), "move pointer");
  EXPECT_EQ(displayName(ScreenInventoryActionKind::click), "click");
  EXPECT_EQ(displayName(ScreenInventoryActionKind::doubleClick), "double-click");
  EXPECT_EQ(displayName(ScreenInventoryActionKind::rightClick), "right-click");
  EXPECT_EQ((ScreenInventoryCommand{3, ScreenInventoryActionKind::move}).previewDescription(), "move pointer item 3");
  EXPECT_EQ((ScreenInventoryCommand{4, ScreenInventoryActionKind::doubleClick}).previewDescription(),
            "double-click item 4");
}

}  // namespace
}  // namespace orvane
