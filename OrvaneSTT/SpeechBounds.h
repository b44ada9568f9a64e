#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orvane {

// Where the speech of a recording lies, found from the loudness of short
// frames, and the recording cut to it with a margin of silence on each side.
//
// Moonshine transcribes a short utterance best with a few tenths of a second
// of quiet around it: speech that begins at the first sample, or a second of
// held silence after it, makes it drop the first word or answer nothing.
// Measured on espeak-ng voices at several speeds, with and without room
// noise: 0.4 s before and 0.2 s after lose no more words than 0.3 s after,
// while less before loses first words and less after, in noise, now and then
// makes it repeat the sentence over and over. Every margin sample is decoded
// after the key is let go, so they are no wider.
// The cut never takes speech away: everything from the first loud frame to
// the last stays, with the recording's own audio in the margins, and zeros
// where the recording has none (speech at the very start or end).
struct SpeechBounds {
  static constexpr int frameSamples = 320;              // 20 ms at 16 kHz
  static constexpr std::size_t leadingMargin = 6400;    // 0.4 s at 16 kHz
  static constexpr std::size_t trailingMargin = 3200;   // 0.2 s at 16 kHz

  // First and one past the last sample of the loud frames; none found when
  // `end` is 0 (silence, or no frame stands out from the quietest ones).
  std::size_t begin = 0;
  std::size_t end = 0;

  static SpeechBounds find(std::span<const float> mono);

  // 16 kHz mono audio cut to its speech with the margins; the audio as it is
  // when no speech stands out, so the recogniser decides.
  static std::vector<float> framed(std::span<const float> mono);
};

}  // namespace orvane
