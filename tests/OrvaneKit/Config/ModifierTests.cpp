#include "OrvaneKit/Input/Modifier.h"

#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/Input/HotKey.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane {
namespace {

using M = Modifier;

const std::string kErrorTail =
    "\". Valid modifiers: control, option, shift, command, fn (aliases: ctrl, opt/alt, cmd, globe, and the "
    "⌃⌥⇧⌘ "
    "glyphs).";

TEST(ModifierTest, MembersSitOnTheEventFlagBits) {
  struct Row {
    Modifier member;
    std::uint64_t raw;
  };
  const std::vector<Row> rows{
      {M::control, 0x40000},     {M::option, 0x80000},    {M::shift, 0x20000},   {M::command, 0x100000},
      {M::fn, 0x800000},         {M::leftControl, 0x1},   {M::leftShift, 0x2},   {M::rightShift, 0x4},
      {M::leftCommand, 0x8},     {M::rightCommand, 0x10}, {M::leftOption, 0x20}, {M::rightOption, 0x40},
      {M::rightControl, 0x2000}, {M::kinds, 0x9E0000},    {M::sides, 0x207F},    {M::recognized, 0x9E207F},
  };
  for (const Row& row : rows) EXPECT_EQ(row.member.rawValue, row.raw);
  EXPECT_EQ((M::fn | M::command | M::option | M::control | M::shift), M::kinds);
  EXPECT_EQ((M::kinds | M::sides), M::recognized);
}

TEST(ModifierTest, CanonicalOrderListsKindsInWritingOrder) {
  auto order = M::canonicalOrder();
  ASSERT_EQ(order.size(), 5u);
  const std::vector<std::pair<Modifier, std::string_view>> expected{{M::control, "control"},
                                                                    {M::option, "option"},
                                                                    {M::shift, "shift"},
                                                                    {M::command, "command"},
                                                                    {M::fn, "fn"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(order[i].modifier, expected[i].first);
    EXPECT_EQ(order[i].token, expected[i].second);
  }
}

TEST(ModifierTest, EveryAliasParsesInAnyLetterCase) {
  struct Row {
    std::string token;
    Modifier value;
  };
  const std::vector<Row> aliases{
      {"control", M::control},
      {"ctrl", M::control},
      {"ctl", M::control},
      {"⌃", M::control},
      {"option", M::option},
      {"opt", M::option},
      {"alt", M::option},
      {"⌥", M::option},
      {"shift", M::shift},
      {"⇧", M::shift},
      {"command", M::command},
      {"cmd", M::command},
      {"⌘", M::command},
      {"fn", M::fn},
      {"function", M::fn},
      {"globe", M::fn},
      {"🌐", M::fn},
      {"lcontrol", M::control | M::leftControl},
      {"lctrl", M::control | M::leftControl},
      {"rcontrol", M::control | M::rightControl},
      {"rctrl", M::control | M::rightControl},
      {"loption", M::option | M::leftOption},
      {"lopt", M::option | M::leftOption},
      {"lalt", M::option | M::leftOption},
      {"roption", M::option | M::rightOption},
      {"ropt", M::option | M::rightOption},
      {"ralt", M::option | M::rightOption},
      {"lshift", M::shift | M::leftShift},
      {"rshift", M::shift | M::rightShift},
      {"lcommand", M::command | M::leftCommand},
      {"lcmd", M::command | M::leftCommand},
      {"rcommand", M::command | M::rightCommand},
      {"rcmd", M::command | M::rightCommand},
  };
  ASSERT_EQ(aliases.size(), 33u);
  for (const Row& row : aliases) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(M::parseToken(row.token), row.value);
    std::string upper = row.token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(M::parseToken(" \t" + upper + "\t "), row.value);
  }
}

TEST(ModifierTest, ParseTokenReadsSidePrefixes) {
  struct Row {
    std::string token;
    Modifier value;
  };
  const std::vector<Row> rows{
      {"left cmd", M::command | M::leftCommand},
      {"Right Option", M::option | M::rightOption},
      {"left   ⌃", M::control | M::leftControl},
      {"RIGHT shift", M::shift | M::rightShift},
      {"", Modifier()},
      {" \t ", Modifier()},
      {"\u00A0cmd\u3000", M::command},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(M::parseToken(row.token), row.value);
  }
}

TEST(ModifierTest, ParsingFreeFormText) {
  struct Row {
    std::string text;
    Modifier value;
  };
  const std::vector<Row> rows{
      {"", Modifier()},
      {"  , + - ", Modifier()},
      {"cmd+shift", M::command | M::shift},
      {"Cmd, Shift", M::command | M::shift},
      {"shift-command", M::command | M::shift},
      {"⌃⌥", M::control | M::option},
      {"⌃⌥⇧⌘🌐", M::kinds},
      {"left cmd", M::command | M::leftCommand},
      {"Left-Cmd", M::command | M::leftCommand},
      {"LEFT + ⌘", M::command | M::leftCommand},
      {"lcmd", M::command | M::leftCommand},
      {"right alt + left ctrl", M::option | M::rightOption | M::control | M::leftControl},
      {"fn option", M::fn | M::option},
      {"ctrl\topt", M::control | M::option},
      {"globe,,⌘", M::fn | M::command},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(M::parsing(row.text), row.value);
  }
}

// config.json edited on a PC keyboard: its key names read as the keys the
// tap reports for them, and are written back in the stored form.
TEST(ModifierTest, PCKeyNamesReadAsTheirKeys) {
  struct Row {
    std::string token;
    Modifier expected;
  };
  const std::vector<Row> rows{
      {"super", M::fn},
      {"SUPER", M::fn},
      {"Hyper", M::command},
      {"alt", M::option},
      {"ctrl", M::control},
      {"left_alt", M::option | M::leftOption},
      {"RIGHT_ALT", M::option | M::rightOption},
      {"left_ctrl", M::control | M::leftControl},
      {"Right_Ctrl", M::control | M::rightControl},
      {"left_hyper", M::command | M::leftCommand},
      {"right_Hyper", M::command | M::rightCommand},
      {"left_shift", M::shift | M::leftShift},
      {"right shift", M::shift | M::rightShift},
      {"left hyper", M::command | M::leftCommand},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(M::parseToken(row.token), row.expected);
  }
  EXPECT_EQ(M::parsing("Super+Alt"), M::fn | M::option);
  EXPECT_EQ(M::parsing("left_ctrl + Super"), M::control | M::leftControl | M::fn);

  // Read in a chord of the file, written back in the stored tokens.
  auto chord = Chord::fromJSON(nlohmann::json::parse(R"({"modifiers": ["Super", "right_alt", "hyper"]})"));
  ASSERT_TRUE(chord.has_value());
  EXPECT_EQ(chord->toJSON(), nlohmann::json::parse(R"({"modifiers": ["right option", "command", "fn"]})"));
}

TEST(ModifierTest, RejectedTokensCarryTheTextAsPassed) {
  struct Row {
    std::string text;
    std::string token;  // the token the error names
  };
  const std::vector<Row> parsingRows{
      {"left", "left"},
      {"cmd+right", "right"},
      {"right fn", "right fn"},
      {"left lcmd", "left lcmd"},
      {"Left-lcmd", "left lcmd"},
      {"meta", "meta"},
      {"cmd+Super+bogus", "bogus"},
      {"left_super", "left_super"},
      {"right_lalt", "right_lalt"},
      {"⌘⇧x", "⌘⇧x"},
      {"cmd\nshift", "cmd\nshift"},
  };
  for (const Row& row : parsingRows) {
    SCOPED_TRACE(row.text);
    auto parsed = M::parsing(row.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().token, row.token);
  }

  const std::vector<std::string> tokenRows{"  Meta ", "left", "right fn", "Left LCMD", "⌘⇧", "Left_Super", "left_"};
  for (const std::string& token : tokenRows) {
    SCOPED_TRACE(token);
    auto parsed = M::parseToken(token);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().token, token);
  }
}

TEST(ModifierTest, UnknownTokenErrorText) {
  auto parsed = M::parseToken("  Meta ");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().description(), "Unknown modifier \"  Meta " + kErrorTail);
  EXPECT_EQ(
      M::UnknownTokenError{"x"}.description(),
      "Unknown modifier \"x\". Valid modifiers: control, option, shift, command, fn (aliases: ctrl, opt/alt, "
      "cmd, globe, and the ⌃⌥⇧⌘ glyphs).");
}

TEST(ModifierTest, FromTokensSkipsBlanksAndStopsAtTheFirstError) {
  EXPECT_EQ(M::fromTokens({"", "  \t"}), Modifier());
  EXPECT_EQ(M::fromTokens({"cmd", "", "left shift"}), M::command | M::shift | M::leftShift);
  std::vector<std::string> tokens{"cmd", "bogus", "worse"};
  auto parsed = M::fromTokens(tokens);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().token, "bogus");
}

TEST(ModifierTest, TokensAreCanonical) {
  struct Row {
    Modifier value;
    std::vector<std::string> tokens;
  };
  const std::vector<Row> rows{
      {Modifier(), {}},
      // Canonical order puts shift before command.
      {M::command | M::leftCommand | M::shift | M::fn, {"shift", "left command", "fn"}},
      {M::fn | M::option, {"option", "fn"}},
      {M::control | M::leftControl | M::rightControl, {"left control", "right control"}},
      {M::option | M::rightOption, {"right option"}},
      {M::kinds, {"control", "option", "shift", "command", "fn"}},
      {Modifier(0x100000000ull) | M::command, {"command"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.rawValue);
    EXPECT_EQ(row.value.tokens(), row.tokens);
  }
}

TEST(ModifierTest, DescriptionRendersGlyphs) {
  struct Row {
    Modifier value;
    std::string text;
  };
  const std::vector<Row> rows{
      {Modifier(), "none"},
      {Modifier(0x100000000ull), "none"},
      {M::fn, "fn"},
      {M::control | M::leftControl | M::rightControl, "L⌃"},
      {M::control | M::option, "⌃⌥"},
      {M::command | M::leftCommand | M::fn, "L⌘fn"},
      {M::shift | M::rightShift, "R⇧"},
      {M::kinds, "⌃⌥⇧⌘fn"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.value.description(), row.text);
  }
}

// Every value the grammar can produce (each kind absent, either key, the left,
// the right or both keys; fn or not) survives tokens -> parse, both as a token
// list and as one "+"-joined text.
TEST(ModifierTest, TokensParseBackToTheSameValue) {
  const Modifier pairKinds[] = {M::control, M::option, M::shift, M::command};
  for (int combo = 0; combo < 5 * 5 * 5 * 5 * 2; ++combo) {
    Modifier value;
    int c = combo;
    for (Modifier kind : pairKinds) {
      int state = c % 5;  // absent, either key, left key, right key, both keys
      c /= 5;
      if (state == 0) continue;
      value |= kind;
      if (state == 2 || state == 4) value |= *M::sideBit(kind, true);
      if (state == 3 || state == 4) value |= *M::sideBit(kind, false);
    }
    if (c % 2) value |= M::fn;

    std::vector<std::string> tokens = value.tokens();
    EXPECT_EQ(M::fromTokens(tokens), value) << value.rawValue;
    std::string joined;
    for (const auto& t : tokens) joined += (joined.empty() ? "" : "+") + t;
    EXPECT_EQ(M::parsing(joined), value) << joined;
  }
}

// Both keys of one kind used to be written as the left key alone, so a saved
// chord silently needed only the left key.
TEST(ModifierTest, BothKeysOfAKindAreWrittenAsBoth) {
  const Modifier bothControls = M::control | M::leftControl | M::rightControl;
  ASSERT_EQ(M::parsing("lctrl rctrl"), bothControls);
  EXPECT_EQ(bothControls.tokens(), (std::vector<std::string>{"left control", "right control"}));

  auto chord = Chord::fromJSON(nlohmann::json::parse(R"({"modifiers": ["lctrl", "rctrl"]})"));
  ASSERT_TRUE(chord);
  EXPECT_EQ(Chord::fromJSON(chord->toJSON()), chord);

  auto hotKey = HotKey::fromJSON(nlohmann::json::parse(R"({"modifiers": ["left shift", "right shift"]})"));
  ASSERT_TRUE(hotKey);
  EXPECT_EQ(hotKey->modifiers, M::shift | M::leftShift | M::rightShift);
  EXPECT_EQ(HotKey::fromJSON(hotKey->toJSON()), hotKey);
}

TEST(ModifierTest, Satisfies) {
  struct Row {
    const char* name;
    Modifier held;
    Modifier required;
    bool expected;
  };
  const std::vector<Row> rows{
      {"either key accepted", M::command | M::leftCommand, M::command, true},
      {"required side missing", M::command, M::command | M::rightCommand, false},
      {"wrong side", M::command | M::leftCommand, M::command | M::rightCommand, false},
      {"required side held", M::command | M::rightCommand, M::command | M::rightCommand, true},
      {"extra kind fails", M::command | M::shift, M::command, false},
      {"missing kind fails", M::command, M::command | M::shift, false},
      {"extra side bits ignored", M::fn | M::option | M::leftOption | M::rightOption, M::fn | M::option,
       true},
      {"foreign bits ignored", Modifier(0x100) | M::fn | M::option, M::fn | M::option, true},
      {"empty satisfies empty", Modifier(), Modifier(), true},
  };
  for (const Row& row : rows) EXPECT_EQ(row.held.satisfies(row.required), row.expected) << row.name;
}

TEST(ModifierTest, SideBitOnlyForSinglePairedKinds) {
  EXPECT_EQ(M::sideBit(M::control, true), M::leftControl);
  EXPECT_EQ(M::sideBit(M::control, false), M::rightControl);
  EXPECT_EQ(M::sideBit(M::option, true), M::leftOption);
  EXPECT_EQ(M::sideBit(M::option, false), M::rightOption);
  EXPECT_EQ(M::sideBit(M::shift, true), M::leftShift);
  EXPECT_EQ(M::sideBit(M::shift, false), M::rightShift);
  EXPECT_EQ(M::sideBit(M::command, true), M::leftCommand);
  EXPECT_EQ(M::sideBit(M::command, false), M::rightCommand);
  EXPECT_EQ(M::sideBit(M::fn, true), std::nullopt);
  EXPECT_EQ(M::sideBit(M::control | M::option, true), std::nullopt);
  EXPECT_EQ(M::sideBit(M::command | M::leftCommand, false), std::nullopt);
  EXPECT_EQ(M::sideBit(Modifier(), true), std::nullopt);
}

TEST(ModifierTest, EventFlagsKeepOnlyRecognizedBits) {
  const std::uint64_t flags = 0x100 | 0x800000 | 0x80000 | 0x20 | 0x1000000000ull;
  EXPECT_EQ(M::fromEventFlags(flags), M::fn | M::option | M::leftOption);
  EXPECT_EQ(M::fromEventFlags(flags, true), M::fn | M::option | M::leftOption);
  EXPECT_EQ(M::fromEventFlags(flags, false), M::option | M::leftOption);
  // A true fn record does not invent the bit.
  EXPECT_EQ(M::fromEventFlags(0x80000, true), M::option);
  EXPECT_EQ((M::fn | M::command).eventFlags(), 0x900000u);
  static_assert(M::fromEventFlags(0x9E207F | 0xFF00) == M::recognized);
}

TEST(ModifierTest, SetAlgebra) {
  Modifier m{M::command, M::shift};
  EXPECT_EQ(m, M::command | M::shift);
  EXPECT_TRUE(m.contains(M::command));
  EXPECT_FALSE(m.contains(M::command | M::fn));
  EXPECT_TRUE(M::command.isSubset(m));
  EXPECT_TRUE(m.isSuperset(M::shift));
  EXPECT_TRUE(m.isDisjoint(M::fn));
  EXPECT_EQ(m.symmetricDifference(M::shift | M::fn), M::command | M::fn);
  EXPECT_EQ(m.subtracting(M::shift), M::command);
  EXPECT_EQ((m & M::shift), M::shift);
  EXPECT_EQ(m.kindsOnly(), m);
  EXPECT_EQ((M::command | M::leftCommand).kindsOnly(), M::command);

  EXPECT_TRUE(m.insert(M::fn));
  EXPECT_FALSE(m.insert(M::fn));
  EXPECT_EQ(m.remove(M::fn | M::option), M::fn);
  EXPECT_EQ(m.remove(M::option), std::nullopt);
  EXPECT_EQ(m.update(M::command | M::option), M::command);
  EXPECT_EQ(m, M::command | M::shift | M::option);
  EXPECT_TRUE(Modifier().isEmpty());
}

TEST(ModifierTest, HashesOnTheRawValue) {
  std::unordered_set<Modifier> set{M::command | M::shift, Modifier(0x120000)};
  EXPECT_EQ(set.size(), 1u);
}

TEST(ModifierTest, JSONIsTheBareRawNumber) {
  EXPECT_EQ((M::fn | M::option).toJSON().dump(), "8912896");
  EXPECT_EQ(M::fromJSON(nlohmann::json(8912896u)), M::fn | M::option);

  struct Row {
    const char* text;
    DecodeError::Code code;
  };
  const std::vector<Row> failures{
      {R"("cmd")", DecodeError::Code::typeMismatch}, {"1.5", DecodeError::Code::typeMismatch},
      {"-1", DecodeError::Code::dataCorrupted},      {"null", DecodeError::Code::valueNotFound},
      {"[]", DecodeError::Code::typeMismatch},
  };
  for (const Row& row : failures) {
    auto decoded = M::fromJSON(nlohmann::json::parse(row.text));
    ASSERT_FALSE(decoded.has_value()) << row.text;
    EXPECT_EQ(decoded.error().code, row.code) << row.text;
  }
}

}  // namespace
}  // namespace orvane
