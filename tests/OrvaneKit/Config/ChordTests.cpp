/*
 * Checks that a Chord, a set of modifier bits, matches the keys held, parses from text and
 * survives JSON, and that Anchor maps to and from its exact strings. A kind such as command and a
 * side such as leftCommand are separate bits, and a token like "left cmd" sets both. Matching,
 * equality and hashing work on those bits, so spelling and order are lost once a token is read.
 * Decoding failures are told apart by DecodeError codes.
 */
#include "OrvaneKit/Input/Chord.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "OrvaneKit/Config/Anchor.h"

namespace orvane {
namespace {

using M = Modifier;

TEST(ChordTest, Matches) {
  struct Row {
    const char* name;
    Chord chord;
    Modifier held;
    bool expected;
  };
  // The kinds must be equal, while a side counts only if the chord names one. Holding right option
  // satisfies a plain option chord, but left command fails a chord that asks for the right one. An
  // empty chord does not match even when nothing is held, so a chord without keys cannot fire by
  // itself.
  const std::vector<Row> rows{
      {"exact kinds", Chord(M::fn | M::option), M::fn | M::option, true},
      {"either side of a plain kind", Chord(M::fn | M::option), M::fn | M::option | M::rightOption, true},
      {"kind missing", Chord(M::fn | M::option), M::fn, false},
      {"extra kind", Chord(M::fn | M::option), M::fn | M::option | M::shift, false},
      {"required side", Chord(M::command | M::rightCommand), M::command | M::leftCommand, false},
      {"empty chord, empty held", Chord(), Modifier(), false},
      {"empty chord, anything held", Chord(), M::command, false},
      {"sides without kinds never match", Chord(M::leftCommand), M::command | M::leftCommand, false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.chord.matches(row.held), row.expected) << row.name;
  // The per-event path is plain bit arithmetic, usable at compile time.
  static_assert(Chord(M::fn | M::option).matches(M::fromEventFlags(0x880120, true)));
  // The same flags fail once the second argument is false, so the flag word alone does not decide
  // the match.
  static_assert(!Chord(M::fn | M::option).matches(M::fromEventFlags(0x880120, false)));
}

TEST(ChordTest, ParsingWrapsTheModifierGrammar) {
  EXPECT_EQ(Chord::parsing("fn+opt"), Chord(M::fn | M::option));
  // A blank token is skipped and not reported as unknown.
  EXPECT_EQ(Chord::fromTokens({"left cmd", " "}), Chord(M::command | M::leftCommand));
  auto rejected = Chord::parsing("cmd+meta");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().token, "meta");
  EXPECT_EQ(Chord(M::fn | M::command | M::leftCommand).description(), "L⌘fn");
}

TEST(ChordTest, EncodesTokensInCanonicalOrder) {
  // The bits do not remember the order they were combined in, so the encoder's fixed order puts
  // option before fn here.
  EXPECT_EQ(Chord(M::fn | M::option).toJSON().dump(), R"({"modifiers":["option","fn"]})");
  EXPECT_EQ(Chord().toJSON().dump(), R"({"modifiers":[]})");
}

TEST(ChordTest, DecodesTokenLists) {
  struct Row {
    const char* text;
    Modifier expected;
  };
  // Entries are trimmed, read without regard to case and may be aliases: "ralt" becomes option
  // plus rightOption. Blank entries add nothing, and unknown keys beside "modifiers" are ignored.
  const std::vector<Row> rows{
      {R"({"modifiers": []})", Modifier()},
      {R"({"modifiers": ["", "  ", "\t lcmd "]})", M::command | M::leftCommand},
      {R"({"modifiers": ["ralt", "Shift"], "extra": 1})", M::option | M::rightOption | M::shift},
      {R"({"modifiers": ["left cmd", "fn"]})", M::command | M::leftCommand | M::fn},
  };
  for (const Row& row : rows) {
    auto decoded = Chord::fromJSON(nlohmann::json::parse(row.text));
    ASSERT_TRUE(decoded.has_value()) << row.text;
    EXPECT_EQ(decoded->modifiers, row.expected) << row.text;
  }
}

TEST(ChordTest, RejectsMalformedObjects) {
  const std::string unknownBogus =
      "Unknown modifier \"bogus\". Valid modifiers: control, option, shift, command, fn (aliases: ctrl, "
      "opt/alt, "
      "cmd, globe, and the ⌃⌥⇧⌘ glyphs).";
  struct Row {
    const char* text;
    DecodeError::Code code;
    std::string message;  // checked when not empty
  };
  // The code depends on what is wrong: a missing key, null, a wrong type, or a string that names
  // no modifier. "Modifiers" counts as missing because keys are case-sensitive. One number in the
  // list makes the whole decode fail, and "right fn" is refused although plain "fn" is accepted.
  const std::vector<Row> rows{
      {R"({"modifiers": ["cmd", "bogus"]})", DecodeError::Code::dataCorrupted, unknownBogus},
      // The entry is trimmed before it reaches the tokenizer.
      {R"({"modifiers": ["  bogus "]})", DecodeError::Code::dataCorrupted, unknownBogus},
      {R"({"modifiers": ["right fn"]})", DecodeError::Code::dataCorrupted, ""},
      {R"({})", DecodeError::Code::keyNotFound, ""},
      {R"({"Modifiers": ["cmd"]})", DecodeError::Code::keyNotFound, ""},
      {R"({"modifiers": null})", DecodeError::Code::valueNotFound, ""},
      {R"({"modifiers": "cmd"})", DecodeError::Code::typeMismatch, ""},
      {R"({"modifiers": ["cmd", 7]})", DecodeError::Code::typeMismatch, ""},
      {R"(["cmd"])", DecodeError::Code::typeMismatch, ""},
      {R"("cmd")", DecodeError::Code::typeMismatch, ""},
  };
  for (const Row& row : rows) {
    auto decoded = Chord::fromJSON(nlohmann::json::parse(row.text));
    ASSERT_FALSE(decoded.has_value()) << row.text;
    EXPECT_EQ(decoded.error().code, row.code) << row.text;
    if (!row.message.empty()) {
      EXPECT_EQ(decoded.error().message, row.message) << row.text;
    }
  }
}

TEST(ChordTest, ReencodingNormalisesTokens) {
  auto decoded = Chord::fromJSON(nlohmann::json::parse(R"({"modifiers": ["ralt", "Shift"]})"));
  ASSERT_TRUE(decoded.has_value());
  // One token carries both kind and side, so "ralt" returns as "right option" with no extra
  // "option" beside it.
  EXPECT_EQ(decoded->toJSON().dump(), R"({"modifiers":["right option","shift"]})");
  EXPECT_EQ(Chord::fromJSON(decoded->toJSON()), *decoded);
}

TEST(ChordTest, EqualAndHashedOnModifiers) {
  // Both elements hold the same bits, so the set keeps one. This needs the hash to agree with
  // equality.
  std::unordered_set<Chord> set{Chord(M::fn | M::option), Chord(Modifier(0x880000))};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(Chord(M::fn), Chord(M::fn | M::option));
}

TEST(AnchorTest, RawValuesAreExact) {
  auto cases = allCases<Anchor>();
  // Must stop the test on failure, since the next lines index both elements.
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0], Anchor::bottomRight);
  EXPECT_EQ(cases[1], Anchor::nearestCorner);
  for (Anchor a : cases) EXPECT_EQ(fromString<Anchor>(toString(a)), a);
  EXPECT_EQ(toString(Anchor::nearestCorner), "nearestCorner");
  // Lookup is exact: another case or an empty string gives nothing, not a default anchor.
  EXPECT_EQ(fromString<Anchor>("nearestcorner"), std::nullopt);
  EXPECT_EQ(fromString<Anchor>("NearestCorner"), std::nullopt);
  EXPECT_EQ(fromString<Anchor>(""), std::nullopt);
}

TEST(AnchorTest, CodesAsItsRawString) {
  EXPECT_EQ(toJSON(Anchor::bottomRight).dump(), R"("bottomRight")");
  EXPECT_EQ(anchorFromJSON(nlohmann::json("nearestCorner")), Anchor::nearestCorner);
  auto wrongCase = anchorFromJSON(nlohmann::json("NearestCorner"));
  ASSERT_FALSE(wrongCase.has_value());
  // A string that names no anchor is corrupt data, while a number is a type mismatch.
  EXPECT_EQ(wrongCase.error().code, DecodeError::Code::dataCorrupted);
  auto wrongType = anchorFromJSON(nlohmann::json(1));
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().code, DecodeError::Code::typeMismatch);
}

}  // namespace
}  // namespace orvane
