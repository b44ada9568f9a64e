#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/logger.h>

#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneSTT/OnDeviceEngines.h"

namespace orvane {

// The three on-device dictation engines. Each loads its model once on
// prepare() (or on the first transcription), keeps it until unload(), and
// takes the loaded instance for the whole of a transcription, so unload()
// during one never pulls it away. State is guarded by a lock that is never
// held while the engine works.

class SherpaWhisperTranscriber final : public Transcribing {
public:
  static constexpr const char* domain = "WhisperKitTranscriber";

  SherpaWhisperTranscriber(std::string modelName, std::shared_ptr<WhisperEngine> engine,
                           std::filesystem::path modelsDirectory);
  SpeechBackend backend() const override { return SpeechBackend::whisperKit; }
  bool prepare(std::stop_token stop) override;
  void unload(std::stop_token stop) override;
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  std::optional<std::string> prepareFailure() const override;
  // A new language takes effect at the next load: a loaded model is let go.
  void setLanguage(std::optional<std::string> language) override;

  bool isLoaded() const;

private:
  std::string modelName_;
  std::string language_;  // the code the model is told; empty to detect
  std::shared_ptr<WhisperEngine> engine_;
  std::filesystem::path modelsDirectory_;
  std::shared_ptr<spdlog::logger> log_;
  mutable std::mutex lock_;
  std::optional<std::string> failure_;
  std::shared_ptr<WhisperEngineInstance> pipe_;
};

class SherpaParakeetTranscriber final : public Transcribing {
public:
  static constexpr const char* domain = "FluidAudioTranscriber";

  // `applicationSupport` stands for the user's Application Support folder:
  // $XDG_DATA_HOME here.
  SherpaParakeetTranscriber(std::shared_ptr<ParakeetEngine> engine, std::filesystem::path modelsDirectory,
                            std::optional<std::filesystem::path> applicationSupport);
  SpeechBackend backend() const override { return SpeechBackend::fluidAudio; }
  bool prepare(std::stop_token stop) override;
  void unload(std::stop_token stop) override;
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  std::optional<std::string> prepareFailure() const override;

  bool isLoaded() const;
  // The engine's default folder re-rooted below the models directory when it
  // lies below the Application Support folder, else unchanged.
  static std::filesystem::path reRooted(const std::filesystem::path& defaultDirectory,
                                        const std::optional<std::filesystem::path>& applicationSupport,
                                        const std::filesystem::path& modelsDirectory);
  std::filesystem::path modelDirectory() const;

private:
  std::shared_ptr<ParakeetEngine> engine_;
  std::filesystem::path modelsDirectory_;
  std::optional<std::filesystem::path> applicationSupport_;
  std::shared_ptr<spdlog::logger> log_;
  mutable std::mutex lock_;
  std::optional<std::string> failure_;
  std::shared_ptr<ParakeetRecognizer> manager_;
};

class SherpaNemotronTranscriber final : public Transcribing {
public:
  static constexpr const char* domain = "NemotronTranscriber";
  // The engine's chunk sizes, in milliseconds, in its order.
  static constexpr int chunkSizes[] = {1120, 560, 160, 80};

  SherpaNemotronTranscriber(int chunkMilliseconds, std::shared_ptr<ParakeetEngine> engine,
                            std::filesystem::path modelsDirectory,
                            std::optional<std::filesystem::path> applicationSupport);
  SpeechBackend backend() const override { return SpeechBackend::nemotron; }
  bool prepare(std::stop_token stop) override;
  void unload(std::stop_token stop) override;
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  std::optional<std::string> prepareFailure() const override;

  bool isLoaded() const;
  int chunkMilliseconds() const { return chunk_; }
  // The parent of the engine's default Parakeet folder, re-rooted by the
  // Parakeet rule: the Nemotron models sit beside the Parakeet ones.
  std::filesystem::path modelDirectory() const;

private:
  int chunk_;
  std::shared_ptr<ParakeetEngine> engine_;
  std::filesystem::path modelsDirectory_;
  std::optional<std::filesystem::path> applicationSupport_;
  std::shared_ptr<spdlog::logger> log_;
  mutable std::mutex lock_;
  std::optional<std::string> failure_;
  std::shared_ptr<NemotronRecognizer> manager_;
  // One recording at a time goes through the recogniser's single stream.
  std::shared_ptr<std::mutex> streamLock_ = std::make_shared<std::mutex>();
};

}  // namespace orvane
