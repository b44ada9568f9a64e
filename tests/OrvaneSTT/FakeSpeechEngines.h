#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "OrvaneSTT/OnDeviceEngines.h"

namespace orvane::test {

// Scripted on-device engines that count their calls. Thread-safe.
class FakeWhisperEngine final : public WhisperEngine {
public:
  struct Instance final : WhisperEngineInstance {
    std::vector<std::string> results;
    std::optional<TranscriptionError> failure;
    std::mutex* hold = nullptr;  // locked by the test to keep a transcription running
    std::atomic<int> entered{0};  // transcriptions that have reached this instance
    std::expected<std::vector<std::string>, TranscriptionError> transcribe(const std::filesystem::path& path,
                                                                          std::stop_token) override {
      // Counted before the wait below, so a test holding the mutex can see that a call has arrived
      // and is blocked.
      entered.fetch_add(1);
      // The guard lives only for this statement: the mutex is a gate to pass through, not held for
      // the rest of the call.
      if (hold) std::lock_guard wait(*hold);
      paths.push_back(path);
      if (failure) return std::unexpected(*failure);
      return results;
    }
    std::vector<std::filesystem::path> paths;
  };

  std::expected<std::shared_ptr<WhisperEngineInstance>, TranscriptionError> create(
      const WhisperEngineConfiguration& configuration, std::stop_token) override {
    std::lock_guard guard(lock);
    configurations.push_back(configuration);
    // Each queued failure is used up by one call. With two queued, the first two calls fail and
    // the third makes an instance, leaving three configurations and one instance recorded.
    if (!failures.empty()) {
      auto failure = failures.front();
      failures.pop_front();
      return std::unexpected(failure);
    }
    auto made = std::make_shared<Instance>();
    made->results = results;
    made->hold = hold;
    // Shared ownership lets a test inspect the instance even after the code under test has dropped
    // it.
    instances.push_back(made);
    return made;
  }

  std::mutex lock;
  std::vector<WhisperEngineConfiguration> configurations;
  std::deque<TranscriptionError> failures;
  std::vector<std::string> results = {"hello"};
  std::vector<std::shared_ptr<Instance>> instances;
  // Not owned: the mutex must outlive the instances that copied this pointer. Null means
  // transcriptions do not wait.
  std::mutex* hold = nullptr;
};

class FakeParakeetEngine final : public ParakeetEngine {
public:
  struct Models final : ParakeetModels {};
  struct Recognizer final : ParakeetRecognizer {
    std::string text;
    std::expected<void, TranscriptionError> initialize(std::shared_ptr<ParakeetModels>, std::stop_token) override {
      return {};
    }
    std::expected<std::string, TranscriptionError> transcribe(const std::filesystem::path&, ParakeetDecodingState& state,
                                                              std::stop_token) override {
      layers.push_back(state.predictionLayers);
      return text;
    }
    std::vector<int> layers;
  };
  // Keeps the text of the current stream, as a streaming recogniser does.
  struct Streaming final : NemotronRecognizer {
    std::optional<TranscriptionError> loadFailure;
    std::vector<std::filesystem::path> loadedInto;
    std::string stream;
    std::vector<std::tuple<std::size_t, int, int>> fed;
    std::expected<void, TranscriptionError> loadModels(const std::filesystem::path& directory, std::stop_token) override {
      // Recorded before the failure check, so refused loads are listed too.
      loadedInto.push_back(directory);
      if (loadFailure) return std::unexpected(*loadFailure);
      return {};
    }
    void reset() override { stream.clear(); }
    std::expected<std::string, TranscriptionError> process(const std::vector<float>& samples, int rate, int channels,
                                                           std::stop_token) override {
      fed.emplace_back(samples.size(), rate, channels);
      // The text accumulates: chunks of 3 and then 5 samples return " words3\n" and then "
      // words3\n words5\n". Only reset() starts again from empty; finish() leaves the stream as it
      // is.
      stream += " words" + std::to_string(samples.size()) + "\n";
      return stream;
    }
    std::expected<std::string, TranscriptionError> finish(std::stop_token) override { return stream; }
  };

  std::filesystem::path defaultParakeetDirectory() const override { return defaultDirectory; }
  std::expected<std::filesystem::path, TranscriptionError> downloadParakeet(const std::filesystem::path& directory,
                                                                            std::stop_token) override {
    std::lock_guard guard(lock);
    downloads.push_back(directory);
    // Unlike the queued Whisper failures, this one stays set and refuses every download until the
    // test clears it.
    if (downloadFailure) return std::unexpected(*downloadFailure);
    return directory;
  }
  std::expected<std::shared_ptr<ParakeetModels>, TranscriptionError> loadParakeet(const std::filesystem::path&,
                                                                                  std::stop_token) override {
    return std::make_shared<Models>();
  }
  std::unique_ptr<ParakeetRecognizer> makeRecognizer(const ParakeetRecognizerConfiguration& configuration) override {
    std::lock_guard guard(lock);
    recognizerConfigurations.push_back(configuration);
    auto made = std::make_unique<Recognizer>();
    made->text = parakeetText;
    return made;
  }
  std::unique_ptr<NemotronRecognizer> makeNemotronRecognizer(int chunk) override {
    std::lock_guard guard(lock);
    chunks.push_back(chunk);
    auto made = std::make_unique<Streaming>();
    made->loadFailure = nemotronFailure;
    // The caller owns the recogniser, so this pointer is valid only while the caller keeps it, and
    // the next call replaces it.
    lastStreaming = made.get();
    return made;
  }

  std::mutex lock;
  std::filesystem::path defaultDirectory = "/home/u/.local/share/orvane-speech/models--orvane--parakeet";
  std::optional<TranscriptionError> downloadFailure;
  std::optional<TranscriptionError> nemotronFailure;
  // The surrounding whitespace is returned untrimmed, so a test can tell whether the caller strips
  // it.
  std::string parakeetText = "  parakeet text\n";
  std::vector<std::filesystem::path> downloads;
  std::vector<ParakeetRecognizerConfiguration> recognizerConfigurations;
  std::vector<int> chunks;
  Streaming* lastStreaming = nullptr;
};

}  // namespace orvane::test
