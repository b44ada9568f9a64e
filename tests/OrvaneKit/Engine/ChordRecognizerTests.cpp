/*
 * Runs a table of held modifier sets through recognizers and compares the gesture each one yields;
 * a row carries its own recognizer, so chords and the two on/off flags change per case.
 */
#include "OrvaneKit/Engine/ChordRecognizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using M = Modifier;

TEST(ChordRecognizer, GestureForHeldModifiers) {
  struct Row {
    std::string name;
    ChordRecognizer recognizer;
    Modifier held;
    Gesture expected;
  };
  // Resize is the move chord plus shift, so these rows need a match on the exact set of kinds: if
  // a subset were enough, control+option+command would give a move where none is expected.
  const ChordRecognizer distinct{Chord({M::control, M::option}), Chord({M::control, M::option, M::shift}), true, true};
  // Both gestures share one chord, so a tie-break decides: resize with both flags on, move once
  // the last flag is false.
  const ChordRecognizer same{Chord({M::control, M::option}), Chord({M::control, M::option}), true, true};
  const ChordRecognizer defaults{Chord({M::fn, M::option}), Chord({M::fn, M::command}), true, true};
  const std::vector<Row> rows = {
      {"move chord held", distinct, {M::control, M::option}, Gesture::move},
      {"resize chord held", distinct, {M::control, M::option, M::shift}, Gesture::resize},
      {"extra kind held", distinct, {M::control, M::option, M::command}, Gesture::none},
      {"part of a chord", distinct, {M::control}, Gesture::none},
      {"nothing held", distinct, {}, Gesture::none},
      {"side keys of a sideless chord", distinct, {M::control, M::leftControl, M::option, M::rightOption},
       Gesture::move},
      {"same kinds: resize wins", same, {M::control, M::option}, Gesture::resize},
      {"same kinds, resize off", ChordRecognizer{same.moveChord, same.resizeChord, true, false},
       {M::control, M::option}, Gesture::move},
      {"both off", ChordRecognizer{distinct.moveChord, distinct.resizeChord, false, false},
       {M::control, M::option}, Gesture::none},
      {"both off, resize keys", ChordRecognizer{distinct.moveChord, distinct.resizeChord, false, false},
       {M::control, M::option, M::shift}, Gesture::none},
      {"default move (Super+Alt)", defaults, {M::fn, M::option, M::leftOption}, Gesture::move},
      {"default resize", defaults, {M::fn, M::command, M::rightCommand}, Gesture::resize},
      {"empty chord never matches", ChordRecognizer{Chord(), Chord(), true, true}, {}, Gesture::none},
  };
  for (const auto& row : rows) {
    // A mismatch does not end the loop, and the row's name tells which case failed.
    EXPECT_EQ(row.recognizer.gesture(row.held), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace orvane
