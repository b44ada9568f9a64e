#include "OrvaneKit/Grounding/ScreenInventoryAddressing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"
#include "tests/support/AgentPrinting.h"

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
      {"item twenty one", 21},
      {"item twenty", 20},
      {"item twenty first", 21},
      {"twenty nine is the box", 29},
      {"item two three", std::nullopt},
      {"item twenty ten", std::nullopt},
      {"item twentieth one", std::nullopt},
      {"item twenty 1", 20},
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

ScreenInventorySnapshot threeItems() {
  ScreenInventorySnapshot snapshot{"ui", "UI Elements", {200, 100}, {0, 0, 200, 100}, 1, {}};
  for (int n = 1; n <= 3; ++n) {
    snapshot.items.push_back({"ui-" + std::to_string(n), "b" + std::to_string(n), {}, {}, {10.0 * n, 0, 4, 4},
                              {10.0 * n + 2, 2}, "ui-inventory", {}});
  }
  return snapshot;
}

TEST(ScreenInventoryCommand, LooksUpItsItem) {
  const auto snapshot = threeItems();
  EXPECT_EQ((ScreenInventoryCommand{2, ScreenInventoryActionKind::click}).item(snapshot), snapshot.items[1]);
  EXPECT_FALSE((ScreenInventoryCommand{0, ScreenInventoryActionKind::click}).item(snapshot));
  EXPECT_FALSE((ScreenInventoryCommand{4, ScreenInventoryActionKind::click}).item(snapshot));
  EXPECT_EQ(ScreenInventoryAddressing::resolve("click item three", snapshot), snapshot.items[2]);
  EXPECT_FALSE(ScreenInventoryAddressing::resolve("item 9", snapshot));
  EXPECT_FALSE(ScreenInventoryAddressing::resolve("nothing here", snapshot));
}

TEST(ScreenInventoryCommand, AgentActionAimsAtTheDesktopPoint) {
  // The boxes point elsewhere on purpose: only the desktop point counts.
  const ScreenInventoryItem item{"ui-1", "OK", {1, 1, 1, 1}, {2, 2, 2, 2}, {500, 500, 10, 10}, {12.5, 40.25}, "ui-inventory", {}};
  const Point at{12.5, 40.25};
  struct Row {
    ScreenInventoryActionKind kind;
    AgentAction expected;
  };
  const Row rows[] = {
      {ScreenInventoryActionKind::move, AgentAction::moveMouse(at)},
      {ScreenInventoryActionKind::click, AgentAction::click(at, MouseButton::left)},
      {ScreenInventoryActionKind::doubleClick, AgentAction::doubleClick(at, MouseButton::left)},
      {ScreenInventoryActionKind::rightClick, AgentAction::click(at, MouseButton::right)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(toString(row.kind)));
    EXPECT_EQ((ScreenInventoryCommand{1, row.kind}).agentAction(item), row.expected);
  }
}

TEST(ScreenInventoryCommand, JSONForm) {
  const ScreenInventoryCommand command{4, ScreenInventoryActionKind::doubleClick};
  EXPECT_EQ(command.toJSON(), nlohmann::json::parse(R"({"itemNumber":4,"action":"doubleClick"})"));
  EXPECT_EQ(ScreenInventoryCommand::fromJSON(command.toJSON()), command);
  EXPECT_FALSE(ScreenInventoryCommand::fromJSON(nlohmann::json::parse(R"({"itemNumber":4,"action":"double-click"})")));
  EXPECT_FALSE(ScreenInventoryCommand::fromJSON(nlohmann::json::parse(R"({"itemNumber":4})")));
  EXPECT_FALSE(ScreenInventoryCommand::fromJSON(nlohmann::json::parse(R"({"action":"move"})")));
  EXPECT_FALSE(ScreenInventoryCommand::fromJSON(nlohmann::json::parse(R"({"itemNumber":1e12,"action":"move"})")));
}

}  // namespace
}  // namespace orvane
