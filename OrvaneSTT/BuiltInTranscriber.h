#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <spdlog/logger.h>

#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

// The system recogniser: PocketSphinx with Debian's US English model. It has
// no model of its own to load; every transcription makes a fresh decoder and
// reads the whole recording, brought to 16 kHz mono when it is not.
class BuiltInTranscriber final : public Transcribing {
public:
  static constexpr const char* domain = "AppleSpeechTranscriber";
  // Codes of `domain`: the recording has no frames; it cannot be converted.
  enum TranscribeError : int { emptyAudio = 1, converterUnavailable = 2 };
  static constexpr int recognizerRate = 16000;
  // Debian's package pocketsphinx-en-us.
  static constexpr const char* defaultModelFolder = "/usr/share/pocketsphinx/model/en-us";

  // `locale` in BCP-47 ("en-US"); `modelFolder` holds en-us/, en-us.lm.bin
  // and cmudict-en-us.dict.
  explicit BuiltInTranscriber(std::string locale, std::filesystem::path modelFolder = defaultModelFolder);

  SpeechBackend backend() const override { return SpeechBackend::appleSpeechAnalyzer; }
  // True when the locale is supported ("en-US" only) and the model files are
  // installed.
  bool prepare(std::stop_token stop) override;
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;

  const std::string& locale() const { return locale_; }

  // The frames a converted recording may need: floor(target × frames ÷
  // source) + 1024 (48,000 frames at 48 kHz to 16 kHz: 17,024).
  static std::int64_t convertedCapacity(std::int64_t frames, int sourceRate, int targetRate);
  // The user's current locale in BCP-47, from LC_ALL, LC_MESSAGES, LANG in that
  // order (the first set and non-empty): "en_US.UTF-8" → "en-US".
  static std::string currentLocale();

private:
  std::string locale_;
  std::filesystem::path modelFolder_;
  std::shared_ptr<spdlog::logger> log_;
};

}  // namespace orvane
