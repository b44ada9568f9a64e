/*
 * Derives the bit rate from the raw format fields and builds the display labels, which the summary
 * joins into one line. Nothing is stored, so the labels follow the fields whenever these change.
 * The hash covers the same fields as the equality operator, device name included.
 */
#include "OrvaneKit/STT/CaptureAudioFormat.h"

#include <cmath>
#include <cstdio>

namespace orvane {

namespace {

std::string formatted(const char* format, double value) {
  char buffer[64];
  // snprintf cuts text that does not fit and still ends it with a null, so a huge value cannot
  // overrun the buffer.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string channelText(int count) {
  if (count == 1) return "mono";
  if (count == 2) return "stereo";
  return std::to_string(count) + " ch";
}

}  // namespace

double CaptureAudioFormat::bitrateBitsPerSecond() const {
  return sampleRate * static_cast<double>(channelCount) * static_cast<double>(bitDepth);
}

std::string CaptureAudioFormat::sampleRateLabel() const {
  double kilohertz = sampleRate / 1000;
  // 48000 Hz gives 48, equal to its truncation, so no decimal is shown; 44100 Hz gives 44.1 and
  // falls through. Infinity also equals its truncation, hence the isfinite test.
  if (std::isfinite(kilohertz) && kilohertz == std::trunc(kilohertz)) return formatted("%.0f kHz", kilohertz);
  return formatted("%.1f kHz", kilohertz);
}

std::string CaptureAudioFormat::bitrateLabel() const {
  double bitrate = bitrateBitsPerSecond();
  // 48000 × 1 × 32 = 1,536,000 reads "1.5 Mbps"; 16000 × 1 × 16 = 256,000 reads "256 kbps".
  if (bitrate >= 1'000'000) return formatted("%.1f Mbps", bitrate / 1'000'000);
  return formatted("%.0f kbps", bitrate / 1000);
}

std::string CaptureAudioFormat::summary() const {
  std::string depth = std::to_string(bitDepth) + "-bit";
  if (isFloat) depth += " float";
  static constexpr const char* separator = " \u00B7 ";
  return sampleRateLabel() + separator + channelText(channelCount) + separator + depth + separator + bitrateLabel();
}

}  // namespace orvane

std::size_t std::hash<orvane::CaptureAudioFormat>::operator()(const orvane::CaptureAudioFormat& format) const noexcept {
  std::size_t seed = std::hash<double>{}(format.sampleRate);
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<int>{}(format.channelCount));
  mix(std::hash<int>{}(format.bitDepth));
  mix(std::hash<bool>{}(format.isFloat));
  // An absent name mixes in a fixed number, so equal formats without a name still hash alike.
  mix(format.deviceName ? std::hash<std::string>{}(*format.deviceName) : 0x51ed27);
  return seed;
}
