/*
 * Compares the generated tool catalogue with a fixture holding one JSON definition per line, and
 * spells out several definitions inline so that a mismatch can be read without the file. Both
 * comparisons are on text, so key order, spacing and the order of the tools all matter.
 */
#include "OrvaneKit/Agent/AgentToolCatalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvane {
namespace {

// Blank lines are skipped, so a trailing newline adds no entry. A missing file gives an empty
// list, which the count assertion reports.
std::vector<std::string> fixtureLines() {
  std::ifstream in(std::string(ORVANE_AGENT_FIXTURES) + "/tool-catalog.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(AgentToolSpecs, CatalogueMatchesTheCheckedFixture) {
  const auto specs = AgentToolSpecs::all();
  const auto expected = fixtureLines();
  // Both counts are asserted first because the loop indexes the two lists together.
  ASSERT_EQ(expected.size(), 27u);
  ASSERT_EQ(specs.size(), 27u);
  for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(specs[i].json, expected[i]) << i;
  EXPECT_EQ(AgentToolSpecs::actionNames().front(), "mouse_move");
  // Pins a position in the middle as well as both ends, so a reordered list of names is noticed.
  EXPECT_EQ(AgentToolSpecs::actionNames()[16], "new_tab");
  EXPECT_EQ(AgentToolSpecs::actionNames().back(), "find");
}

TEST(AgentToolSpecs, DefinitionsInline) {
  // Keys come out alphabetically, so "function" precedes "type", and a tool without arguments
  // still has empty properties and required entries.
  EXPECT_EQ(AgentToolSpecs::schema("new_tab"),
            "{\"function\":{\"description\":\"Standard shortcut (ctrl+t) — new tab.\",\"name\":\"new_tab\","
            "\"parameters\":{\"properties\":{},\"required\":[],\"type\":\"object\"}},\"type\":\"function\"}");
  EXPECT_EQ(AgentToolSpecs::schema("left_click"),
            "{\"function\":{\"description\":\"Click at a pixel coordinate.\",\"name\":\"left_click\",\"parameters\":"
            "{\"properties\":{\"coordinate\":{\"description\":\"[x, y] pixel coordinate in the screenshot\",\"items\":"
            "{\"type\":\"integer\"},\"type\":\"array\"}},\"required\":[\"coordinate\"],\"type\":\"object\"}},"
            "\"type\":\"function\"}");
  EXPECT_EQ(AgentToolSpecs::schema("screenshot"),
            "{\"function\":{\"description\":\"screenshot\",\"name\":\"screenshot\",\"parameters\":{\"properties\":{},"
            "\"required\":[],\"type\":\"object\"}},\"type\":\"function\"}");
  EXPECT_NE(AgentToolSpecs::schema("select_all").find("Standard shortcut (ctrl+a) — select all."), std::string::npos);
  // Properties sorted, the required list in its own order.
  EXPECT_NE(AgentToolSpecs::schema("scroll").find(
                "\"required\":[\"coordinate\",\"scroll_direction\"]"),
            std::string::npos);
  // The start comes before the end here, although alphabetical order would put "coordinate" first.
  EXPECT_NE(AgentToolSpecs::schema("left_click_drag").find("\"required\":[\"start_coordinate\",\"coordinate\"]"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane
