#include "OrvaneSTT/SpeechBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t second = 16000;

// Silence with a burst of "speech" (a tone of `level`) from `from` to `to`.
std::vector<float> burst(std::size_t length, std::size_t from, std::size_t to, float level, float noise = 0) {
  std::vector<float> audio(length);
  unsigned state = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    const float hiss = noise * (static_cast<float>(state >> 16 & 0x7fff) / 16384.0f - 1.0f);
    audio[i] = hiss + (i >= from && i < to ? level * std::sin(static_cast<float>(i) * 0.3f) : 0.0f);
  }
  return audio;
}

TEST(SpeechBounds, KeepsEverySampleOfSpeechWithAQuietMarginOnEachSide) {
  struct Case {
    const char* name;
    std::size_t length, from, to;
    float level, noise;
  };
  const Case cases[] = {
      {"speech in the middle of a long hold", 5 * second, second, 2 * second, 0.2f, 0},
      {"speech from the first sample", 2 * second, 0, second, 0.2f, 0},
      {"speech to the last sample", 2 * second, second, 2 * second, 0.2f, 0},
      {"speech a moment after the press", 2 * second, second / 5, second, 0.2f, 0},
      {"speech a few samples before the release", 2 * second, second / 2, 2 * second - 100, 0.2f, 0},
      {"a quiet voice over room noise", 4 * second, second / 2, 3 * second, 0.05f, 0.004f},
      {"a quiet soft start beside a loud word", 3 * second, second, 2 * second, 0.01f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = burst(c.length, c.from, c.to, c.level, c.noise);
    if (std::string(c.name).find("soft start") != std::string::npos) {
      // A loud word follows the soft start: the soft part must stay.
      for (std::size_t i = c.from + second / 2; i < c.to; ++i) audio[i] *= 20;
    }
    const auto bounds = SpeechBounds::find(audio);
    EXPECT_LE(bounds.begin, c.from);
    EXPECT_GE(bounds.end, c.to);
    EXPECT_LT(c.from - std::min(c.from, bounds.begin), SpeechBounds::frameSamples);
    EXPECT_LT(bounds.end - c.to, static_cast<std::size_t>(SpeechBounds::frameSamples));

    const auto framed = SpeechBounds::framed(audio);
    ASSERT_EQ(framed.size(), SpeechBounds::leadingMargin + (bounds.end - bounds.begin) + SpeechBounds::trailingMargin);
    // The speech, sample for sample, right after the leading margin.
    for (std::size_t i = bounds.begin; i < bounds.end; ++i) {
      ASSERT_EQ(framed[SpeechBounds::leadingMargin + i - bounds.begin], audio[i]) << i;
    }
    // The margins hold the recording's own audio where it has some.
    if (bounds.begin >= SpeechBounds::leadingMargin) {
      EXPECT_EQ(framed[0], audio[bounds.begin - SpeechBounds::leadingMargin]);
    } else {
      EXPECT_EQ(framed[0], 0.0f);
    }
  }
}

TEST(SpeechBounds, TheCutKeepsOnlyTheMarginsOfTheHeldSilence) {
  // Every margin sample is decoded after the release: of the held key's
  // silence only 0.4 s before the speech and 0.2 s after it stay, taken from
  // the recording where it has them.
  struct Case {
    const char* name;
    std::size_t length, from, to;
    std::size_t framedLength, zerosBefore, zerosAfter;
  };
  const Case cases[] = {
      {"speech in the middle of a long hold", 5 * second, second, 2 * second, 25600, 0, 0},
      {"speech held on for two seconds after", 4 * second, second / 2, 2 * second, 33600, 0, 0},
      {"speech 60 ms after the press", 2 * second, 960, second, 24640, 5440, 0},
      {"speech from the first sample", 2 * second, 0, second, 25600, 6400, 0},
      {"speech to the last sample", 2 * second, second, 2 * second, 25600, 0, 3200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A faint hiss, so the recording's own quiet is told from the zeros added.
    const auto audio = burst(c.length, c.from, c.to, 0.2f, 0.001f);
    const auto framed = SpeechBounds::framed(audio);
    EXPECT_EQ(framed.size(), c.framedLength);
    const auto zerosFrom = [](auto first, auto last) {
      return static_cast<std::size_t>(std::find_if(first, last, [](float x) { return x != 0.0f; }) - first);
    };
    EXPECT_EQ(zerosFrom(framed.begin(), framed.end()) / 16, c.zerosBefore / 16);
    EXPECT_EQ(zerosFrom(framed.rbegin(), framed.rend()) / 16, c.zerosAfter / 16);
  }
}

TEST(SpeechBounds, AudioWithoutSpeechThatStandsOutIsLeftAsItIs) {
  for (const auto& audio : {std::vector<float>(second, 0.0f), burst(second, 0, second, 0.2f), std::vector<float>{}}) {
    EXPECT_EQ(SpeechBounds::find(audio).end, 0u);
    EXPECT_EQ(SpeechBounds::framed(audio), audio);
  }
}

// A recording of "words" (tones) between gaps: `layout` lists the lengths in
// milliseconds, loud and quiet by turns, starting with quiet.
struct Track {
  std::vector<float> audio;
  std::vector<std::pair<std::size_t, std::size_t>> gaps;  // quiet spans between words
};

Track track(const std::vector<int>& layout) {
  Track out;
  bool loud = false;
  for (std::size_t i = 0; i < layout.size(); ++i, loud = !loud) {
    const std::size_t from = out.audio.size();
    const std::size_t length = static_cast<std::size_t>(layout[i]) * 16;
    for (std::size_t n = 0; n < length; ++n) {
      out.audio.push_back(loud ? 0.2f * std::sin(static_cast<float>(from + n) * 0.3f) : 0.0f);
    }
    if (!loud && i > 0 && i + 1 < layout.size()) out.gaps.emplace_back(from, from + length);
  }
  return out;
}

// Words of 300 ms with 60 ms between them, and a pause of `pause` ms after
// every `perSentence` words, for `seconds` of speech.
std::vector<int> sentences(int seconds, int perSentence, int pause) {
  std::vector<int> layout = {200};
  int spoken = 0;
  for (int word = 1; spoken < seconds * 1000; ++word) {
    layout.push_back(300);
    layout.push_back(word % perSentence == 0 ? pause : 60);
    spoken += 300 + layout.back();
  }
  layout.back() = 500;  // the held key
  return layout;
}

// The layout with the gap after word `word` (from 1) widened to `ms`.
std::vector<int> withWiderGap(std::vector<int> layout, std::size_t word, int ms) {
  layout[2 * word] = ms;
  return layout;
}

TEST(SpeechBounds, LongSpeechIsCutInEvenPiecesAtItsPauses) {
  constexpr std::size_t longest = 12 * second;
  struct Case {
    const char* name;
    std::vector<int> layout;
    std::size_t pieces;  // the fewest that can hold the speech; one more where the pauses fall badly
    bool atPauses;       // every cut in a pause of 250 ms or more
  };
  const Case cases[] = {
      {"a short dictation stays whole", sentences(8, 6, 400), 1, true},
      {"just within one piece", sentences(11, 6, 400), 1, true},
      {"28 s of sentences", sentences(28, 6, 400), 3, true},
      {"40 s of sentences", sentences(40, 8, 300), 4, true},
      {"long sentences: a cut between words", sentences(30, 100, 400), 3, false},
      {"no gap at all", {3000, 30000, 3000}, 3, false},
      {"a short tail after a full piece", sentences(12, 6, 400), 2, true},
      {"no gap and a short tail", {3000, 12500, 3000}, 2, false},
      {"one wider gap between words right after the start", withWiderGap(sentences(22, 100, 400), 2, 120), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Track t = track(c.layout);
    const auto starts = SpeechBounds::pieceStarts(t.audio, longest);
    ASSERT_GE(starts.size() + 1, c.pieces);
    ASSERT_LE(starts.size() + 1, c.pieces + (c.pieces > 1 ? 1 : 0));
    std::vector<std::size_t> bounds = {0};
    bounds.insert(bounds.end(), starts.begin(), starts.end());
    bounds.push_back(t.audio.size());
    const auto speech = SpeechBounds::find(t.audio);
    std::vector<std::size_t> speechLengths;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      ASSERT_LT(bounds[i], bounds[i + 1]);
      const std::span<const float> piece(t.audio.data() + bounds[i], bounds[i + 1] - bounds[i]);
      EXPECT_LE(SpeechBounds::framed(piece).size(), longest) << "piece " << i;
      const std::size_t from = std::max(bounds[i], speech.begin), to = std::min(bounds[i + 1], speech.end);
      ASSERT_LT(from, to) << "piece " << i << " holds no speech";
      speechLengths.push_back(to - from);
    }
    // No word is cut where a gap could take the cut, and a pause takes it
    // where there is one.
    for (const std::size_t start : starts) {
      const bool inGap = std::ranges::any_of(t.gaps, [&](auto gap) { return start >= gap.first && start < gap.second; });
      const bool inPause = std::ranges::any_of(t.gaps, [&](auto gap) {
        return start >= gap.first && start < gap.second && gap.second - gap.first >= 250 * 16;
      });
      if (!t.gaps.empty()) {
        EXPECT_TRUE(inGap) << "a word is cut at " << start;
      }
      if (c.atPauses) {
        EXPECT_TRUE(inPause) << "the cut at " << start << " is not in a pause";
      }
    }
    // Even pieces: none under half the longest one.
    if (speechLengths.size() > 1) {
      const auto [shortest, longestPiece] = std::ranges::minmax(speechLengths);
      EXPECT_GE(shortest * 2, longestPiece);
    }
  }
}

TEST(SpeechBounds, RecordingsWithoutSpeechAreNeverCut) {
  for (const auto& audio : {std::vector<float>(40 * second, 0.0f), burst(40 * second, 0, 40 * second, 0.2f),
                            std::vector<float>{}}) {
    EXPECT_TRUE(SpeechBounds::pieceStarts(audio, 12 * second).empty());
  }
}

}  // namespace
}  // namespace orvane
