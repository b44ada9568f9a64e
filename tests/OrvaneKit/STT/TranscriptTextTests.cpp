/*
 * Pins down how transcripts are cleaned, stripped of repeated words, compared across speech
 * engines and diffed word by word, and how a change in the set of engines is planned. Most tests
 * walk a local table of inputs and expected results, so a new case is usually one more row.
 * SCOPED_TRACE names the failing row, because the EXPECT checks let the loop run on. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/STT/TranscriptArbiter.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvaneKit/STT/WordDiff.h"

namespace orvane {
namespace {

using B = SpeechBackend;

// A null result means that no speech is left once annotations are removed and whitespace is
// tidied. An annotation may span lines but needs its closing bracket, so "[unclosed text" survives
// whole. Punctuation or emoji alone count as nothing, while digits such as "42" count as speech.
TEST(TranscriptHygiene, Sanitized) {
  struct Row {
    std::string input;
    std::optional<std::string> keepFillers;  // dropFillerPhrases false
    // A filler phrase is dropped only when it is the whole text, whatever its case or end
    // punctuation: "Thank you." goes, "Thank you for the help" stays.
    std::optional<std::string> dropFillers;  // dropFillerPhrases true
  };
  const Row rows[] = {
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"...", std::nullopt, std::nullopt},
      {"[Music]", std::nullopt, std::nullopt},
      {"(laughs)", std::nullopt, std::nullopt},
      {"*coughs*", std::nullopt, std::nullopt},
      {"♪ la la ♪", std::nullopt, std::nullopt},
      {"♫ tune ♫", std::nullopt, std::nullopt},
      {"<|endoftext|>", std::nullopt, std::nullopt},
      {"[BLANK_AUDIO]", std::nullopt, std::nullopt},
      {"(laughs) Hello  there\n[applause]", "Hello there", "Hello there"},
      {"[multi\nline caption] words", "words", "words"},
      {"[unclosed text", "[unclosed text", "[unclosed text"},
      {"\t leading and trailing \u00A0\u2028", "leading and trailing", "leading and trailing"},
      {"Thank you.", "Thank you.", std::nullopt},
      {"Thanks for watching!", "Thanks for watching!", std::nullopt},
      {"THANK YOU VERY MUCH", "THANK YOU VERY MUCH", std::nullopt},
      {"Thank you for the help", "Thank you for the help", "Thank you for the help"},
      {"You", "You", std::nullopt},
      {"Bye!", "Bye!", std::nullopt},
      {"(coughs) open mail", "open mail", "open mail"},
      {"Привет, мир", "Привет, мир", "Привет, мир"},
      {"日本語です。", "日本語です。", "日本語です。"},
      {"😀🎉", std::nullopt, std::nullopt},
      {"42", "42", "42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(TranscriptHygiene::sanitized(row.input, false), row.keepFillers);
    EXPECT_EQ(TranscriptHygiene::sanitized(row.input, true), row.dropFillers);
    // The predicate must agree with sanitized() for the same flag: it is true exactly when
    // sanitized() returns no text.
    EXPECT_EQ(TranscriptHygiene::isNonSpeechArtifact(row.input, false), !row.keepFillers.has_value());
    EXPECT_EQ(TranscriptHygiene::isNonSpeechArtifact(row.input, true), !row.dropFillers.has_value());
  }
}

// Words match regardless of case and trailing punctuation, and the first copy is the one kept, so
// "Hello, hello" becomes "Hello,". A full stop after the earlier copy blocks the collapse: "yes.
// yes" stays, yet "yes yes." becomes "yes". Tokens made only of punctuation are not collapsed.
TEST(TranscriptHygiene, CollapseRepeatedWords) {
  struct Row {
    std::string input;
    // Longest repeated phrase to look for, in words. In "the cat the cat sat" a limit of 2 finds
    // the pair "the cat" twice and drops one; a limit of 1 compares only neighbouring words, finds
    // no match and changes nothing. Zero and negative limits still collapse single words.
    int limit;
    std::string expected;
  };
  // Whitespace has its own edge cases here: a lone word comes back with its padding untouched,
  // while with several words the ends are trimmed and runs of spaces shrink to one. Tabs and blank
  // lines between kept words survive.
  const Row rows[] = {
      {"I I think", 3, "I think"},
      {"the cat the cat sat", 2, "the cat sat"},
      {"the cat the cat sat", 6, "the cat sat"},
      {"the cat the cat sat", 1, "the cat the cat sat"},
      {"a a a a", 3, "a"},
      {"Go. Go. Go.", 3, "Go. Go. Go."},
      {"go go.", 3, "go"},
      {"yes yes.", 3, "yes"},
      {"yes. yes", 3, "yes. yes"},
      {"Hello, hello", 3, "Hello,"},
      {"the the", 0, "the"},
      {"the the", -4, "the"},
      {"one two\n\nthree three", 3, "one two\n\nthree"},
      {"  word  ", 3, "  word  "},
      {"  spaced   out  ", 3, "spaced out"},
      {"— —", 3, "— —"},
      {"tab\tword tab\tword", 3, "tab\tword"},
      {"Привет привет мир", 3, "Привет мир"},
      {"", 3, ""},
  };
  for (const Row& row : rows) {
    // The limit is part of the trace because some inputs appear under several limits.
    SCOPED_TRACE(row.input + " / " + std::to_string(row.limit));
    EXPECT_EQ(TranscriptHygiene::collapseRepeatedWords(row.input, row.limit), row.expected);
  }
}

// Candidates without speech are discarded first, then the rest are grouped by text without regard
// to case or punctuation. One group means agreement and several mean divergence. Groups are
// ordered by member count, then by fastest time, then by first appearance.
TEST(TranscriptArbiter, Resolve) {
  struct Row {
    std::string name;
    // Each candidate holds an engine, its text and the time it took; a lower time is faster.
    std::vector<TranscriptCandidate> candidates;
    std::optional<TranscriptResolution> expected;
  };
  // A diverged group lists its engines, its longest text and its lowest time, and the last two may
  // come from different members. With "turn left" at 0.8 and "turn left." at 1.2, the group shows
  // the 10-character text with 0.8, and its two members put it ahead of "turn loft" at 0.5.
  const std::vector<Row> rows = {
      {"no candidates", {}, std::nullopt},
      {"only annotations and punctuation",
       {{B::whisperKit, "[Music]", 0.5}, {B::fluidAudio, "...", 0.4}},
       std::nullopt},
      {"one usable candidate", {{B::whisperKit, "open mail", 0.5}}, TranscriptResolution::agreed("open mail")},
      {"a blank-audio candidate beside it changes nothing",
       {{B::fluidAudio, "[BLANK_AUDIO]", 0.1}, {B::whisperKit, "open mail", 0.5}},
       TranscriptResolution::agreed("open mail")},
      {"agreement takes the longer text, not the faster one",
       {{B::fluidAudio, "Hello world", 0.6}, {B::whisperKit, "Hello, world!", 0.9}},
       TranscriptResolution::agreed("Hello, world!")},
      {"equally long texts: the first wins",
       {{B::fluidAudio, "Hello world!", 0.6}, {B::whisperKit, "hello, world", 0.9}},
       TranscriptResolution::agreed("Hello world!")},
      {"the longest text counts user-perceived characters, not code points or bytes",
       // 14 characters in 16 code points against 15 in 15.
       {{B::fluidAudio, "hello world \U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 0.3},
        {B::whisperKit, "hello, world!!!", 0.5}},
       TranscriptResolution::agreed("hello, world!!!")},
      {"a combining mark is part of its character: equally long, the first stays",
       // Six characters each; the second has more code points.
       {{B::fluidAudio, "cafe\u0301!!", 0.2}, {B::whisperKit, "cafe\u0301\U0001F44D\U0001F3FD!", 0.1}},
       TranscriptResolution::agreed("cafe\u0301!!")},
      {"the two-engine group comes first although the other was fastest",
       {{B::whisperKit, "turn left", 0.8}, {B::fluidAudio, "turn left.", 1.2}, {B::nemotron, "turn loft", 0.5}},
       TranscriptResolution::diverged({{{B::whisperKit, B::fluidAudio}, "turn left.", 0.8},
                                       {{B::nemotron}, "turn loft", 0.5}})},
      {"single groups: the faster first",
       {{B::whisperKit, "yes", 0.9}, {B::fluidAudio, "yes sir", 0.4}},
       TranscriptResolution::diverged({{{B::fluidAudio}, "yes sir", 0.4}, {{B::whisperKit}, "yes", 0.9}})},
      {"an annotation counts in the grouping key",
       {{B::whisperKit, "(laughs) hello", 0.5}, {B::fluidAudio, "hello", 0.6}},
       TranscriptResolution::diverged({{{B::whisperKit}, "(laughs) hello", 0.5}, {{B::fluidAudio}, "hello", 0.6}})},
      {"equal keys keep the order of first appearance",
       {{B::nemotron, "beta", 0.5}, {B::whisperKit, "alpha", 0.5}, {B::fluidAudio, "gamma", 0.5}},
       TranscriptResolution::diverged({{{B::nemotron}, "beta", 0.5},
                                       {{B::whisperKit}, "alpha", 0.5},
                                       {{B::fluidAudio}, "gamma", 0.5}})},
      {"members with equal times keep input order",
       {{B::nemotron, "go", 0.5}, {B::appleSpeechAnalyzer, "Go.", 0.5}, {B::whisperKit, "stop", 0.1}},
       TranscriptResolution::diverged({{{B::nemotron, B::appleSpeechAnalyzer}, "Go.", 0.5},
                                       {{B::whisperKit}, "stop", 0.1}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto resolved = TranscriptArbiter::resolve(row.candidates);
    EXPECT_EQ(resolved, row.expected);
  }
}

TEST(TranscriptGroup, DisplayNames) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces. The names are display labels, not enumerator names, joined in member order.
  EXPECT_EQ((TranscriptGroup{{B::fluidAudio, B::appleSpeechAnalyzer}, "x", 0}).displayNames(),
            "Parakeet, Moonshine");
  EXPECT_EQ(TranscriptGroup{}.displayNames(), "");
}

// A plan holds the desired engines in their order, then those to add, then those to remove.
TEST(HyperEngineReconcile, Plan) {
  using Plan = HyperEngineReconcile::Plan;
  const B a = B::appleSpeechAnalyzer, b = B::whisperKit, c = B::fluidAudio, d = B::nemotron;
  // b is in both lists, so it is neither added nor removed; a and c are new, and d is no longer
  // wanted.
  const std::vector<B> desired1 = {a, b, c}, current1 = {b, d};
  const Plan p1 = HyperEngineReconcile::plan(desired1, current1);
  EXPECT_EQ(p1, (Plan{{a, b, c}, {a, c}, {d}}));
  EXPECT_TRUE(p1.hasMembershipChange());

  // The same members in another order: the plan carries the new order but reports no membership
  // change, so a caller looking only at hasMembershipChange() would miss the reordering.
  const std::vector<B> desired2 = {b, a}, current2 = {a, b};
  const Plan p2 = HyperEngineReconcile::plan(desired2, current2);
  EXPECT_EQ(p2, (Plan{{b, a}, {}, {}}));
  EXPECT_FALSE(p2.hasMembershipChange());

  const Plan p3 = HyperEngineReconcile::plan({}, {});
  EXPECT_EQ(p3, Plan{});
  EXPECT_FALSE(p3.hasMembershipChange());
}

// Words are compared without case or surrounding punctuation, and equal runs take their spelling
// from the second text, joined by single spaces. An apostrophe inside a word and a "$" still
// count, so "$5" and "5" differ. Where a word is replaced, the deletion comes before the
// insertion. A standalone dash matches a standalone "...".
TEST(WordDiff, Diff) {
  using Op = WordDiff::Op;
  using Segments = std::vector<WordDiff::Segment>;
  struct Row {
    std::string a, b;
    Segments expected;
  };
  const Row rows[] = {
      {"", "", {}},
      {" \t\n", "  ", {}},
      {"", "a b", {{Op::insert, "a b"}}},
      {"a b", "", {{Op::delete_, "a b"}}},
      {"Hello, World!", "hello world", {{Op::equal, "hello world"}}},
      {"the cat sat", "the dog sat", {{Op::equal, "the"}, {Op::delete_, "cat"}, {Op::insert, "dog"}, {Op::equal, "sat"}}},
      {"a b c", "a c", {{Op::equal, "a"}, {Op::delete_, "b"}, {Op::equal, "c"}}},
      {"a   b\tc\nd", "a b c d", {{Op::equal, "a b c d"}}},
      {"don't stop", "dont stop", {{Op::delete_, "don't"}, {Op::insert, "dont"}, {Op::equal, "stop"}}},
      {"costs $5", "costs 5", {{Op::equal, "costs"}, {Op::delete_, "$5"}, {Op::insert, "5"}}},
      {"well — done", "well ... done", {{Op::equal, "well ... done"}}},
      {"«Привет» мир", "привет, мир", {{Op::equal, "привет, мир"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " | " + row.b);
    EXPECT_EQ(WordDiff::diff(row.a, row.b), row.expected);
    // Starts true so that an empty diff counts as equal, which is what areEqual() must say of two
    // blank texts. One insert or delete segment turns it false.
    bool allEqual = true;
    for (const auto& segment : row.expected) allEqual = allEqual && segment.op == Op::equal;
    EXPECT_EQ(WordDiff::areEqual(row.a, row.b), allEqual);
  }
}

}  // namespace
}  // namespace orvane
