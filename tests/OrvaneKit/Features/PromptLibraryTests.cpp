/*
 * Pins how PromptLibrary combines built-in prompts, an edited custom text and the user's own
 * prompts, and how a selected id ends up as the text to use. Merging is checked first by order of
 * ids and then by content, because a replaced entry keeps its place but changes its text. The
 * describe path has two steps: the selection and the model's preference give one id, and that id
 * gives a text, with the default describe prompt when no entry matches. The ids and sizes of the
 * built-in prompts are fixed here as well, so editing one means updating this table.
 */
#include "OrvaneKit/Models/PromptLibrary.h"

#include <gtest/gtest.h>

#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {
namespace {

// The text serves as both the name suffix and the body, so it is copied, while the id can be
// moved. The result is marked as not built in.
PromptEntry userPrompt(std::string id, PromptKind kind, std::string text) {
  return PromptEntry{std::move(id), "User " + text, text, kind, false, "mine", {}};
}

// Keeps the order of the entries, so comparing the result also checks their positions.
std::vector<std::string> ids(const std::vector<PromptEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.id);
  return result;
}

// Code points of UTF-8 text: every byte that is not a continuation byte.
std::size_t characters(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them. A
  // three-byte character adds one to the count, through its first byte.
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// The default describe text, which the last test expects wherever a selection leads to no entry.
const std::string& textA() { return WindowSearchConfiguration::defaultDescribePrompt(); }

TEST(PromptLibrary, BuiltinTextsHaveTheirExactSizes) {
  const auto& builtins = PromptLibrary::builtins();
  ASSERT_EQ(builtins.size(), 4u);
  struct Size {
    std::size_t bytes;
    std::size_t characters;
  };
  // Bytes and characters are counted separately to catch encoding damage as well as edits. 761
  // against 757 means four continuation bytes, while equal numbers mean plain ASCII text.
  const Size expected[] = {{761, 757}, {289, 289}, {396, 392}, {830, 830}};
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    SCOPED_TRACE(builtins[i].id);
    EXPECT_EQ(builtins[i].text.size(), expected[i].bytes);
    EXPECT_EQ(characters(builtins[i].text), expected[i].characters);
    EXPECT_NE(builtins[i].text.back(), '\n');
    EXPECT_TRUE(builtins[i].builtin);
  }
  // One constant serves each shared text.
  EXPECT_EQ(builtins[0].text, textA());
  EXPECT_EQ(builtins[3].text, AgentPlannerPrompt::system);
  EXPECT_EQ(ids(builtins), (std::vector<std::string>{"describe.affordance-dense", "describe.concise",
                                                     "describe.visual-only", "plan.computer-use-json"}));
  EXPECT_EQ(builtins[1].suitedModels, (std::vector<std::string>{"LFM2-VL", "450M"}));
  EXPECT_EQ(builtins[2].name, "Visual-only (OCR supplement)");
}

// One row of input and the ids expected from it, in order. A custom value of nullopt means there
// is no edited prompt, which differs from an empty one.
struct MergeCase {
  const char* name;
  PromptKind kind;
  std::vector<PromptEntry> userPrompts;
  std::optional<std::string> custom;
  std::vector<std::string> expectedIDs;
};

TEST(PromptLibrary, MergesBuiltinsCustomAndUserPrompts) {
  // Built-in prompts of the wanted kind come first, then whatever is added. A user prompt with a
  // known id takes over that place instead of being appended. In the last row x, y, x gives x, y:
  // the repeat adds no second entry.
  const MergeCase cases[] = {
      {"describe, nothing extra",
       PromptKind::describe,
       {},
       std::nullopt,
       {"describe.affordance-dense", "describe.concise", "describe.visual-only"}},
      {"plan ignores the custom text", PromptKind::plan, {}, "my text", {"plan.computer-use-json"}},
      {"custom entry fourth",
       PromptKind::describe,
       {},
       "my text",
       {"describe.affordance-dense", "describe.concise", "describe.visual-only", "describe.custom"}},
      {"empty custom text still counts",
       PromptKind::describe,
       {},
       "",
       {"describe.affordance-dense", "describe.concise", "describe.visual-only", "describe.custom"}},
      {"user prompt overrides a builtin in place",
       PromptKind::describe,
       {userPrompt("describe.concise", PromptKind::describe, "mine")},
       std::nullopt,
       {"describe.affordance-dense", "describe.concise", "describe.visual-only"}},
      {"kinds are kept apart (describe)",
       PromptKind::describe,
       {userPrompt("plan.mine", PromptKind::plan, "p"), userPrompt("describe.mine", PromptKind::describe, "d")},
       std::nullopt,
       {"describe.affordance-dense", "describe.concise", "describe.visual-only", "describe.mine"}},
      {"kinds are kept apart (plan)",
       PromptKind::plan,
       {userPrompt("plan.mine", PromptKind::plan, "p"), userPrompt("describe.mine", PromptKind::describe, "d")},
       std::nullopt,
       {"plan.computer-use-json", "plan.mine"}},
      {"duplicate user ids merge at the first position",
       PromptKind::describe,
       {userPrompt("describe.x", PromptKind::describe, "first"), userPrompt("describe.y", PromptKind::describe, "y"),
        userPrompt("describe.x", PromptKind::describe, "second")},
       std::nullopt,
       {"describe.affordance-dense", "describe.concise", "describe.visual-only", "describe.x", "describe.y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(PromptLibrary::all(c.kind, c.userPrompts, c.custom)), c.expectedIDs);
  }
}

TEST(PromptLibrary, MergedEntriesCarryTheWinningContent) {
  // An empty custom text still makes an entry, so clearing the prompt is not the same as having
  // none.
  auto custom = PromptLibrary::entry("describe.custom", PromptKind::describe, {}, "");
  ASSERT_TRUE(custom);
  EXPECT_EQ(*custom, (PromptEntry{"describe.custom", "Custom (your edited prompt)", "", PromptKind::describe, false,
                                  "Edited in Settings / via config.", {}}));

  const PromptEntry override = userPrompt("describe.concise", PromptKind::describe, "mine");
  auto merged = PromptLibrary::all(PromptKind::describe, {override}, std::nullopt);
  // Index 1 is the place of the built-in concise prompt. The whole entry is replaced, including
  // its name and built-in flag, not just the text.
  EXPECT_EQ(merged[1], override);

  auto duplicate = PromptLibrary::entry(
      "describe.x", PromptKind::describe,
      {userPrompt("describe.x", PromptKind::describe, "first"), userPrompt("describe.x", PromptKind::describe, "second")},
      std::nullopt);
  ASSERT_TRUE(duplicate);
  // The last duplicate supplies the content, although the merged entry keeps the position of the
  // first.
  EXPECT_EQ(duplicate->text, "second");

  // No entry is found when there is no custom text, when the id belongs to the other kind, or when
  // its case differs.
  EXPECT_FALSE(PromptLibrary::entry("describe.custom", PromptKind::describe, {}, std::nullopt));
  EXPECT_FALSE(PromptLibrary::entry("plan.computer-use-json", PromptKind::describe, {}, std::nullopt));
  EXPECT_FALSE(PromptLibrary::entry("Describe.concise", PromptKind::describe, {}, std::nullopt));
}

TEST(PromptLibrary, ResolvesTheDescribeID) {
  struct Case {
    std::string selected;
    std::optional<std::string> preferred;
    std::string expected;
  };
  // The model's preference counts only while the default id is selected; another selection wins
  // over it. Picking the default on purpose therefore looks the same as never choosing. Ids are
  // passed through without a check that they exist, even an empty one.
  const Case cases[] = {
      {"describe.affordance-dense", "describe.concise", "describe.concise"},
      {"describe.affordance-dense", std::nullopt, "describe.affordance-dense"},
      {"describe.visual-only", "describe.concise", "describe.visual-only"},
      {"describe.custom", "describe.concise", "describe.custom"},
      {"no.such.prompt", std::nullopt, "no.such.prompt"},
      {"", "describe.concise", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    EXPECT_EQ(PromptLibrary::resolveDescribeID(c.selected, c.preferred), c.expected);
  }
}

TEST(PromptLibrary, PicksTheDescribeText) {
  struct Case {
    const char* name;
    std::string selected;
    std::optional<std::string> preferred;
    std::vector<PromptEntry> userPrompts;
    std::optional<std::string> custom;
    std::string expected;
  };
  // A custom text has no effect unless the custom id is selected, which is why many rows carry an
  // unused "c". In the row with an unknown model preference, the default id gives way to
  // "describe.gone", no entry has that id, and the default text is used. The fallback is thus the
  // default prompt and not the user's custom text.
  const Case cases[] = {
      {"default selection, model prefers concise", "describe.affordance-dense", "describe.concise", {}, "c",
       PromptLibrary::conciseDescribeText()},
      {"default selection, no preference", "describe.affordance-dense", std::nullopt, {}, "c", textA()},
      {"custom without a custom text", "describe.custom", std::nullopt, {}, std::nullopt, textA()},
      {"custom with a custom text", "describe.custom", "describe.concise", {}, "my words", "my words"},
      {"unknown id", "describe.gone", std::nullopt, {}, "c", textA()},
      {"unknown model preference", "describe.affordance-dense", "describe.gone", {}, "c", textA()},
      {"a plan id is not a describe prompt", "plan.computer-use-json", std::nullopt, {}, std::nullopt, textA()},
      {"a user prompt", "describe.mine", std::nullopt,
       {userPrompt("describe.mine", PromptKind::describe, "user words")}, std::nullopt, "user words"},
      {"a user override of a builtin", "describe.visual-only", std::nullopt,
       {userPrompt("describe.visual-only", PromptKind::describe, "override")}, std::nullopt, "override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the selection and preference as they are, so this covers choosing the id, merging and
    // the fallback in one call.
    EXPECT_EQ(PromptLibrary::describeText(c.selected, c.preferred, c.userPrompts, c.custom), c.expected);
  }
}

}  // namespace
}  // namespace orvane
