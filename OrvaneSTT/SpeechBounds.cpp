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

}  // namespace

SpeechBounds SpeechBounds::find(std::span<const float> mono) {
  const std::size_t frames = mono.size() / frameSamples + (mono.size() % frameSamples ? 1 : 0);
  if (frames == 0) return {};
  std::vector<float> levels(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t from = f * frameSamples;
    const std::size_t to = std::min(mono.size(), from + frameSamples);
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(mono[i]) * mono[i];
    levels[f] = static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
  }
  std::vector<float> sorted = levels;
  const auto quiet = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 20);
  std::nth_element(sorted.begin(), quiet, sorted.end());
  const float floor = *quiet;
  const float peak = *std::max_element(levels.begin(), levels.end());
  const float threshold = std::max({floor * floorRatio, peak * peakRatio, silenceLevel});
  // A recording loud from end to end has no quiet to tell speech from.
  if (peak < threshold) return {};
  std::size_t first = frames, last = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (levels[f] < threshold) continue;
    first = std::min(first, f);
    last = f;
  }
  if (first == frames) return {};
  return {first * frameSamples, std::min(mono.size(), (last + 1) * frameSamples)};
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
