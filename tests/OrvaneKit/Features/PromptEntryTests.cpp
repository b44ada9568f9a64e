/*
 * Checks that a prompt entry survives the way from JSON to PromptEntry and back, and that
 * incomplete or wrongly typed input is refused as a whole. The failing cases for single keys start
 * from the valid object of userPrompt and change one key, so a refusal can be traced to that key.
 * Reader and writer go together: the reader demands all seven keys, so the writer must emit them
 * even when they are empty.
 */
#include "OrvaneKit/Models/PromptEntry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// The outer list becomes an object because its elements are pairs that start with a string. The
// inner list of two plain strings becomes an array.
nlohmann::json userPrompt() {
  return {{"id", "describe.mine"},
          {"name", "Mine"},
          {"text", "list the apps"},
          {"kind", "describe"},
          {"builtin", false},
          {"notes", "short"},
          {"suitedModels", {"LFM2-VL", "450M"}}};
}

TEST(PromptEntry, ReadsAndWritesAllSevenKeys) {
  auto entry = PromptEntry::fromJSON(userPrompt());
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(*entry, (PromptEntry{"describe.mine",
                                 "Mine",
                                 "list the apps",
                                 PromptKind::describe,
                                 false,
                                 "short",
                                 {"LFM2-VL", "450M"}}));
  EXPECT_EQ(entry->toJSON(), userPrompt());

  // Empty strings and lists are still written.
  const nlohmann::json blank = PromptEntry{}.toJSON();
  EXPECT_EQ(blank.size(), 7u);
  EXPECT_EQ(blank.at("suitedModels"), nlohmann::json::array());
  EXPECT_EQ(blank.at("notes"), "");
}

TEST(PromptEntry, EveryKeyIsRequired) {
  for (const char* key : {"id", "name", "text", "kind", "builtin", "notes", "suitedModels"}) {
    SCOPED_TRACE(key);
    nlohmann::json missing = userPrompt();
    missing.erase(key);
    EXPECT_FALSE(PromptEntry::fromJSON(missing).has_value());
    nlohmann::json null = userPrompt();
    // A null is no substitute for a value, not even for the notes.
    null[key] = nullptr;
    EXPECT_FALSE(PromptEntry::fromJSON(null).has_value());
  }
}

TEST(PromptEntry, WrongTypesAndUnknownKindsFail) {
  // Kinds are case-sensitive, "false" as text is not a boolean, and a list is refused if an
  // element is not a string.
  const std::pair<const char*, nlohmann::json> rows[] = {
      {"kind", "Describe"},        {"kind", "summarise"}, {"builtin", "false"},
      {"suitedModels", "LFM2-VL"}, {"suitedModels", {1}}, {"text", 3},
  };
  for (const auto& [key, value] : rows) {
    SCOPED_TRACE(std::string(key) + " = " + value.dump());
    nlohmann::json json = userPrompt();
    json[key] = value;
    EXPECT_FALSE(PromptEntry::fromJSON(json).has_value());
  }
  EXPECT_FALSE(PromptEntry::fromJSON(nlohmann::json::array()).has_value());
}

TEST(PromptKind, RawValues) {
  EXPECT_EQ(toString(PromptKind::describe), "describe");
  EXPECT_EQ(toString(PromptKind::plan), "plan");
  EXPECT_EQ(fromString<PromptKind>("plan"), PromptKind::plan);
  EXPECT_EQ(fromString<PromptKind>("Plan"), std::nullopt);
  ASSERT_EQ(allCases<PromptKind>().size(), 2u);
  // The order of the cases is fixed too, with describe first.
  EXPECT_EQ(allCases<PromptKind>().front(), PromptKind::describe);
}

}  // namespace
}  // namespace orvane
