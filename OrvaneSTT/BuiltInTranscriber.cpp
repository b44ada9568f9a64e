#include "OrvaneSTT/BuiltInTranscriber.h"

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <unicode/locid.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/AudioFile.h"

namespace orvane {
namespace {

constexpr const char* supportedLocales[] = {"en-US"};

void silenceSphinx() {
  static std::once_flag once;
  // PocketSphinx prints its whole configuration on every decoder; nothing of
  // it belongs in the application's output.
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

}  // namespace

BuiltInTranscriber::BuiltInTranscriber(std::string locale, std::filesystem::path modelFolder)
    : locale_(std::move(locale)), modelFolder_(std::move(modelFolder)), log_(Log::category("stt.apple")) {}

std::string BuiltInTranscriber::currentLocale() {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* text = std::getenv(name); text && *text) {
      value = text;
      break;
    }
  }
  if (value.empty()) value = "C";
  // The POSIX form's code set and modifier are no part of a language tag.
  value = value.substr(0, value.find_first_of(".@"));
  UErrorCode status = U_ZERO_ERROR;
  const std::string tag = icu::Locale(value.c_str()).toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return "und";
  return tag;
}

std::int64_t BuiltInTranscriber::convertedCapacity(std::int64_t frames, int sourceRate, int targetRate) {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(targetRate) * static_cast<double>(frames) /
                                              static_cast<double>(sourceRate))) +
         1024;
}

bool BuiltInTranscriber::prepare(std::stop_token) {
  const bool supported = std::any_of(std::begin(supportedLocales), std::end(supportedLocales),
                                     [&](const char* tag) { return locale_ == tag; });
  if (!supported) {
    log_->error("locale not supported by PocketSphinx: {}", locale_);
    return false;
  }
  // The recogniser's assets are Debian's model files; they cannot be
  // installed from here.
  std::error_code error;
  for (const char* part : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"}) {
    if (!std::filesystem::exists(modelFolder_ / part, error)) {
      log_->error("speech model install failed: {} is missing; install the Debian package pocketsphinx-en-us",
                  (modelFolder_ / part).string());
      return false;
    }
  }
  return true;
}

std::expected<std::string, TranscriptionError> BuiltInTranscriber::transcribe(const CapturedAudio& audio,
                                                                              std::stop_token stop) {
  auto data = AudioFile::read(audio.fileURL);
  if (!data) return std::unexpected(data.error());
  if (data->frames <= 0 || data->channels <= 0) {
    return std::unexpected(TranscriptionError::make(domain, emptyAudio, "The recording holds no audio."));
  }

  // Only a different rate or channel count is converted.
  std::vector<float> mono;
  if (data->sampleRate == recognizerRate && data->channels == 1) {
    mono = std::move(data->samples);
  } else {
    std::vector<float> downmixed(static_cast<std::size_t>(data->frames));
    for (std::int64_t frame = 0; frame < data->frames; ++frame) {
      float sum = 0;
      for (int c = 0; c < data->channels; ++c) sum += data->samples[static_cast<std::size_t>(frame * data->channels + c)];
      downmixed[static_cast<std::size_t>(frame)] = sum / static_cast<float>(data->channels);
    }
    if (data->sampleRate == recognizerRate) {
      mono = std::move(downmixed);
    } else {
      const std::int64_t capacity = convertedCapacity(data->frames, data->sampleRate, recognizerRate);
      if (data->sampleRate <= 0 || capacity > 4'294'967'295LL) {
        return std::unexpected(
            TranscriptionError::make(domain, converterUnavailable, "The recording cannot be converted."));
      }
      mono.resize(static_cast<std::size_t>(capacity));
      SRC_DATA conversion{};
      conversion.data_in = downmixed.data();
      conversion.input_frames = static_cast<long>(downmixed.size());
      conversion.data_out = mono.data();
      conversion.output_frames = static_cast<long>(mono.size());
      conversion.src_ratio = static_cast<double>(recognizerRate) / data->sampleRate;
      if (src_simple(&conversion, SRC_SINC_MEDIUM_QUALITY, 1) != 0) {
        return std::unexpected(
            TranscriptionError::make(domain, converterUnavailable, "The recording cannot be converted."));
      }
      mono.resize(static_cast<std::size_t>(conversion.output_frames_gen));
    }
  }
  if (stop.stop_requested()) return std::unexpected(TranscriptionError::make(domain, -999, "cancelled"));

  // PocketSphinx reads 16-bit samples.
  std::vector<std::int16_t> pcm(mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f));
  }

  silenceSphinx();
  Decoder sphinx;
  const std::string hmm = (modelFolder_ / "en-us").string();
  const std::string lm = (modelFolder_ / "en-us.lm.bin").string();
  const std::string dict = (modelFolder_ / "cmudict-en-us.dict").string();
  sphinx.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                              "-logfn", "/dev/null", nullptr);
  if (sphinx.config) sphinx.decoder = ps_init(sphinx.config);
  if (!sphinx.decoder) {
    return std::unexpected(TranscriptionError::make(domain, 3, "The speech recogniser could not start."));
  }
  ps_start_utt(sphinx.decoder);
  ps_process_raw(sphinx.decoder, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(sphinx.decoder);
  const char* hypothesis = ps_get_hyp(sphinx.decoder, nullptr);
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace orvane
