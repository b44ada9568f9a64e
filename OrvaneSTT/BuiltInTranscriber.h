#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/logger.h>

#include "OrvaneKit/STT/BuiltInRecognizer.h"
#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

namespace sherpa {
class OfflineRecognizer;
}

// How the built-in recogniser decodes a recording with Moonshine.
struct MoonshineDecoding {
  // The longest piece, margins included, decoded at once (16 kHz samples); a
  // longer recording is cut at pauses and its pieces' texts joined. Measured
  // on espeak-ng paragraphs of 8-44 s in three voices (DictationPiecesBench):
  // pieces of 10, 15 and 20 s heard 4.6, 3.6 and 2.5 words in a hundred
  // otherwise than one decode of the whole (against the words said 5.1, 4.9
  // and 4.2, whole 2.8), words misheard rather than dropped or repeated at a
  // cut, for an arena of 390, 410 and 475 MB at its most while a 28 s
  // dictation decoded against 530 MB whole. The peak is brief and the arena
  // goes before the text (releaseBeforeTextFrom), so only a dictation longer
  // than the model's longest window, 30 s, is cut.
  std::size_t longestPiece = 30 * 16000;
  // From this length on (16 kHz samples) the recogniser and the pages its
  // arena holds are dropped before the text is handed on: that costs some
  // 50 ms, a fiftieth or less of such a decode. A shorter dictation's text
  // comes that much sooner, and the renewal a moment later gives it back.
  std::size_t releaseBeforeTextFrom = 8 * 16000;
  // ONNX Runtime's CPU arena (see sherpa::OfflineModelFiles::cpuArena). Kept
  // on: without it every decode faults its pages in afresh, and release ->
  // text took 1.5-2x as long on clips of 2-28 s (DictationMemoryBench
  // --variants), while the arena's pages go back when the recogniser is
  // renewed, about 0.6 s after the text.
  bool cpuArena = true;
};

// The built-in recogniser, ready without a download: Moonshine base on the
// sherpa-onnx offline recogniser when its files are found (chosen when the
// engine is made), else PocketSphinx with Debian's US English model. Both know
// English only. Moonshine loads once on prepare() and stays until unload();
// PocketSphinx makes a fresh decoder for every transcription.
//
// ONNX Runtime's arena keeps, for the life of the recogniser, the most a
// decode ever held at once. Moonshine's decoder turns its 8-bit weights into
// floats at every step (its 55 MB token table three times over, then
// transposed), so even a fraction of a second of audio leaves some 250 MB in
// the arena; the encoder's attention adds more the longer the piece (about
// 400 MB in all for pieces of 10 s, 530 MB for one of 28 s). The library can
// turn the arena off but not bound it: its provider configuration file passes
// session entries, and none of them sizes the CPU arena. Off, every step takes
// those blocks from the system afresh and a dictation's text took 1.5-2 times
// as long, so it stays on, and the memory goes with the recogniser: dropped
// once no transcription uses it, before the text of a recording decoded in
// pieces, else by the renewal a moment after the text, and a fresh one loaded
// in the background.
//
// A fresh recogniser's first decode is slower than later ones: its arena's
// pages are new to the process. So when a recording begins, the fresh one
// decodes a fraction of a second of noise in the background while the person
// speaks, and the recording itself meets a warm recogniser.
class BuiltInTranscriber final : public Transcribing {
public:

  static constexpr const char* domain = "AppleSpeechTranscriber";
  // Codes of `domain`: the recording has no frames; it cannot be converted;
  // the recogniser could not start; the language is not English; the model
  // files are missing.
  enum TranscribeError : int {
    emptyAudio = 1,
    converterUnavailable = 2,
    recognizerUnavailable = 3,
    languageNotSupported = 4,
    modelMissing = 5
  };
  static constexpr int recognizerRate = 16000;
  // Debian's package pocketsphinx-en-us.
  static constexpr const char* defaultModelFolder = "/usr/share/pocketsphinx/model/en-us";

  // `language`: the configured dictation language (BCP-47 or a POSIX locale
  // name), none, empty or "auto" for the environment's. Moonshine's files are looked
  // for at `moonshine`; `sphinxFolder` holds en-us/, en-us.lm.bin and
  // cmudict-en-us.dict.
  explicit BuiltInTranscriber(std::optional<std::string> language = std::nullopt,
                              const MoonshineFiles::Locations& moonshine = MoonshineFiles::defaultLocations(),
                              std::filesystem::path sphinxFolder = defaultModelFolder, MoonshineDecoding decoding = {});
  ~BuiltInTranscriber() override;

  SpeechBackend backend() const override { return SpeechBackend::appleSpeechAnalyzer; }
  // True when the language is English and the engine's files are there (and
  // Moonshine has loaded).
  bool prepare(std::stop_token stop) override;
  void unload(std::stop_token stop) override;
  // Loads Moonshine if it is not loaded and warms a fresh recogniser, in the
  // background.
  void recordingStarted() override;
  // A recogniser warmed for the recording is renewed.
  void recordingDiscarded() override;
  // Refuses a language other than English as prepare() does
  // (languageNotSupported, with prepare()'s notice), loaded or not.
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  void setLanguage(std::optional<std::string> language) override;
  std::optional<std::string> prepareFailure() const override;

  BuiltInEngine engine() const { return moonshine_ ? BuiltInEngine::moonshine : BuiltInEngine::pocketSphinx; }
  // Waits until no fresh Moonshine recogniser is being loaded or warmed in
  // the background; true when one is loaded now.
  bool waitUntilRenewed() const;
  // True when the loaded recogniser has decoded since it was loaded.
  bool isWarm() const;
  // How often Moonshine has been loaded. For tests. Any thread.
  std::uint64_t loads() const { return loads_.load(std::memory_order_relaxed); }
  // The language tag it would check now: the configured one, else the
  // environment's.
  std::string locale() const;

  // The frames a converted recording may need: floor(target × frames ÷
  // source) + 1024 (48,000 frames at 48 kHz to 16 kHz: 17,024).
  static std::int64_t convertedCapacity(std::int64_t frames, int sourceRate, int targetRate);
  // The user's current locale in BCP-47, from LC_ALL, LC_MESSAGES, LANG in that
  // order (the first set and non-empty): "en_US.UTF-8" → "en-US"; "und" for
  // C, POSIX and none.
  static std::string currentLocale();
  // A language setting as a BCP-47 tag ("en_GB.UTF-8" and "en-GB" → "en-GB");
  // "und" when it names no language.
  static std::string languageTag(const std::string& setting);
  // English, or no language at all (C, POSIX, an unset locale).
  static bool isEnglish(const std::string& tag);
  // The notice for a language the recogniser does not know.
  static std::string languageNotice(const std::string& tag);

private:
  // The loaded recogniser for one transcription, loading it when there is
  // none; waits while a renewal is under way.
  std::shared_ptr<sherpa::OfflineRecognizer> beginDecoding(std::stop_token stop);
  // How the last transcription to end leaves the loaded recogniser: dropped
  // on the calling thread before it returns, so the arena's pages are gone
  // when the text is handed on, or dropped by the renewal behind the text.
  // Either way a fresh one is loaded in the background.
  enum class EndOfDecoding { releaseNow, renewAfter };
  // The end of a transcription that held `used` (released here); the last
  // one to end starts the renewal.
  void endDecoding(std::shared_ptr<sherpa::OfflineRecognizer> used, EndOfDecoding end);
  std::expected<std::shared_ptr<sherpa::OfflineRecognizer>, TranscriptionError> loadMoonshine() const;
  // Starts the background work and sets renewing_; called with lock_ held.
  // `spent` is dropped, a recogniser loaded when there is none, a fresh one
  // warmed while a recording runs, a warm one no recording uses renewed.
  void startBackground(std::shared_ptr<sherpa::OfflineRecognizer> spent);
  void runBackground(std::stop_token stop, std::shared_ptr<sherpa::OfflineRecognizer> spent, std::uint64_t unloads);
  std::expected<std::string, TranscriptionError> transcribeWithSphinx(const std::filesystem::path& file,
                                                                      std::stop_token stop);

  std::optional<MoonshineFiles> moonshine_;
  MoonshineDecoding moonshineDecoding_;
  std::filesystem::path sphinxFolder_;
  std::shared_ptr<spdlog::logger> log_;
  mutable std::mutex lock_;
  std::optional<std::string> language_;
  std::optional<std::string> failure_;
  std::shared_ptr<sherpa::OfflineRecognizer> recognizer_;
  // Transcriptions holding the recogniser now, and those waiting for the
  // background work to end.
  int decoding_ = 0;
  int waiting_ = 0;
  // The background work is under way.
  bool renewing_ = false;
  // The loaded recogniser has not decoded since it was loaded.
  bool cold_ = false;
  // A recording this engine will transcribe runs.
  bool recording_ = false;
  // Counts unloads, so a renewal that began before one keeps nothing.
  std::uint64_t unloads_ = 0;
  mutable std::condition_variable renewed_;
  mutable std::atomic<std::uint64_t> loads_{0};
  // Last, so it is stopped and joined before the members it uses go.
  std::jthread renewer_;
};

}  // namespace orvane
