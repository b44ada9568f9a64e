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

  // Where a long recording is cut to be decoded in pieces: the samples each
  // piece after the first begins at, none when the speech fits in one piece.
  // A piece's speech, with both margins, takes at most `longest` samples, and
  // the pieces share the speech about evenly. Each cut lies in the middle of a
  // pause: of the pauses of a sentence's length (a quarter of a second) that
  // keep the piece within `longest`, the one nearest the even share, else the
  // longest gap between words within a quarter of a piece of it (anywhere
  // when there is none there), and only where the speech never falls quiet
  // the quietest frame near it, so a word is cut only when no gap is left to
  // cut at.
  static std::vector<std::size_t> pieceStarts(std::span<const float> mono, std::size_t longest);
};

}  // namespace orvane
