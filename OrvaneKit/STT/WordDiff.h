#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A word-by-word comparison of two transcripts for the chooser. Words compare
// by a key without case and surrounding punctuation; the segments carry the
// words as written.
struct WordDiff {
  //   equal   words of both texts (as written in the second)
  //   insert  words only in the second text
  //   delete  words only in the first text
  enum class Op { equal, insert, delete_ };

  struct Segment {
    Op op = Op::equal;
    std::string text;  // the run's words joined with single spaces
    bool operator==(const Segment&) const = default;
  };

  // The coalesced diff that turns `a` into `b`: a longest common subsequence
  // of the word keys; where both ways keep it as long, deletions come first.
  // Costs (m + 1) × (n + 1) integers for m and n words.
  static std::vector<Segment> diff(std::string_view a, std::string_view b);
  // Both texts have the same sequence of word keys.
  static bool areEqual(std::string_view a, std::string_view b);
};

}  // namespace orvane
