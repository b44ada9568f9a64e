#include "OrvaneSTT/SpeechBounds.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// A frame is speech when it is this many times louder than the quiet floor
// of the recording (its fifth-quietest percentile) and within this fraction
// of the loudest frame's level: the one keeps room noise out, the other
// keeps breath and soft consonants near a loud voice in.
constexpr float floorRatio = 4.0f;
constexpr float peakRatio = 0.03f;
// Below this level (about -60 dBFS) a frame is silence whatever the rest.
constexpr float silenceLevel = 0.001f;

// A pause this long (frames of 20 ms) ends a sentence or a clause; shorter
// gaps lie between words.
constexpr std::size_t pauseFrames = 12;

// The loudness of each frame and the level speech stands out at; no frames
// are loud when nothing stands out.
struct FrameLevels {
  std::vector<float> levels;
  float threshold = 0;
  std::size_t first = 0, last = 0;  // the first and last loud frame
  bool hasSpeech = false;

  explicit FrameLevels(std::span<const float> mono) {
    const std::size_t frames =
        mono.size() / SpeechBounds::frameSamples + (mono.size() % SpeechBounds::frameSamples ? 1 : 0);
    if (frames == 0) return;
    levels.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      const std::size_t from = f * SpeechBounds::frameSamples;
      const std::size_t to = std::min(mono.size(), from + SpeechBounds::frameSamples);
      double sum = 0;
      for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(mono[i]) * mono[i];
      levels[f] = static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
    }
    std::vector<float> sorted = levels;
    const auto quiet = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 20);
    std::nth_element(sorted.begin(), quiet, sorted.end());
    const float floor = *quiet;
    const float peak = *std::max_element(levels.begin(), levels.end());
    threshold = std::max({floor * floorRatio, peak * peakRatio, silenceLevel});
    // A recording loud from end to end has no quiet to tell speech from.
    if (peak < threshold) return;
    first = frames;
    for (std::size_t f = 0; f < frames; ++f) {
      if (levels[f] < threshold) continue;
      first = std::min(first, f);
      last = f;
    }
    hasSpeech = first != frames;
  }

  bool loud(std::size_t frame) const { return levels[frame] >= threshold; }
};

}  // namespace

SpeechBounds SpeechBounds::find(std::span<const float> mono) {
  const FrameLevels frames(mono);
  if (!frames.hasSpeech) return {};
  return {frames.first * frameSamples, std::min(mono.size(), (frames.last + 1) * frameSamples)};
}

std::vector<std::size_t> SpeechBounds::pieceStarts(std::span<const float> mono, std::size_t longest) {
  const FrameLevels frames(mono);
  // The frames of speech one piece holds besides its margins; at least one.
  const std::size_t margins = leadingMargin + trailingMargin;
  const std::size_t span = longest > margins + frameSamples ? (longest - margins) / frameSamples : 1;
  std::vector<std::size_t> starts;
  if (!frames.hasSpeech) return starts;
  std::size_t begin = frames.first;  // the piece's first loud frame
  while (frames.last - begin + 1 > span) {
    // Frames begin + 1 … limit may end the piece (the cut frame is the next
    // piece's first). The speech left is shared out evenly over the fewest
    // pieces that hold it, so no piece is much shorter than the others: a
    // short piece gives the model little to go on.
    const std::size_t limit = begin + span;
    const std::size_t left = frames.last - begin + 1;
    const std::size_t target = begin + left / ((left + span - 1) / span);
    const auto distance = [&](std::size_t frame) { return frame > target ? frame - target : target - frame; };
    // Without a pause the cut stays within a quarter of a piece of the even
    // share where it can: the longest gap anywhere may lie a second after
    // the last cut, and a piece that short gives the model little to go on.
    const auto near = [&](std::size_t frame) { return distance(frame) <= span / 4; };
    std::size_t cut = 0, best = 0;
    bool pause = false, nearCut = false;
    for (std::size_t f = begin + 1; f <= limit;) {
      if (frames.loud(f)) {
        ++f;
        continue;
      }
      std::size_t end = f;
      while (end < frames.levels.size() && !frames.loud(end)) ++end;
      const std::size_t length = end - f;
      // The middle of the gap, kept within the piece.
      const std::size_t middle = std::min(f + length / 2, limit);
      if (length >= pauseFrames) {
        // The pause nearest the even share.
        if (!pause || distance(middle) < distance(cut)) cut = middle;
        pause = true;
      } else if (!pause) {
        // Else the longest gap between words, near the even share first.
        const bool closer = near(middle);
        if (cut == 0 || (closer && !nearCut) ||
            (closer == nearCut && (length > best || (length == best && distance(middle) < distance(cut))))) {
          best = length;
          cut = middle;
          nearCut = closer;
        }
      }
      f = end;
    }
    if (cut == 0) {
      // No gap at all: the quietest frame within an eighth of a piece of the
      // even share (a second or so, several words), the nearest of equally
      // quiet ones.
      const std::size_t from = std::max(begin + 1, target > span / 8 ? target - span / 8 : 0);
      const std::size_t to = std::min(limit, target + span / 8);
      cut = std::min(target, to);
      for (std::size_t f = from; f <= to; ++f) {
        if (frames.levels[f] < frames.levels[cut] ||
            (frames.levels[f] == frames.levels[cut] && distance(f) < distance(cut))) {
          cut = f;
        }
      }
    }
    starts.push_back(cut * frameSamples);
    begin = cut;
    while (begin < frames.last && !frames.loud(begin)) ++begin;
  }
  return starts;
}

std::vector<float> SpeechBounds::framed(std::span<const float> mono) {
  const SpeechBounds bounds = find(mono);
  if (bounds.end == 0) return {mono.begin(), mono.end()};
  const std::size_t from = bounds.begin > leadingMargin ? bounds.begin - leadingMargin : 0;
  const std::size_t to = std::min(mono.size(), bounds.end + trailingMargin);
  std::vector<float> out;
  out.reserve(leadingMargin + (bounds.end - bounds.begin) + trailingMargin);
  // Zeros make up what the recording lacks of each margin.
  out.resize(leadingMargin - (bounds.begin - from), 0.0f);
  out.insert(out.end(), mono.begin() + static_cast<std::ptrdiff_t>(from), mono.begin() + static_cast<std::ptrdiff_t>(to));
  out.resize(out.size() + (trailingMargin - (to - bounds.end)), 0.0f);
  return out;
}

}  // namespace orvane
