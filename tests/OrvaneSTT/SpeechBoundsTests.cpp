#include "OrvaneSTT/SpeechBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace
}  // namespace orvane
