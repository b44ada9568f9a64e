#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/STT/TranscriptionError.h"

namespace orvane {

// The on-device speech engines as the dictation adapters use them: exactly
// the operations each adapter calls, so adapter logic tests against fakes.
// Errors are TranscriptionErrors of the engine's own domain; the adapters
// pass them on unchanged. Implementations are safe to call from any thread.

struct WhisperEngineConfiguration {
  std::string modelName;                // the model variant, "base"
  std::filesystem::path downloadBase;   // the models directory
  bool downloadWhenMissing = true;      // in the foreground
  bool verbose = true;                  // the engine's own informational logging
  std::string language{};               // a code such as "fr"; empty lets the model detect it
  bool operator==(const WhisperEngineConfiguration&) const = default;
};

// A loaded Whisper model.
class WhisperEngineInstance {
public:
  virtual ~WhisperEngineInstance() = default;
  // The recording at `path` as the model's results, in order, each with its text.
  virtual std::expected<std::vector<std::string>, TranscriptionError> transcribe(const std::filesystem::path& path,
                                                                                std::stop_token stop) = 0;
};

class WhisperEngine {
public:
  virtual ~WhisperEngine() = default;
  // Downloads the model when missing and loads it; an error means nothing
  // usable was made.
  virtual std::expected<std::shared_ptr<WhisperEngineInstance>, TranscriptionError> create(
      const WhisperEngineConfiguration& configuration, std::stop_token stop) = 0;
};

// A loaded Parakeet model set.
class ParakeetModels {
public:
  virtual ~ParakeetModels() = default;
};

// The recogniser settings the Parakeet adapter passes.
struct ParakeetRecognizerConfiguration {
  int sampleRate = 16000;
  int encoderHiddenSize = 1024;
  int parallelChunks = 4;
  bool streamLongAudio = true;
  int streamingThresholdSamples = 480000;
  bool melContextAcrossChunks = true;
  bool dualDecode = false;
  bool operator==(const ParakeetRecognizerConfiguration&) const = default;
};

// The token-and-duration decoder's state, fresh for every transcription.
struct ParakeetDecodingState {
  int predictionLayers = 2;
};

class ParakeetRecognizer {
public:
  virtual ~ParakeetRecognizer() = default;
  virtual std::expected<void, TranscriptionError> initialize(std::shared_ptr<ParakeetModels> models,
                                                             std::stop_token stop) = 0;
  // The text of the recording at `path`; no language hint.
  virtual std::expected<std::string, TranscriptionError> transcribe(const std::filesystem::path& path,
                                                                    ParakeetDecodingState& state,
                                                                    std::stop_token stop) = 0;
};

// A streaming recogniser over a Nemotron model. One stream of audio at a time.
class NemotronRecognizer {
public:
  virtual ~NemotronRecognizer() = default;
  // Downloads the models into `directory` when missing, and loads them.
  virtual std::expected<void, TranscriptionError> loadModels(const std::filesystem::path& directory,
                                                             std::stop_token stop) = 0;
  // Starts a new stream: nothing of an earlier recording is seen afterwards.
  virtual void reset() = 0;
  // Feeds audio (interleaved float samples in the file's own format); the
  // text so far.
  virtual std::expected<std::string, TranscriptionError> process(const std::vector<float>& samples, int sampleRate,
                                                                 int channels, std::stop_token stop) = 0;
  // Ends the stream; the final text of everything since the reset.
  virtual std::expected<std::string, TranscriptionError> finish(std::stop_token stop) = 0;
};

class ParakeetEngine {
public:
  virtual ~ParakeetEngine() = default;
  // Where the engine keeps its version-3 Parakeet TDT model set by default.
  virtual std::filesystem::path defaultParakeetDirectory() const = 0;
  // Fetches the model set into `directory` (files present are kept) with the
  // 8-bit encoder; the folder that holds it.
  virtual std::expected<std::filesystem::path, TranscriptionError> downloadParakeet(
      const std::filesystem::path& directory, std::stop_token stop) = 0;
  virtual std::expected<std::shared_ptr<ParakeetModels>, TranscriptionError> loadParakeet(
      const std::filesystem::path& directory, std::stop_token stop) = 0;
  virtual std::unique_ptr<ParakeetRecognizer> makeRecognizer(const ParakeetRecognizerConfiguration& configuration) = 0;
  virtual std::unique_ptr<NemotronRecognizer> makeNemotronRecognizer(int chunkMilliseconds) = 0;
};

// The engines of this build (sherpa-onnx, see SherpaOnnxEngine.h), with model
// sets from the hub HF_ENDPOINT names (else the public hub), read when the
// engine is made. Parakeet's default folder lies under $XDG_DATA_HOME.
std::shared_ptr<WhisperEngine> liveWhisperEngine();
std::shared_ptr<ParakeetEngine> liveParakeetEngine();

}  // namespace orvane
