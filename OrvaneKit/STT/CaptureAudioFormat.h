#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// The input format of the latest capture, with the labels the dictation
// indicator shows. The device name is shown apart and is part of none of them.
struct CaptureAudioFormat {
  double sampleRate = 0;  // Hz, always positive for a capture that started
  int channelCount = 0;
  int bitDepth = 0;  // bits per sample
  bool isFloat = false;
  std::optional<std::string> deviceName;  // the default input's name; none when unknown

  // sampleRate × channels × bit depth.
  double bitrateBitsPerSecond() const;
  // "48 kHz" for a whole number of kilohertz, else "44.1 kHz".
  std::string sampleRateLabel() const;
  // "1.5 Mbps" from 1,000,000 b/s up, else "256 kbps".
  std::string bitrateLabel() const;
  // "48 kHz · mono · 32-bit float · 1.5 Mbps".
  std::string summary() const;

  bool operator==(const CaptureAudioFormat&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::CaptureAudioFormat> {
  std::size_t operator()(const orvane::CaptureAudioFormat& format) const noexcept;
};
