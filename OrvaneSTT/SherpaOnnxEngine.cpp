/*
 * Implements the engine interfaces on the sherpa-onnx C library. A model set is first completed on
 * disk, then checked by reading its files, and only then handed to the library, because the
 * library can end the process on input it does not accept. Recordings are mixed to one channel and
 * brought to modelRate before they reach a recogniser. OfflineRecognizer decodes a buffer at once
 * behind a mutex, whereas OnlineRecognizer::Stream is fed and finished in steps; the engine
 * classes near the end wrap both and share the recognisers by shared_ptr.
 */
#include "OrvaneSTT/SherpaOnnxEngine.h"

#include <malloc.h>

#include <samplerate.h>
#include <sherpa-onnx/c-api/c-api.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

#include "OrvaneKit/Features/ModelFileDownload.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Support/TemporaryFiles.h"
#include "OrvaneSTT/AudioFile.h"
#include "OrvaneSTT/OnnxMetadata.h"
#include "OrvaneSTT/TokenList.h"

namespace orvane::sherpa {
namespace {

TranscriptionError failure(ErrorCode code, std::string message) {
  return TranscriptionError::make(domain, code, std::move(message));
}

// The library's streaming recogniser resamples by itself, the offline one
// warns and resamples too; converting here keeps every road the same.
constexpr int converterQuality = SRC_SINC_MEDIUM_QUALITY;

// Recordings Whisper sees at once: the model reads 30 s windows and the
// library drops what lies beyond the first, so longer recordings go in
// windows below that (the library pads each window's tail).
constexpr std::size_t whisperWindowSamples = static_cast<std::size_t>(28) * modelRate;

// Moonshine base's vocabulary: the decoder may answer any id below it.
constexpr std::size_t moonshineVocabularySize = 32000;

// Follows symbolic links, so a linked model file counts. A missing file, a folder and a file of
// zero bytes all give false.
bool isNonEmptyFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The whole value has to be a number: "1000" gives 1000, while "1000 " and "1000x" leave
// characters over and give none, as do a missing key and a number too large for long long.
std::optional<long long> integer(const std::map<std::string, std::string>& metadata, const std::string& key) {
  const auto found = metadata.find(key);
  if (found == metadata.end()) return std::nullopt;
  long long value = 0;
  const auto& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct TokenFile {
  long long lines = 0;
  bool hasBlank = false;
};

std::optional<TokenFile> readTokens(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  TokenFile tokens;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, such as one at the end of the file, are no tokens and would upset the exact
    // count in checkNemoTokens().
    if (line.empty()) continue;
    ++tokens.lines;
    if (line.starts_with("<blk> ")) tokens.hasBlank = true;
  }
  return tokens;
}

// The NeMo transducer checks both recognisers make (and end the process on).
std::expected<void, TranscriptionError> checkNemoTokens(const std::filesystem::path& encoder,
                                                        const std::filesystem::path& tokensPath) {
  const std::string folder = encoder.parent_path().string();
  // Also shows whether the encoder file is complete, so the callers walk just the decoder and
  // joiner themselves.
  auto metadata = readOnnxMetadata(encoder);
  if (!metadata) return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " + metadata.error()));
  const auto vocabulary = integer(*metadata, "vocab_size");
  if (!vocabulary || *vocabulary <= 0) {
    return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " +
                                                     encoder.filename().string() + " names no vocabulary size"));
  }
  // The recognisers keep the size with the blank in an int.
  if (*vocabulary >= std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " +
                                                     encoder.filename().string() + " names a vocabulary size of " +
                                                     std::to_string(*vocabulary)));
  }
  const auto tokens = readTokens(tokensPath);
  if (!tokens) return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " +
                                                                tokensPath.filename().string() + " cannot be read"));
  // The model's vocabulary leaves out the blank token; the token file has it.
  if (tokens->lines != *vocabulary + 1 || !tokens->hasBlank) {
    // Example: a vocab_size of 1000 needs exactly 1001 non-empty lines, one of them the blank;
    // 1000 lines, or 1001 without the blank, end here.
    return std::unexpected(failure(
        damagedModel, "the model set in " + folder + " is damaged: " + tokensPath.filename().string() + " has " +
                          std::to_string(tokens->lines) + " tokens" + (tokens->hasBlank ? "" : " and no <blk>") +
                          ", the model " + std::to_string(*vocabulary + 1)));
  }
  return {};
}

// Stops at the first file that is missing or empty and names it. It runs before the files are
// parsed, so an incomplete set is reported as such and not as damaged.
std::expected<void, TranscriptionError> checkFiles(std::initializer_list<const std::filesystem::path*> files) {
  for (const auto* file : files) {
    if (!isNonEmptyFile(*file)) {
      return std::unexpected(failure(damagedModel, "the model set in " + file->parent_path().string() +
                                                       " is incomplete: " + file->filename().string() +
                                                       " is missing or empty"));
    }
  }
  return {};
}

// A private file of session options for the library to read while a
// recogniser is made; removed with this value.
struct SessionOptionsFile {
  // Empty once the value was moved from, which tells the destructor to leave the file alone.
  std::filesystem::path path;

  // None means no usable file exists; the caller then loads without these options.
  static std::optional<SessionOptionsFile> write(const std::string& text) {
    const auto folder = TemporaryFiles::privateDirectory();
    if (!folder) return std::nullopt;
    // mkstemp writes the final name over the X characters in this buffer, so the string must be
    // mutable and holds the real path afterwards.
    std::string name = (*folder / "onnx-session-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::nullopt;
    // Owns the file from here on, so the failing return below removes it.
    SessionOptionsFile file{name};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // The library trims the path it is given.
    if (!written || name.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return file;
  }
  SessionOptionsFile(std::filesystem::path path) : path(std::move(path)) {}
  // The source's path has to be emptied: otherwise its destructor would delete the file while the
  // moved-to value still names it.
  SessionOptionsFile(SessionOptionsFile&& other) noexcept : path(std::exchange(other.path, {})) {}
  SessionOptionsFile& operator=(SessionOptionsFile&&) = delete;
  ~SessionOptionsFile() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

// The order of the files matters, since create() picks them by index: encoder, decoder, tokens.
// For "base" the first is base-encoder.int8.onnx.
HubModelSet whisperModelSet(const std::string& modelName) {
  return {"csukuangfj/sherpa-onnx-whisper-" + modelName,
          {modelName + "-encoder.int8.onnx", modelName + "-decoder.int8.onnx", modelName + "-tokens.txt"}};
}

// Encoder, decoder, joiner, tokens: loadParakeet() relies on this order.
HubModelSet parakeetModelSet() {
  return {"csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8",
          {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}};
}

// Same file order as the Parakeet set, read by index in loadModels(), and made for the 1120 ms
// chunks that loadModels() insists on.
HubModelSet nemotronModelSet() {
  return {"csukuangfj/sherpa-onnx-nemotron-speech-streaming-en-0.6b-1120ms-int8-2026-04-25",
          {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}};
}

std::expected<void, TranscriptionError> ensureDownloaded(const HubModelSet& set, const std::filesystem::path& folder,
                                                         const std::string& hub, std::stop_token stop) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(failure(downloadFailed, "cannot create " + folder.string() + ": " + error.message()));
  for (const auto& name : set.files) {
    const auto target = folder / name;
    // Presence is judged by a size above zero alone; the contents are judged later by
    // checkModelSet() or OnlineRecognizer::load().
    if (isNonEmptyFile(target)) continue;
    const auto url = GroundingModelCatalog::hubFileURL(hub, set.repository, name);
    if (auto fetched = ModelFileDownload::fetch(url, target, 1, stop); !fetched) {
      return std::unexpected(failure(downloadFailed, "could not download " + name + ": " + fetched.error()));
    }
  }
  return {};
}

// Averages the channels of each frame, then converts to modelRate. It works on the whole buffer
// and keeps no state, so separate calls are converted independently.
std::expected<std::vector<float>, TranscriptionError> toMono(std::span<const float> samples, int rate, int channels) {
  if (rate <= 0 || channels <= 0) {
    return std::unexpected(TranscriptionError::make(AudioFile::domain, 1, "the recording has no sample rate or channels"));
  }
  // Outside what recorders write, a rate only makes the resampler ask for
  // absurd amounts of memory (a 1 Hz file would need gigabytes).
  if (rate < minimumSampleRate || rate > maximumSampleRate) {
    return std::unexpected(TranscriptionError::make(
        AudioFile::domain, 1,
        "the recording's sample rate of " + std::to_string(rate) + " Hz is outside 8–192 kHz"));
  }
  // The division drops an incomplete last frame: 7 samples in 2 channels make 3 frames. The loop
  // below then stays inside the span.
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  std::vector<float> mono(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    // The mean, not the sum, so the level stays in range: 0.5 and 0.25 give 0.375, where
    // full-scale channels added up would exceed 1.
    mono[frame] = sum / static_cast<float>(channels);
  }
  if (rate == modelRate || mono.empty()) return mono;
  // Room for the expected output plus slack: at twice modelRate, 1000 frames need about 500 and
  // get 1524.
  std::vector<float> converted(static_cast<std::size_t>(static_cast<double>(frames) * modelRate / rate) + 1024);
  SRC_DATA conversion{};
  conversion.data_in = mono.data();
  conversion.input_frames = static_cast<long>(mono.size());
  conversion.data_out = converted.data();
  conversion.output_frames = static_cast<long>(converted.size());
  conversion.src_ratio = static_cast<double>(modelRate) / rate;
  if (const int status = src_simple(&conversion, converterQuality, 1); status != 0) {
    return std::unexpected(TranscriptionError::make(AudioFile::domain, status, src_strerror(status)));
  }
  // Cuts the buffer to the frames really produced; the unused slack would otherwise be decoded as
  // trailing silence.
  converted.resize(static_cast<std::size_t>(conversion.output_frames_gen));
  return converted;
}

std::expected<std::vector<float>, TranscriptionError> readMono(const std::filesystem::path& path) {
  auto data = AudioFile::read(path);
  if (!data) return std::unexpected(data.error());
  return toMono(data->samples, data->sampleRate, data->channels);
}

// The families differ in how the tokens must fit the model: for NeMo the count must match exactly
// with the blank added, for Whisper it may not exceed the model's size, and for Moonshine the list
// itself must decode.
std::expected<void, TranscriptionError> checkModelSet(const OfflineModelFiles& files) {
  switch (files.family) {
    case OfflineFamily::whisper: {
      if (auto present = checkFiles({&files.encoder, &files.decoder, &files.tokens}); !present) return present;
      const std::string folder = files.encoder.parent_path().string();
      auto metadata = readOnnxMetadata(files.encoder);
      if (!metadata) return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " + metadata.error()));
      // The decoder's metadata is not used; reading it shows whether the file is complete.
      if (auto decoder = readOnnxMetadata(files.decoder); !decoder) {
        return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " + decoder.error()));
      }
      const auto vocabulary = integer(*metadata, "n_vocab");
      const auto tokens = readTokens(files.tokens);
      // Fewer tokens than n_vocab are accepted, more are not: a size of 100 allows 1 to 100 lines.
      if (!vocabulary || *vocabulary <= 0 || !tokens || tokens->lines == 0 || tokens->lines > *vocabulary) {
        return std::unexpected(failure(damagedModel, "the model set in " + folder + " is damaged: " +
                                                         files.tokens.filename().string() +
                                                         " does not match the model's vocabulary"));
      }
      return {};
    }
    case OfflineFamily::nemoTransducer: {
      if (auto present = checkFiles({&files.encoder, &files.decoder, &files.joiner, &files.tokens}); !present) {
        return present;
      }
      // The encoder is left out here because checkNemoTokens() reads it for its vocabulary size.
      for (const auto* part : {&files.decoder, &files.joiner}) {
        if (auto metadata = readOnnxMetadata(*part); !metadata) {
          return std::unexpected(failure(damagedModel, "the model set in " + part->parent_path().string() +
                                                           " is damaged: " + metadata.error()));
        }
      }
      return checkNemoTokens(files.encoder, files.tokens);
    }
    case OfflineFamily::moonshine: {
      if (auto present = checkFiles({&files.encoder, &files.decoder, &files.tokens}); !present) return present;
      // The library decodes every token as base64 and aborts on one it cannot.
      if (auto tokens = checkBase64TokenList(files.tokens, moonshineVocabularySize); !tokens) {
        return std::unexpected(failure(damagedModel, "the model set in " + files.encoder.parent_path().string() +
                                                         " is damaged: " + tokens.error()));
      }
      return {};
    }
  }
  return {};
}

std::expected<std::shared_ptr<OfflineRecognizer>, TranscriptionError> OfflineRecognizer::load(
    const OfflineModelFiles& files) {
  if (auto checked = checkModelSet(files); !checked) return std::unexpected(checked.error());
  // Named strings, because the configuration stores bare pointers: each must stay alive until the
  // create call below has returned.
  const std::string encoder = files.encoder.string(), decoder = files.decoder.string(), joiner = files.joiner.string(),
                    tokens = files.tokens.string();
  // The structs grow between releases: everything not set here stays zero.
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = modelRate;
  config.feat_config.feature_dim = 80;
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = files.threads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  // Session options other than the threads reach the library only as a file
  // named in the provider ("cpu:<file>"); it ends the process when the file
  // cannot be read, so it is written first and the plain provider is kept
  // when that fails.
  std::string sessionOptions;
  // An option line is added just for a flag that is switched off, so with both flags on no file is
  // written at all.
  if (!files.memoryPatterns) sessionOptions += "EnableMemPattern=0\n";
  if (!files.cpuArena) sessionOptions += "EnableCpuMemArena=0\n";
  // Declared in this scope so the file exists while the recogniser is created and is removed when
  // load() returns.
  const std::optional<SessionOptionsFile> options =
      sessionOptions.empty() ? std::nullopt : SessionOptionsFile::write(sessionOptions);
  const std::string provider = options ? "cpu:" + options->path.string() : "";
  if (options) config.model_config.provider = provider.c_str();
  switch (files.family) {
    case OfflineFamily::whisper:
      config.model_config.whisper.encoder = encoder.c_str();
      config.model_config.whisper.decoder = decoder.c_str();
      // Points into files, which the caller keeps alive through the call. An empty code asks the
      // model to detect the language.
      config.model_config.whisper.language = files.language.c_str();
      config.model_config.whisper.task = "";
      break;
    case OfflineFamily::nemoTransducer:
      config.model_config.transducer.encoder = encoder.c_str();
      config.model_config.transducer.decoder = decoder.c_str();
      config.model_config.transducer.joiner = joiner.c_str();
      config.model_config.model_type = "nemo_transducer";
      break;
    case OfflineFamily::moonshine:
      config.model_config.moonshine.encoder = encoder.c_str();
      // Moonshine has its decoder in one merged file, passed through the same decoder field; the
      // joiner stays unused.
      config.model_config.moonshine.merged_decoder = decoder.c_str();
      break;
  }
  const SherpaOnnxOfflineRecognizer* handle = SherpaOnnxCreateOfflineRecognizer(&config);
  if (!handle) {
    return std::unexpected(failure(notLoaded, "the speech engine could not load the model in " +
                                                  files.encoder.parent_path().string()));
  }
  return std::shared_ptr<OfflineRecognizer>(new OfflineRecognizer(handle));
}

// Frees nothing itself: glibc may keep released blocks, and this hands them back to the system. It
// has an effect on a model only after its last pointer is gone, so callers reset theirs first.
void returnFreedMemory() {
  // Every arena, not only the calling thread's.
  malloc_trim(0);
}

OfflineRecognizer::~OfflineRecognizer() {
  SherpaOnnxDestroyOfflineRecognizer(static_cast<const SherpaOnnxOfflineRecognizer*>(handle_));
}

std::string OfflineRecognizer::transcribe(std::span<const float> mono) {
  // The Whisper recogniser crashes on empty audio; no recogniser hears anything in it.
  if (mono.empty()) return "";
  const auto* recognizer = static_cast<const SherpaOnnxOfflineRecognizer*>(handle_);
  // One decode at a time per recogniser; the lock covers the stream's whole life, and a second
  // caller waits here.
  std::lock_guard guard(decoding_);
  const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer);
  if (!stream) return "";
  SherpaOnnxAcceptWaveformOffline(stream, modelRate, mono.data(), static_cast<int32_t>(mono.size()));
  SherpaOnnxDecodeOfflineStream(recognizer, stream);
  const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
  // Copied into a string before the result is destroyed, as the text belongs to the result.
  std::string text = result && result->text ? result->text : "";
  if (result) SherpaOnnxDestroyOfflineRecognizerResult(result);
  SherpaOnnxDestroyOfflineStream(stream);
  return text;
}

std::expected<std::shared_ptr<OnlineRecognizer>, TranscriptionError> OnlineRecognizer::load(
    const OnlineModelFiles& files) {
  // Same order as for the offline NeMo sets: presence first, then complete ONNX files, then the
  // vocabulary, so the message names the most basic problem.
  if (auto present = checkFiles({&files.encoder, &files.decoder, &files.joiner, &files.tokens}); !present) {
    return std::unexpected(present.error());
  }
  for (const auto* part : {&files.decoder, &files.joiner}) {
    if (auto metadata = readOnnxMetadata(*part); !metadata) {
      return std::unexpected(failure(damagedModel, "the model set in " + part->parent_path().string() +
                                                       " is damaged: " + metadata.error()));
    }
  }
  if (auto tokens = checkNemoTokens(files.encoder, files.tokens); !tokens) return std::unexpected(tokens.error());

  const std::string encoder = files.encoder.string(), decoder = files.decoder.string(), joiner = files.joiner.string(),
                    tokens = files.tokens.string();
  SherpaOnnxOnlineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = modelRate;
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder = encoder.c_str();
  config.model_config.transducer.decoder = decoder.c_str();
  config.model_config.transducer.joiner = joiner.c_str();
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = files.threads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  const SherpaOnnxOnlineRecognizer* handle = SherpaOnnxCreateOnlineRecognizer(&config);
  if (!handle) {
    return std::unexpected(failure(notLoaded, "the speech engine could not load the model in " +
                                                  files.encoder.parent_path().string()));
  }
  return std::shared_ptr<OnlineRecognizer>(new OnlineRecognizer(handle));
}

OnlineRecognizer::~OnlineRecognizer() {
  SherpaOnnxDestroyOnlineRecognizer(static_cast<const SherpaOnnxOnlineRecognizer*>(handle_));
}

// Holding the recogniser by shared_ptr keeps its handle valid for as long as the stream handle
// made from it.
OnlineRecognizer::Stream::Stream(std::shared_ptr<OnlineRecognizer> recognizer) : recognizer_(std::move(recognizer)) {
  open();
}

// Runs before recognizer_ is released, so the stream handle goes before the recogniser it came
// from.
OnlineRecognizer::Stream::~Stream() { close(); }

// Overwrites handle_ without freeing it, so close() must come first when one is open. The handle
// may end up null; the methods that use it check for that.
void OnlineRecognizer::Stream::open() {
  handle_ = SherpaOnnxCreateOnlineStream(static_cast<const SherpaOnnxOnlineRecognizer*>(recognizer_->handle_));
  finished_ = false;
}

void OnlineRecognizer::Stream::close() {
  if (handle_) SherpaOnnxDestroyOnlineStream(static_cast<const SherpaOnnxOnlineStream*>(handle_));
  handle_ = nullptr;
}

// Decodes as long as the stream holds enough audio for another step, then returns the text of the
// stream so far. Audio short of a step stays in the stream for the next call.
std::string OnlineRecognizer::Stream::decodeReady() {
  const auto* recognizer = static_cast<const SherpaOnnxOnlineRecognizer*>(recognizer_->handle_);
  const auto* stream = static_cast<const SherpaOnnxOnlineStream*>(handle_);
  if (!stream) return "";
  while (SherpaOnnxIsOnlineStreamReady(recognizer, stream)) SherpaOnnxDecodeOnlineStream(recognizer, stream);
  const SherpaOnnxOnlineRecognizerResult* result = SherpaOnnxGetOnlineStreamResult(recognizer, stream);
  std::string text = result && result->text ? result->text : "";
  if (result) SherpaOnnxDestroyOnlineRecognizerResult(result);
  return text;
}

std::string OnlineRecognizer::Stream::accept(std::span<const float> mono) {
  // A finished stream aborts the process when fed again: start a new one.
  if (finished_) {
    // The text starts over as well, since it belongs to the stream that is closed here.
    close();
    open();
  }
  if (!handle_) return "";
  if (!mono.empty()) {
    SherpaOnnxOnlineStreamAcceptWaveform(static_cast<const SherpaOnnxOnlineStream*>(handle_), modelRate, mono.data(),
                                         static_cast<int32_t>(mono.size()));
  }
  return decodeReady();
}

std::string OnlineRecognizer::Stream::finish() {
  if (!handle_) return "";
  // The end is signalled once, after which the decoder can use up audio it was still holding back.
  // Calling finish() again returns the text without a second signal.
  if (!finished_) SherpaOnnxOnlineStreamInputFinished(static_cast<const SherpaOnnxOnlineStream*>(handle_));
  finished_ = true;
  return decodeReady();
}

namespace {

class WhisperInstance final : public WhisperEngineInstance {
public:
  explicit WhisperInstance(std::shared_ptr<OfflineRecognizer> recognizer) : recognizer_(std::move(recognizer)) {}

  std::expected<std::vector<std::string>, TranscriptionError> transcribe(const std::filesystem::path& path,
                                                                        std::stop_token stop) override {
    auto mono = readMono(path);
    if (!mono) return std::unexpected(mono.error());
    std::vector<std::string> results;
    const std::span<const float> all(*mono);
    // A 70 s recording goes in as 0-28, 28-56 and 56-70 s, without overlap. A stop is noticed
    // between windows, and the texts made until then are returned. An empty recording gives an
    // empty list.
    for (std::size_t start = 0; start < all.size() && !stop.stop_requested(); start += whisperWindowSamples) {
      // The last window is shortened to what is left. The recogniser's lock is taken for each
      // window, so another recording may run in between.
      results.push_back(recognizer_->transcribe(all.subspan(start, std::min(whisperWindowSamples, all.size() - start))));
    }
    return results;
  }

private:
  std::shared_ptr<OfflineRecognizer> recognizer_;
};

class Whisper final : public WhisperEngine {
public:
  explicit Whisper(std::string hub) : hub_(std::move(hub)) {}

  std::expected<std::shared_ptr<WhisperEngineInstance>, TranscriptionError> create(
      const WhisperEngineConfiguration& configuration, std::stop_token stop) override {
    const auto set = whisperModelSet(configuration.modelName);
    // Model variants share one folder; their file names start with the model name, so they do not
    // collide.
    const auto folder = configuration.downloadBase / "models--orvane--whisper";
    // With downloading off, missing files are reported by the check inside
    // OfflineRecognizer::load().
    if (configuration.downloadWhenMissing) {
      if (auto fetched = ensureDownloaded(set, folder, hub_, stop); !fetched) return std::unexpected(fetched.error());
    }
    // The empty path stands in the joiner's place, which Whisper does not have.
    OfflineModelFiles files{OfflineFamily::whisper, folder / set.files[0], folder / set.files[1], {}, folder / set.files[2]};
    files.language = configuration.language;
    auto recognizer = OfflineRecognizer::load(files);
    if (!recognizer) return std::unexpected(recognizer.error());
    return std::make_shared<WhisperInstance>(std::move(*recognizer));
  }

private:
  std::string hub_;
};

// Holds checked file paths, not a loaded network: the library loads the model in initialize(),
// which may therefore take long.
class LoadedParakeet final : public ParakeetModels {
public:
  explicit LoadedParakeet(OfflineModelFiles files) : files(std::move(files)) {}
  OfflineModelFiles files;
};

// Must be initialised before it transcribes. The decoding state and stop tokens are not read, so a
// decode that has begun runs to its end.
class ParakeetBatchRecognizer final : public ParakeetRecognizer {
public:
  std::expected<void, TranscriptionError> initialize(std::shared_ptr<ParakeetModels> models, std::stop_token) override {
    // Null for a null pointer and for models made by another engine; both are refused, as the
    // paths come from LoadedParakeet.
    auto* loaded = dynamic_cast<LoadedParakeet*>(models.get());
    if (!loaded) return std::unexpected(failure(notLoaded, "no Parakeet model set was loaded"));
    auto recognizer = OfflineRecognizer::load(loaded->files);
    if (!recognizer) return std::unexpected(recognizer.error());
    recognizer_ = std::move(*recognizer);
    return {};
  }

  // The whole recording in one decode: the NeMo transducer road of the
  // library takes long recordings whole.
  std::expected<std::string, TranscriptionError> transcribe(const std::filesystem::path& path, ParakeetDecodingState&,
                                                            std::stop_token) override {
    if (!recognizer_) return std::unexpected(failure(notLoaded, "the Parakeet recogniser is not initialised"));
    auto mono = readMono(path);
    if (!mono) return std::unexpected(mono.error());
    return recognizer_->transcribe(*mono);
  }

private:
  std::shared_ptr<OfflineRecognizer> recognizer_;
};

// Calls follow the order loadModels(), reset(), process(), finish(). No lock guards stream_, so
// callers take turns, as SherpaNemotronTranscriber does with its streamLock_.
class NemotronStreamingRecognizer final : public NemotronRecognizer {
public:
  NemotronStreamingRecognizer(int chunkMilliseconds, std::string hub)
      : chunk_(chunkMilliseconds), hub_(std::move(hub)) {}

  std::expected<void, TranscriptionError> loadModels(const std::filesystem::path& directory,
                                                     std::stop_token stop) override {
    // The one model set named here is for 1120 ms, so other sizes are refused before anything is
    // fetched.
    if (chunk_ != 1120) {
      return std::unexpected(failure(notLoaded, "no Nemotron model for " + std::to_string(chunk_) + " ms chunks"));
    }
    const auto set = nemotronModelSet();
    const auto folder = directory / "models--orvane--nemotron";
    if (auto fetched = ensureDownloaded(set, folder, hub_, stop); !fetched) return std::unexpected(fetched.error());
    auto recognizer =
        OnlineRecognizer::load({folder / set.files[0], folder / set.files[1], folder / set.files[2], folder / set.files[3]});
    if (!recognizer) return std::unexpected(recognizer.error());
    recognizer_ = std::move(*recognizer);
    return {};
  }

  void reset() override {
    // The old stream is closed before a new one opens. Without a loaded model there is none, and
    // process() reports that.
    stream_.reset();
    if (recognizer_) stream_ = std::make_unique<OnlineRecognizer::Stream>(recognizer_);
  }

  std::expected<std::string, TranscriptionError> process(const std::vector<float>& samples, int sampleRate,
                                                         int channels, std::stop_token) override {
    if (!recognizer_) return std::unexpected(failure(notLoaded, "the Nemotron model is not loaded"));
    // Covers a call without reset(), and the first one after finish(), which drops the stream.
    if (!stream_) reset();
    // The library's own reader keeps the first channel only: mix them here.
    auto mono = toMono(samples, sampleRate, channels);
    if (!mono) return std::unexpected(mono.error());
    return stream_->accept(*mono);
  }

  std::expected<std::string, TranscriptionError> finish(std::stop_token) override {
    if (!recognizer_) return std::unexpected(failure(notLoaded, "the Nemotron model is not loaded"));
    // No stream means no audio is waiting, which is an empty text and not an error.
    if (!stream_) return std::string();
    std::string text = stream_->finish();
    stream_.reset();
    return text;
  }

private:
  int chunk_;
  std::string hub_;
  std::shared_ptr<OnlineRecognizer> recognizer_;
  std::unique_ptr<OnlineRecognizer::Stream> stream_;
};

class Parakeet final : public ParakeetEngine {
public:
  Parakeet(std::filesystem::path dataHome, std::string hub) : dataHome_(std::move(dataHome)), hub_(std::move(hub)) {}

  // For a data home of /d this is /d, then engineFolder, then the Parakeet folder. The Nemotron
  // adapter takes its parent, so changing the depth here moves those models too.
  std::filesystem::path defaultParakeetDirectory() const override {
    return dataHome_ / engineFolder / "models--orvane--parakeet";
  }

  std::expected<std::filesystem::path, TranscriptionError> downloadParakeet(const std::filesystem::path& directory,
                                                                            std::stop_token stop) override {
    if (auto fetched = ensureDownloaded(parakeetModelSet(), directory, hub_, stop); !fetched) {
      return std::unexpected(fetched.error());
    }
    return directory;
  }

  std::expected<std::shared_ptr<ParakeetModels>, TranscriptionError> loadParakeet(
      const std::filesystem::path& directory, std::stop_token) override {
    const auto set = parakeetModelSet();
    OfflineModelFiles files{OfflineFamily::nemoTransducer, directory / set.files[0], directory / set.files[1],
                            directory / set.files[2], directory / set.files[3]};
    // Checked here so a damaged set fails at loading, before a recogniser is made for it.
    if (auto checked = checkModelSet(files); !checked) return std::unexpected(checked.error());
    return std::make_shared<LoadedParakeet>(std::move(files));
  }

  // The settings passed in are not read; the recogniser gets its own from
  // OfflineRecognizer::load().
  std::unique_ptr<ParakeetRecognizer> makeRecognizer(const ParakeetRecognizerConfiguration&) override {
    return std::make_unique<ParakeetBatchRecognizer>();
  }

  // Accepts any chunk size; an unsupported one comes back as an error from loadModels().
  std::unique_ptr<NemotronRecognizer> makeNemotronRecognizer(int chunkMilliseconds) override {
    return std::make_unique<NemotronStreamingRecognizer>(chunkMilliseconds, hub_);
  }

private:
  std::filesystem::path dataHome_;
  std::string hub_;
};

}  // namespace

std::shared_ptr<WhisperEngine> makeWhisperEngine(std::string hub) { return std::make_shared<Whisper>(std::move(hub)); }

std::shared_ptr<ParakeetEngine> makeParakeetEngine(std::filesystem::path dataHome, std::string hub) {
  return std::make_shared<Parakeet>(std::move(dataHome), std::move(hub));
}

}  // namespace orvane::sherpa
