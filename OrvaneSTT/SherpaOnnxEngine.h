#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/STT/TranscriptionError.h"
#include "OrvaneSTT/OnDeviceEngines.h"

namespace orvane::sherpa {

// The on-device engines over the sherpa-onnx C API: Whisper and Parakeet on
// its offline recogniser, Nemotron on its online one. This layer downloads
// the model sets, checks a set before the library sees it (the library ends
// the process on some damaged sets), converts recordings to 16 kHz mono and
// never hands the library empty audio.

inline constexpr const char* domain = "SherpaOnnxEngine";
enum ErrorCode : int { downloadFailed = 1, damagedModel = 2, notLoaded = 3 };
// The rate every model here takes.
inline constexpr int modelRate = 16000;
// The recording rates taken: what telephones to studio recorders write.
inline constexpr int minimumSampleRate = 8000;
inline constexpr int maximumSampleRate = 192000;
// Inference threads of one recogniser.
inline constexpr int defaultThreads = 2;

// The folder under the models directory (and under the Parakeet default
// folder's parent) for the engines' model sets: a plain name the model
// locator walks into.
inline constexpr const char* engineFolder = "orvane-speech";

// A model set on the hub: the repository and the files the engine loads.
struct HubModelSet {
  std::string repository;
  std::vector<std::string> files;
};

HubModelSet whisperModelSet(const std::string& modelName);  // "base": base-encoder.int8.onnx, ...
HubModelSet parakeetModelSet();                              // encoder/decoder/joiner.int8.onnx, tokens.txt
HubModelSet nemotronModelSet();                              // the same names, 1120 ms chunks

// Fetches every file of `set` that is not in `folder` yet from `hub`
// ("<hub>/<repository>/resolve/main/<file>"), creating the folder. Files
// present are kept.
std::expected<void, TranscriptionError> ensureDownloaded(const HubModelSet& set, const std::filesystem::path& folder,
                                                         const std::string& hub, std::stop_token stop);

// The recording at `path` as 16 kHz mono: channels averaged, other rates
// converted with libsamplerate.
std::expected<std::vector<float>, TranscriptionError> readMono(const std::filesystem::path& path);
// Interleaved samples at `rate` with `channels` channels as 16 kHz mono; a
// rate outside 8–192 kHz is refused.
std::expected<std::vector<float>, TranscriptionError> toMono(std::span<const float> samples, int rate, int channels);

enum class OfflineFamily { whisper, nemoTransducer, moonshine };

struct OfflineModelFiles {
  OfflineFamily family = OfflineFamily::whisper;
  // Whisper: encoder, decoder. NeMo transducer: encoder, decoder, joiner.
  // Moonshine: encoder and merged decoder.
  std::filesystem::path encoder, decoder, joiner, tokens;
  int threads = defaultThreads;
  // Whisper: the spoken language's code ("fr"); empty lets the model detect it.
  std::string language{};
  // ONNX Runtime's memory patterns: a planned block for each new set of input
  // shapes, kept in the arena. A decoder whose inputs grow every step only
  // piles them up (Moonshine: 575 MB of arena after one decode, 371 MB
  // without), so such a model turns them off.
  bool memoryPatterns = true;
  // ONNX Runtime's CPU arena: every block a decode needed stays reserved in it
  // for the life of the recogniser, the largest decode's worth. Off, each
  // tensor is taken from and given back to the C library.
  bool cpuArena = true;
};

// Gives back to the system the pages the C library keeps after a recogniser
// freed them: ONNX Runtime frees its arenas and its threads' buffers with the
// recogniser, but the C library keeps the freed pages in the arenas of the
// threads that used them (hundreds of megabytes after a decode). Call after a
// recogniser is dropped.
void returnFreedMemory();

// Checks the files of a set before a recogniser is made: every file present
// and not empty, the encoder a complete ONNX model, and the token file
// matching the vocabulary in the encoder's metadata (NeMo: vocab_size + 1
// lines including "<blk>"; Whisper: no more tokens than n_vocab).
std::expected<void, TranscriptionError> checkModelSet(const OfflineModelFiles& files);

// A loaded offline model. Decoding is serialised per recogniser; each call
// has its own stream.
class OfflineRecognizer {
public:
  // Checks the set, then loads it.
  static std::expected<std::shared_ptr<OfflineRecognizer>, TranscriptionError> load(const OfflineModelFiles& files);
  ~OfflineRecognizer();
  OfflineRecognizer(const OfflineRecognizer&) = delete;
  OfflineRecognizer& operator=(const OfflineRecognizer&) = delete;

  // The text of 16 kHz mono samples; "" for no samples, which are never
  // decoded.
  std::string transcribe(std::span<const float> mono);

private:
  explicit OfflineRecognizer(const void* handle) : handle_(handle) {}
  const void* handle_;
  std::mutex decoding_;
};

struct OnlineModelFiles {
  std::filesystem::path encoder, decoder, joiner, tokens;
  int threads = defaultThreads;
};

// A loaded streaming model; streams are made per recording.
class OnlineRecognizer {
public:
  static std::expected<std::shared_ptr<OnlineRecognizer>, TranscriptionError> load(const OnlineModelFiles& files);
  ~OnlineRecognizer();
  OnlineRecognizer(const OnlineRecognizer&) = delete;
  OnlineRecognizer& operator=(const OnlineRecognizer&) = delete;

  // One recording's stream. Fed until finish(); a finished stream takes no
  // more audio (the library would abort), so feeding after finish() starts
  // a new stream.
  class Stream {
  public:
    explicit Stream(std::shared_ptr<OnlineRecognizer> recognizer);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // 16 kHz mono; the text so far.
    std::string accept(std::span<const float> mono);
    // Ends the input; the final text.
    std::string finish();

  private:
    void open();
    void close();
    std::string decodeReady();
    std::shared_ptr<OnlineRecognizer> recognizer_;
    const void* handle_ = nullptr;
    bool finished_ = false;
  };

private:
  explicit OnlineRecognizer(const void* handle) : handle_(handle) {}
  const void* handle_;
};

// Whisper models in <downloadBase>/models--orvane--whisper/, fetched from `hub`.
std::shared_ptr<WhisperEngine> makeWhisperEngine(std::string hub);
// Parakeet and Nemotron; `dataHome` stands for the folder the engine's
// default Parakeet directory lies in ($XDG_DATA_HOME).
std::shared_ptr<ParakeetEngine> makeParakeetEngine(std::filesystem::path dataHome, std::string hub);

}  // namespace orvane::sherpa
