/*
 * Adapts the on-device engine interfaces to the app's transcribers: a recording goes in as a file
 * and comes out as trimmed text. A transcription loads the model first if none is held, copies the
 * shared pointer under lock_, then decodes on the copy. A load that fails leaves its notice in
 * failure_ and no instance behind, so the null check that follows turns it into an error with code
 * -1. The Whisper and Parakeet engines read the recording themselves, while the Nemotron adapter
 * reads it and feeds a single stream through reset, process and finish in that order.
 */
#include "OrvaneSTT/OnDeviceTranscribers.h"

#include <cstdlib>
#include <new>

#include <spdlog/spdlog.h>

#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/Whitespace.h"
#include "OrvaneSTT/AudioFile.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"

namespace orvane {
namespace {

// The whitespace set is spelled out, so the result does not depend on the locale, and the bytes of
// multi-byte UTF-8 characters never match it. Text of nothing but whitespace comes back empty.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The notice for a model that would not load.
std::string loadFailure(SpeechBackend backend, const TranscriptionError& error) {
  return std::string(displayName(backend)) + " could not load its model: " + error.localizedDescription();
}

}  // namespace

SherpaWhisperTranscriber::SherpaWhisperTranscriber(std::string modelName,
                                                   std::shared_ptr<WhisperEngine> engine,
                                                   std::filesystem::path modelsDirectory)
    : modelName_(std::move(modelName)),
      engine_(std::move(engine)),
      modelsDirectory_(std::move(modelsDirectory)),
      log_(Log::category("stt.whisper")) {}

// The notice of the last failed load. A later successful prepare() clears it; unload() and
// setLanguage() leave it as it is.
std::optional<std::string> SherpaWhisperTranscriber::prepareFailure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

// Takes lock_ itself, and std::mutex is not recursive, so it must not be called with the lock
// held.
bool SherpaWhisperTranscriber::isLoaded() const {
  std::lock_guard guard(lock_);
  return pipe_ != nullptr;
}

void SherpaWhisperTranscriber::setLanguage(std::optional<std::string> language) {
  std::shared_ptr<WhisperEngineInstance> released;
  std::lock_guard guard(lock_);
  const std::string code = transcriptionLanguageCode(language).value_or("");
  // An unchanged code returns here, before the model is let go, so setting the same language again
  // costs no reload.
  if (code == language_) return;
  language_ = code;
  // Released outside the lock, as the guard goes first.
  released = std::move(pipe_);
}

bool SherpaWhisperTranscriber::prepare(std::stop_token stop) {
  if (isLoaded()) return true;
  WhisperEngineConfiguration configuration{modelName_, modelsDirectory_, true, true};
  {
    std::lock_guard guard(lock_);
    configuration.language = language_;
  }
  // Creating may download and load for a long time, so lock_ is not held: isLoaded() and
  // prepareFailure() still answer meanwhile.
  auto created = engine_->create(configuration, stop);
  if (!created) {
    log_->error("whisper load failed: {}", created.error().localizedDescription());
    std::lock_guard guard(lock_);
    failure_ = loadFailure(backend(), created.error());
    return false;
  }
  {
    std::lock_guard guard(lock_);
    pipe_ = *created;
    failure_.reset();
  }
  log_->info("whisper model ready: {}", modelName_);
  return true;
}

// Dropping the member frees the model unless a transcription still holds its copy. Freed memory
// can go back to the system only after that, so the trim comes second.
void SherpaWhisperTranscriber::unload(std::stop_token) {
  {
    std::lock_guard guard(lock_);
    pipe_.reset();
  }
  sherpa::returnFreedMemory();
  log_->info("whisper model unloaded after idle");
}

std::expected<std::string, TranscriptionError> SherpaWhisperTranscriber::transcribe(
    const CapturedAudio& audio, std::stop_token stop) {
  if (!isLoaded()) prepare(stop);
  std::shared_ptr<WhisperEngineInstance> pipe;
  {
    std::lock_guard guard(lock_);
    pipe = pipe_;
  }
  // The result of prepare() was ignored above because this check covers it, and also an unload()
  // that slipped in before the copy. The detailed reason stays in failure_.
  if (!pipe) return std::unexpected(TranscriptionError::make(domain, -1, "Whisper model not loaded"));
  auto results = pipe->transcribe(audio.fileURL, stop);
  if (!results) return std::unexpected(results.error());
  std::string joined;
  for (std::size_t i = 0; i < results->size(); ++i) {
    if (i > 0) joined += ' ';
    joined += (*results)[i];
  }
  return trimmed(joined);
}

// Example: with the default /d/E/p, the support folder /d and the models directory /m, the
// remainder is /E/p, its slash goes and the result is /m/E/p. Without a support folder the default
// comes back as it is.
std::filesystem::path SherpaParakeetTranscriber::reRooted(
    const std::filesystem::path& defaultDirectory, const std::optional<std::filesystem::path>& applicationSupport,
    const std::filesystem::path& modelsDirectory) {
  if (!applicationSupport) return defaultDirectory;
  const std::string path = defaultDirectory.string();
  const std::string prefix = applicationSupport->string();
  if (prefix.empty() || path.rfind(prefix, 0) != 0) return defaultDirectory;
  // Joining a path with an absolute one discards the left side, so /m joined with /E/p would be
  // /E/p again; the leading slashes must go first.
  std::string rest = path.substr(prefix.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return rest.empty() ? modelsDirectory : modelsDirectory / rest;
}

SherpaParakeetTranscriber::SherpaParakeetTranscriber(std::shared_ptr<ParakeetEngine> engine,
                                                     std::filesystem::path modelsDirectory,
                                                     std::optional<std::filesystem::path> applicationSupport)
    : engine_(std::move(engine)),
      modelsDirectory_(std::move(modelsDirectory)),
      applicationSupport_(std::move(applicationSupport)),
      log_(Log::category("stt.fluidaudio")) {}

std::filesystem::path SherpaParakeetTranscriber::modelDirectory() const {
  return reRooted(engine_->defaultParakeetDirectory(), applicationSupport_, modelsDirectory_);
}

std::optional<std::string> SherpaParakeetTranscriber::prepareFailure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

bool SherpaParakeetTranscriber::isLoaded() const {
  std::lock_guard guard(lock_);
  return manager_ != nullptr;
}

bool SherpaParakeetTranscriber::prepare(std::stop_token stop) {
  if (isLoaded()) return true;
  // Each step below ends through this on an error: it logs, stores the notice and yields the false
  // that prepare() returns. It takes lock_, so it must run with the lock free.
  auto fail = [&](const TranscriptionError& error) {
    log_->error("fluidaudio load failed: {}", error.localizedDescription());
    std::lock_guard guard(lock_);
    failure_ = loadFailure(backend(), error);
    return false;
  };
  auto folder = engine_->downloadParakeet(modelDirectory(), stop);
  if (!folder) return fail(folder.error());
  auto models = engine_->loadParakeet(*folder, stop);
  if (!models) return fail(models.error());
  std::shared_ptr<ParakeetRecognizer> recognizer = engine_->makeRecognizer(ParakeetRecognizerConfiguration{});
  if (!recognizer) return fail(TranscriptionError::make(domain, -3, "no Parakeet recogniser"));
  if (auto ready = recognizer->initialize(*models, stop); !ready) return fail(ready.error());
  {
    // Published only after initialize() succeeded, so a transcription cannot pick up a recogniser
    // without a model.
    std::lock_guard guard(lock_);
    manager_ = std::move(recognizer);
    failure_.reset();
  }
  log_->info("fluidaudio (parakeet) model ready");
  return true;
}

void SherpaParakeetTranscriber::unload(std::stop_token) {
  {
    std::lock_guard guard(lock_);
    manager_.reset();
  }
  sherpa::returnFreedMemory();
  log_->info("fluidaudio (parakeet) model unloaded after idle");
}

std::expected<std::string, TranscriptionError> SherpaParakeetTranscriber::transcribe(
    const CapturedAudio& audio, std::stop_token stop) {
  if (!isLoaded()) prepare(stop);
  std::shared_ptr<ParakeetRecognizer> manager;
  {
    std::lock_guard guard(lock_);
    manager = manager_;
  }
  if (!manager) return std::unexpected(TranscriptionError::make(domain, -1, "FluidAudio model not loaded"));
  ParakeetDecodingState state{2};
  auto text = manager->transcribe(audio.fileURL, state, stop);
  if (!text) return std::unexpected(text.error());
  return trimmed(*text);
}

SherpaNemotronTranscriber::SherpaNemotronTranscriber(int chunkMilliseconds,
                                                     std::shared_ptr<ParakeetEngine> engine,
                                                     std::filesystem::path modelsDirectory,
                                                     std::optional<std::filesystem::path> applicationSupport)
    : chunk_(chunkMilliseconds),
      engine_(std::move(engine)),
      modelsDirectory_(std::move(modelsDirectory)),
      applicationSupport_(std::move(applicationSupport)),
      log_(Log::category("stt.nemotron")) {}

std::filesystem::path SherpaNemotronTranscriber::modelDirectory() const {
  // The parent is taken before re-rooting: a default of /d/E/p gives /d/E, then /m/E with support
  // folder /d and models directory /m.
  return SherpaParakeetTranscriber::reRooted(engine_->defaultParakeetDirectory().parent_path(),
                                             applicationSupport_, modelsDirectory_);
}

std::optional<std::string> SherpaNemotronTranscriber::prepareFailure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

bool SherpaNemotronTranscriber::isLoaded() const {
  std::lock_guard guard(lock_);
  return manager_ != nullptr;
}

bool SherpaNemotronTranscriber::prepare(std::stop_token stop) {
  if (isLoaded()) return true;
  std::shared_ptr<NemotronRecognizer> recognizer = engine_->makeNemotronRecognizer(chunk_);
  std::expected<void, TranscriptionError> loaded =
      recognizer ? recognizer->loadModels(modelDirectory(), stop)
                 : std::unexpected(TranscriptionError::make(domain, -3, "no Nemotron recogniser"));
  if (!loaded) {
    log_->error("nemotron load failed: {}", loaded.error().localizedDescription());
    std::lock_guard guard(lock_);
    failure_ = loadFailure(backend(), loaded.error());
    return false;
  }
  {
    std::lock_guard guard(lock_);
    manager_ = std::move(recognizer);
    failure_.reset();
    // Each new recogniser gets its own mutex. A recording still running on the previous recogniser
    // holds the old one, so it does not block recordings on the new.
    streamLock_ = std::make_shared<std::mutex>();
  }
  log_->info("nemotron model ready ({}ms chunks)", chunk_);
  return true;
}

void SherpaNemotronTranscriber::unload(std::stop_token) {
  {
    std::lock_guard guard(lock_);
    manager_.reset();
  }
  sherpa::returnFreedMemory();
  log_->info("nemotron model unloaded after idle");
}

std::expected<std::string, TranscriptionError> SherpaNemotronTranscriber::transcribe(
    const CapturedAudio& audio, std::stop_token stop) {
  if (!isLoaded()) prepare(stop);
  std::shared_ptr<NemotronRecognizer> manager;
  std::shared_ptr<std::mutex> stream;
  {
    // Recogniser and mutex are copied under one lock, so they belong together even if a load
    // replaces both right after.
    std::lock_guard guard(lock_);
    manager = manager_;
    stream = streamLock_;
  }
  if (!manager) return std::unexpected(TranscriptionError::make(domain, -1, "Nemotron model not loaded"));

  auto format = AudioFile::info(audio.fileURL);
  if (!format) return std::unexpected(format.error());
  // Judged from the file's info before the samples are read, so an empty recording or one above
  // 2^32 - 1 frames is refused without allocating for it.
  if (format->frames <= 0 || format->frames > 4'294'967'295LL || format->channels <= 0) {
    return std::unexpected(TranscriptionError::make(domain, -2, "could not allocate audio buffer"));
  }
  std::expected<AudioData, TranscriptionError> data = std::unexpected(TranscriptionError{});
  try {
    data = AudioFile::read(audio.fileURL);
  } catch (const std::bad_alloc&) {
    return std::unexpected(TranscriptionError::make(domain, -2, "could not allocate audio buffer"));
  }
  if (!data) return std::unexpected(data.error());

  // The recogniser has one stream: recordings take turns through it.
  std::lock_guard streaming(*stream);
  // Clears what an earlier recording left behind, including one that returned early on an error
  // between process() and finish().
  manager->reset();
  auto partial = manager->process(data->samples, data->sampleRate, data->channels, stop);
  if (!partial) return std::unexpected(partial.error());
  // The partial text is checked for errors and dropped, because finish() returns the text of the
  // whole stream.
  auto final = manager->finish(stop);
  if (!final) return std::unexpected(final.error());
  return trimmed(*final);
}

std::shared_ptr<WhisperEngine> liveWhisperEngine() {
  return sherpa::makeWhisperEngine(GroundingModelCatalog::hubEndpoint());
}

// When dataHome() is empty, STTFactory passes no support folder either, so nothing is re-rooted
// and the model folders stay at the engine's default below this fallback.
std::shared_ptr<ParakeetEngine> liveParakeetEngine() {
  // Without any home folder, the root stands in for it.
  std::filesystem::path dataHome = base_folders::dataHome().value_or("/.local/share");
  return sherpa::makeParakeetEngine(std::move(dataHome), GroundingModelCatalog::hubEndpoint());
}

}  // namespace orvane
