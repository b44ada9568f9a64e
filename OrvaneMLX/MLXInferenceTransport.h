#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <spdlog/logger.h>

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "OrvaneKit/Image/PNGCoding.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneMLX/MLXConversation.h"
#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// What runKVMatrix measured: the fastest time per agent turn without and with
// one session kept across turns, the time of each describe run without and
// with the cached prompt (milliseconds of wall-clock time around one reply),
// and the first 80 characters of two replies.
struct KVMatrixResult {
  std::vector<double> agentOff;
  std::vector<double> agentOn;
  std::vector<double> describeOff;
  std::vector<double> describeCached;
  std::string warmOnSample;
  std::string warmCachedSample;
  bool operator==(const KVMatrixResult&) const = default;
};

// What a local transport works with. The wiring module fills in the live
// pieces; tests give fakes and folders of their own.
struct MLXTransportServices {
  std::shared_ptr<VLMRuntime> runtime;
  std::shared_ptr<VLMDownloader> downloader;
  std::shared_ptr<VLMTokenizerLoader> tokenizerLoader;
  std::shared_ptr<const PNGCoding> codec;  // decodes request images
  // The models directory, read on every disk test.
  std::function<std::filesystem::path()> modelsDirectory;
  // The private folder for prompt-prefix cache files; none when there is none.
  std::function<std::optional<std::filesystem::path>()> temporaryDirectory;
  // ORVANE_PREFIX_CACHE is read through this.
  EnvironmentLookup environment = processEnvironment;
  // The agent trace's recorder; the process's own when null.
  AgentVerbose::TurnRecorder* recorder = nullptr;
  // Where the wire trace goes.
  int traceDescriptor = 2;
  // The model's size on disk; none: the catalogue's approximate size (0 for
  // a model outside it).
  std::optional<std::int64_t> expectedBytes;
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// The transport over a vision-language model running on this machine. One
// instance serves one model, named by its hub repository id. It tells whether
// the model is on disk, downloads and loads it once however many callers ask
// at once, runs stateless turns and conversations, and unloads the model when
// idle. All state sits under one lock that is never held across a download,
// a load or a generation, so every call answers while another one waits.
class MLXInferenceTransport final : public InferenceTransport {
public:
  // Images are brought to this size before the model sees them.
  static constexpr int imageSide = 512;

  // `prefixCacheEnabled` none: on exactly when ORVANE_PREFIX_CACHE is "1".
  MLXInferenceTransport(std::string modelID, std::string label, std::optional<bool> prefixCacheEnabled,
                        MLXTransportServices services);
  ~MLXInferenceTransport() override;

  std::string label() const override { return label_; }
  const std::string& modelID() const { return modelID_; }
  std::int64_t expectedBytes() const { return expectedBytes_; }
  bool prefixCacheEnabled() const { return prefixCacheEnabled_; }

  using InferenceTransport::infer;
  std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token stop) override;
  bool prepare(std::stop_token stop) override;
  bool isAvailable(std::stop_token stop) override;
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override;
  std::optional<ConversationToken> openConversation(std::int64_t maxTokens, std::stop_token stop) override;
  std::expected<WireResponse, TransportError> infer(const WireRequest& request, const ConversationToken& conversation,
                                                    std::stop_token stop) override;
  void closeConversation(const ConversationToken& conversation) override;

  // Diagnostics, for measuring and troubleshooting the local model; nothing
  // in the application calls them.
  //
  // A load that reports each step through `log`, run directly rather than
  // through the shared load. The load's error is returned unchanged.
  std::expected<void, TransportError> prepareVerbose(const std::function<void(const std::string&)>& log,
                                                     std::stop_token stop = {});
  // A benchmark of KV-cache reuse: agent-style turns over `images` without and
  // with one kept session, and describe runs without and with a cached prompt.
  // Every reply is one token long.
  std::expected<KVMatrixResult, TransportError> runKVMatrix(const std::vector<std::vector<std::uint8_t>>& images,
                                                            const std::vector<std::string>& turnTexts,
                                                            const std::string& describePrompt, int describeRuns,
                                                            int agentReps, std::stop_token stop = {});
  static constexpr const char* benchmarkCacheFileName = "orvane-kvbench-prefix.safetensors";

  // Inspection for tests and diagnostics.
  bool isLoaded() const;
  int inFlightTurns() const;
  std::size_t conversationCount() const;
  std::optional<std::chrono::system_clock::time_point> lastUsed() const;
  std::optional<std::filesystem::path> prefixCacheFile() const;

  // The session settings of every turn with this token limit.
  static VLMSessionSettings sessionSettings(std::int64_t maxTokens);
  // The prompt text of a stateless turn: system prompt, a blank line and the
  // user text; whichever is not empty when one is.
  static std::string combinedPrompt(const WireRequest& request);
  // The prompt-prefix cache file name of a key.
  static std::string prefixFileName(const std::string& key);

private:
  struct LoadFlight;
  struct BuildFlight;
  class TurnCount;
  struct DecodedImage {
    RGBAImage prepared;  // imageSide × imageSide
    Size pixelSize;      // of the image as sent
  };

  bool isOnDisk(std::stop_token stop) const;
  std::expected<std::shared_ptr<VLMContainer>, TransportError> loadedContainer(std::stop_token stop);
  std::optional<DecodedImage> decode(const WireRequest& request) const;
  std::expected<WireResponse, TransportError> runStateless(const WireRequest& request, const DecodedImage& image,
                                                           const std::shared_ptr<VLMContainer>& container,
                                                           std::stop_token stop);
  std::expected<WireResponse, TransportError> runFromPrefix(const std::string& prompt, const DecodedImage& image,
                                                            std::int64_t maxTokens,
                                                            const std::shared_ptr<VLMContainer>& container,
                                                            std::stop_token stop);
  std::expected<std::filesystem::path, LocalRuntimeError> prefixCacheURL(const std::string& prompt,
                                                                         const std::shared_ptr<VLMContainer>& container,
                                                                         std::stop_token stop);
  std::expected<std::filesystem::path, LocalRuntimeError> buildPrefixFile(const std::string& key,
                                                                          const std::string& prompt,
                                                                          const std::shared_ptr<VLMContainer>& container,
                                                                          std::stop_token stop);
  std::expected<std::filesystem::path, LocalRuntimeError> buildPrefixCacheFile(
      const std::string& prompt, const std::shared_ptr<VLMContainer>& container, std::stop_token stop);
  std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> loadDirectly(const VLMProgressHandler& progress,
                                                                               std::stop_token stop);
  void markUsed();
  void trace(const WireRequest& request, const WireResponse& response) const;

  const std::string label_;
  const std::string modelID_;
  std::shared_ptr<spdlog::logger> log_;
  MLXTransportServices services_;
  std::int64_t expectedBytes_ = 0;
  bool prefixCacheEnabled_ = false;

  mutable std::mutex lock_;
  std::shared_ptr<VLMContainer> container_;
  std::shared_ptr<LoadFlight> loadTask_;
  std::optional<std::chrono::system_clock::time_point> lastUsed_;
  int inFlightTurns_ = 0;
  std::optional<std::filesystem::path> prefixURL_;
  std::optional<std::string> prefixKey_;
  std::unordered_map<std::string, std::shared_ptr<BuildFlight>> prefixBuilds_;
  std::unordered_map<std::string, std::shared_ptr<MLXConversation>> conversations_;

  // The load runs here, away from every caller; stopped and joined on destruction.
  std::jthread loader_;
};

}  // namespace orvane
