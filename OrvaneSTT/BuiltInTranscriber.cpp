#include "OrvaneSTT/BuiltInTranscriber.h"

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/Whitespace.h"
#include "OrvaneSTT/AudioFile.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "OrvaneSTT/SpeechBounds.h"

namespace orvane {
namespace {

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

// The quiet added after the speech when Moonshine answered nothing: 0.4 s at 16 kHz.
constexpr std::size_t emptyRetryPadding = 6400;

// What a fresh recogniser decodes to take its arena's pages before the
// recording reaches it: 0.3 s of faint noise, enough for the decoder's
// largest buffers (silence ends before the decoder runs).
std::vector<float> warmUpNoise() {
  std::minstd_rand random(1);
  std::uniform_real_distribution<float> level(-0.1f, 0.1f);
  std::vector<float> noise(4800);
  for (float& sample : noise) sample = level(random);
  return noise;
}

std::string trimmed(const std::string& text) {
  return std::string(trimWhitespaceAndNewlines(text));
}

}  // namespace

BuiltInTranscriber::BuiltInTranscriber(std::optional<std::string> language, const MoonshineFiles::Locations& moonshine,
                                       std::filesystem::path sphinxFolder, MoonshineDecoding decoding)
    : moonshine_(MoonshineFiles::locate(moonshine)),
      moonshineDecoding_(decoding),
      sphinxFolder_(std::move(sphinxFolder)),
      log_(Log::category("stt.apple")),
      language_(std::move(language)) {
  if (!moonshine_) {
    // Said once: the factory makes a new engine for every configuration change.
    static std::once_flag once;
    std::call_once(once, [&] {
      log_->warn("Moonshine files not found in {}, {} or {}; the built-in recogniser runs PocketSphinx",
                 (moonshine.modelsDirectory / MoonshineFiles::folderName).string(), moonshine.installedFolder.string(),
                 moonshine.packageFolder.string());
    });
  }
}

BuiltInTranscriber::~BuiltInTranscriber() = default;

std::string BuiltInTranscriber::languageTag(const std::string& setting) {
  // The POSIX form's code set and modifier are no part of a language tag.
  std::string value = trimmed(setting.substr(0, setting.find_first_of(".@")));
  if (value.empty() || value == "C" || value == "POSIX") return "und";
  std::replace(value.begin(), value.end(), '-', '_');
  UErrorCode status = U_ZERO_ERROR;
  const std::string tag = icu::Locale(value.c_str()).toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return "und";
  return tag;
}

std::string BuiltInTranscriber::currentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* text = std::getenv(name); text && *text) return languageTag(text);
  }
  return "und";
}

bool BuiltInTranscriber::isEnglish(const std::string& tag) {
  return tag == "und" || tag == "en" || tag.starts_with("en-");
}

std::string BuiltInTranscriber::languageNotice(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  icu::UnicodeString name;
  if (U_SUCCESS(status)) locale.getDisplayLanguage(icu::Locale::getEnglish(), name);
  std::string language;
  name.toUTF8String(language);
  if (language.empty()) language = tag;
  return "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for " +
         language + ".";
}

std::string BuiltInTranscriber::locale() const {
  std::lock_guard guard(lock_);
  // Empty, or the field's placeholder typed out, leaves the choice to the environment.
  const std::string configured = language_ ? asciiLowercased(trimmed(*language_)) : "";
  if (!configured.empty() && configured != "auto") return languageTag(*language_);
  return currentLocale();
}

void BuiltInTranscriber::setLanguage(std::optional<std::string> language) {
  std::lock_guard guard(lock_);
  language_ = std::move(language);
}

std::optional<std::string> BuiltInTranscriber::prepareFailure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

std::int64_t BuiltInTranscriber::convertedCapacity(std::int64_t frames, int sourceRate, int targetRate) {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(targetRate) * static_cast<double>(frames) /
                                              static_cast<double>(sourceRate))) +
         1024;
}

bool BuiltInTranscriber::prepare(std::stop_token) {
  const std::string engineName(displayName(engine()));
  const std::string tag = locale();
  auto refuse = [&](std::string notice) {
    std::lock_guard guard(lock_);
    failure_ = std::move(notice);
    return false;
  };
  if (!isEnglish(tag)) {
    log_->error("locale not supported by {}: {}", engineName, tag);
    return refuse(languageNotice(tag));
  }
  if (moonshine_) {
    {
      std::unique_lock guard(lock_);
      renewed_.wait(guard, [&] { return !renewing_; });
      if (recognizer_) {
        failure_.reset();
        return true;
      }
    }
    auto loaded = loadMoonshine();
    if (!loaded) {
      log_->error("Moonshine load failed: {}", loaded.error().localizedDescription());
      return refuse("Moonshine could not load its model: " + loaded.error().localizedDescription());
    }
    std::lock_guard guard(lock_);
    if (!recognizer_) {
      recognizer_ = std::move(*loaded);
      cold_ = true;
    }
    failure_.reset();
    return true;
  }
  // PocketSphinx's assets are Debian's model files; they cannot be
  // installed from here.
  std::error_code error;
  for (const char* part : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"}) {
    if (!std::filesystem::exists(sphinxFolder_ / part, error)) {
      log_->error("speech model install failed: {} is missing; install the Debian package pocketsphinx-en-us",
                  (sphinxFolder_ / part).string());
      return refuse("PocketSphinx is not installed \u2014 install the package pocketsphinx-en-us");
    }
  }
  std::lock_guard guard(lock_);
  failure_.reset();
  return true;
}

std::expected<std::shared_ptr<sherpa::OfflineRecognizer>, TranscriptionError> BuiltInTranscriber::loadMoonshine()
    const {
  sherpa::OfflineModelFiles files{sherpa::OfflineFamily::moonshine, moonshine_->encoder, moonshine_->decoder, {},
                                  moonshine_->tokens};
  // Its decoder's inputs grow with every token.
  files.memoryPatterns = false;
  files.cpuArena = moonshineDecoding_.cpuArena;
  loads_.fetch_add(1, std::memory_order_relaxed);
  return sherpa::OfflineRecognizer::load(files);
}

void BuiltInTranscriber::unload(std::stop_token) {
  std::jthread renewal;
  std::shared_ptr<sherpa::OfflineRecognizer> released;
  {
    std::lock_guard guard(lock_);
    ++unloads_;
    renewal = std::move(renewer_);
    released = std::move(recognizer_);
  }
  // A renewal under way keeps nothing it loads after an unload.
  renewal = {};
  released.reset();
  // So an unloaded engine costs no memory.
  sherpa::returnFreedMemory();
}

bool BuiltInTranscriber::waitUntilRenewed() const {
  std::unique_lock guard(lock_);
  renewed_.wait(guard, [&] { return !renewing_; });
  return recognizer_ != nullptr;
}

bool BuiltInTranscriber::isWarm() const {
  std::lock_guard guard(lock_);
  return recognizer_ && !cold_;
}

void BuiltInTranscriber::recordingStarted() {
  // Nothing is loaded for a language the recogniser will refuse.
  if (!moonshine_ || !isEnglish(locale())) return;
  std::lock_guard guard(lock_);
  recording_ = true;
  // Work under way warms what it loads; a transcription renews after it.
  if (renewing_ || decoding_ > 0 || (recognizer_ && !cold_)) return;
  startBackground(nullptr);
}

void BuiltInTranscriber::recordingDiscarded() {
  std::lock_guard guard(lock_);
  recording_ = false;
  if (renewing_ || decoding_ > 0 || !recognizer_ || cold_) return;
  startBackground(std::move(recognizer_));
}

void BuiltInTranscriber::startBackground(std::shared_ptr<sherpa::OfflineRecognizer> spent) {
  renewing_ = true;
  // The previous work has ended (renewing_ was false): joined here, which
  // waits for its last log line at most.
  renewer_ = {};
  renewer_ = std::jthread([this, spent = std::move(spent), unloads = unloads_](std::stop_token stop) mutable {
    runBackground(stop, std::move(spent), unloads);
  });
}

void BuiltInTranscriber::runBackground(std::stop_token stop, std::shared_ptr<sherpa::OfflineRecognizer> spent,
                                       std::uint64_t unloads) {
  const auto started = std::chrono::steady_clock::now();
  auto release = [](std::shared_ptr<sherpa::OfflineRecognizer>& recognizer) {
    if (!recognizer) return;
    recognizer.reset();
    sherpa::returnFreedMemory();
  };
  release(spent);
  std::unique_lock guard(lock_);
  while (!stop.stop_requested() && unloads == unloads_) {
    if (!recognizer_) {
      guard.unlock();
      auto loaded = loadMoonshine();
      guard.lock();
      if (!loaded) {
        log_->error("Moonshine reload failed: {}", loaded.error().localizedDescription());
        break;
      }
      if (stop.stop_requested() || unloads != unloads_) break;
      recognizer_ = std::move(*loaded);
      cold_ = true;
    } else if (recording_ && cold_) {
      const auto warming = recognizer_;
      guard.unlock();
      static const std::vector<float> noise = warmUpNoise();
      warming->transcribe(noise);
      guard.lock();
      if (recognizer_ == warming) cold_ = false;
    } else if (!recording_ && !cold_ && waiting_ == 0) {
      // Warmed for a recording that was thrown away: its pages go back. One a
      // transcription waits for (the key let go during the warm-up) is kept,
      // or the person would wait for a reload and a cold decode.
      spent = std::move(recognizer_);
      guard.unlock();
      release(spent);
      guard.lock();
    } else {
      break;
    }
  }
  renewing_ = false;
  guard.unlock();
  renewed_.notify_all();
  log_->debug("Moonshine background work done in {} ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

std::shared_ptr<sherpa::OfflineRecognizer> BuiltInTranscriber::beginDecoding(std::stop_token stop) {
  {
    std::unique_lock guard(lock_);
    recording_ = false;
    ++waiting_;
    renewed_.wait(guard, [&] { return !renewing_; });
    --waiting_;
    if (recognizer_) {
      ++decoding_;
      cold_ = false;
      return recognizer_;
    }
  }
  prepare(stop);
  std::lock_guard guard(lock_);
  if (recognizer_) {
    ++decoding_;
    cold_ = false;
  }
  return recognizer_;
}

void BuiltInTranscriber::endDecoding(std::shared_ptr<sherpa::OfflineRecognizer> used, EndOfDecoding end) {
  used.reset();
  std::unique_lock guard(lock_);
  if (--decoding_ > 0 || !recognizer_ || renewing_) return;
  if (end == EndOfDecoding::renewAfter) {
    startBackground(std::move(recognizer_));
    return;
  }
  // Transcriptions wait for the fresh recogniser meanwhile, as for a renewal.
  std::shared_ptr<sherpa::OfflineRecognizer> spent = std::move(recognizer_);
  renewing_ = true;
  const std::uint64_t unloads = unloads_;
  guard.unlock();
  spent.reset();
  sherpa::returnFreedMemory();
  guard.lock();
  // The fresh one loads behind the text, unless the engine was unloaded
  // meanwhile.
  if (unloads == unloads_) {
    startBackground(nullptr);
    return;
  }
  renewing_ = false;
  guard.unlock();
  renewed_.notify_all();
}

std::expected<std::string, TranscriptionError> BuiltInTranscriber::transcribe(const CapturedAudio& audio,
                                                                              std::stop_token stop) {
  // The runtime transcribes even after a refused prepare(); a loaded model or
  // PocketSphinx, which loads nothing, would otherwise type English words for
  // a language it was told it does not know.
  if (const std::string tag = locale(); !isEnglish(tag)) {
    return std::unexpected(TranscriptionError::make(domain, languageNotSupported, languageNotice(tag)));
  }
  if (!moonshine_) return transcribeWithSphinx(audio.fileURL, stop);
  auto mono = sherpa::readMono(audio.fileURL);
  if (!mono) return std::unexpected(mono.error());
  if (mono->empty()) {
    return std::unexpected(TranscriptionError::make(domain, emptyAudio, "The recording holds no audio."));
  }
  if (stop.stop_requested()) return std::unexpected(TranscriptionError::make(domain, -999, "cancelled"));
  auto recognizer = beginDecoding(stop);
  if (!recognizer) {
    return std::unexpected(TranscriptionError::make(domain, recognizerUnavailable, "Moonshine model not loaded"));
  }
  // A recording longer than the longest piece is decoded piece by piece, cut
  // at its pauses: what one decode takes grows with its length.
  const std::span<const float> all(*mono);
  std::vector<std::size_t> bounds = SpeechBounds::pieceStarts(all, moonshineDecoding_.longestPiece);
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(all.size());
  std::string text;
  std::size_t i = 0;
  for (; i + 1 < bounds.size() && (i == 0 || !stop.stop_requested()); ++i) {
    const std::span<const float> piece = all.subspan(bounds[i], bounds[i + 1] - bounds[i]);
    // Moonshine hears the speech best framed in a little quiet: not starting
    // at the first sample, not followed by the whole of a held key.
    std::vector<float> speech = SpeechBounds::framed(piece);
    std::string heard = trimmed(recognizer->transcribe(speech));
    // Moonshine now and then ends at its first token for speech of a certain
    // length (some 10 s sentences, cut to their speech, came back empty): the
    // same speech with a little more quiet after it is heard. Such a decode
    // stops at once, so the second costs about one decode.
    if (heard.empty() && SpeechBounds::find(piece).end != 0 && !stop.stop_requested()) {
      speech.resize(speech.size() + emptyRetryPadding, 0.0f);
      heard = trimmed(recognizer->transcribe(speech));
    }
    // What the piece's decode freed goes back to the system before the next
    // piece, so the process holds at most the longest piece's worth; after
    // the last, the renewal behind the text gives it back, and the text is
    // not held up for it.
    if (i + 2 < bounds.size()) sherpa::returnFreedMemory();
    if (heard.empty()) continue;
    if (!text.empty()) text += ' ';
    text += heard;
  }
  // A long recording leaves the arena at its largest: the recogniser and the
  // pages it freed go before the text is handed on.
  endDecoding(std::move(recognizer), all.size() >= moonshineDecoding_.releaseBeforeTextFrom
                                         ? EndOfDecoding::releaseNow
                                         : EndOfDecoding::renewAfter);
  if (i + 1 < bounds.size()) return std::unexpected(TranscriptionError::make(domain, -999, "cancelled"));
  return text;
}

std::expected<std::string, TranscriptionError> BuiltInTranscriber::transcribeWithSphinx(
    const std::filesystem::path& file, std::stop_token stop) {
  auto data = AudioFile::read(file);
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
  const std::string hmm = (sphinxFolder_ / "en-us").string();
  const std::string lm = (sphinxFolder_ / "en-us.lm.bin").string();
  const std::string dict = (sphinxFolder_ / "cmudict-en-us.dict").string();
  sphinx.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                              "-logfn", "/dev/null", nullptr);
  if (sphinx.config) sphinx.decoder = ps_init(sphinx.config);
  if (!sphinx.decoder) {
    return std::unexpected(
        TranscriptionError::make(domain, recognizerUnavailable, "The speech recogniser could not start."));
  }
  ps_start_utt(sphinx.decoder);
  ps_process_raw(sphinx.decoder, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(sphinx.decoder);
  const char* hypothesis = ps_get_hyp(sphinx.decoder, nullptr);
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace orvane
