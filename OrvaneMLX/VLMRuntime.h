#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvaneKit/Inference/MLXTransportError.h"

namespace orvane {

// The on-device vision-language runtime as the local transport uses it: load
// a model container once, then run any number of chat sessions over it, at
// the same time if need be. Everything the runtime fails with is a
// LocalRuntimeError whose message the transport passes on unchanged.

// Sampling and cache settings of one session. The transport always uses the
// values below but the token limit.
struct VLMGenerationParameters {
  std::int64_t maxTokens = 0;
  double temperature = 0.6;
  double topP = 1.0;
  int topK = 0;       // 0: off
  double minP = 0.0;  // 0: off
  std::optional<double> repetitionPenalty;
  int repetitionContextSize = 20;
  std::optional<double> presencePenalty;
  int presenceContextSize = 20;
  std::optional<double> frequencyPenalty;
  int frequencyContextSize = 20;
  std::optional<std::int64_t> maxKVSize;
  std::optional<int> kvBits;  // no bit width: the KV cache is not quantised
  int kvGroupSize = 64;
  int quantizedKVStart = 0;
  int prefillStepSize = 512;

  bool operator==(const VLMGenerationParameters&) const = default;
};

// How one chat session is set up.
struct VLMSessionSettings {
  std::optional<std::string> instructions;  // no separate system message when absent
  VLMGenerationParameters parameters;
  int resizeWidth = 512;   // every image is brought to this size before the
  int resizeHeight = 512;  // model's own preprocessing
  std::optional<nlohmann::json> additionalContext;
  bool toolDispatch = false;  // tool calls are returned, never run

  bool operator==(const VLMSessionSettings&) const = default;
};

// Which model to load and how.
struct VLMModelConfiguration {
  std::string id;  // hub repository id, "owner/name"
  std::string revision = "main";
  std::optional<std::string> tokenizerSource;
  std::string defaultPrompt;
  std::vector<std::string> extraEOSTokens;
  std::optional<std::string> toolCallFormat;

  bool operator==(const VLMModelConfiguration&) const = default;
};

// One progress report of a load: the fraction done and the units behind it.
struct VLMProgress {
  double fraction = 0;
  std::int64_t completedUnits = 0;
  std::int64_t totalUnits = 0;
};
using VLMProgressHandler = std::function<void(const VLMProgress&)>;

// One tool call the model generated: the function's name and its arguments object.
struct VLMToolCall {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  bool operator==(const VLMToolCall&) const = default;
};

// What a finished generation reports about itself.
struct VLMCompletionInfo {
  std::int64_t promptTokens = 0;
  std::int64_t generatedTokens = 0;
  double promptSeconds = 0;
  double generateSeconds = 0;
  bool operator==(const VLMCompletionInfo&) const = default;
};

// One event of a streamed generation: a piece of text, the closing
// statistics, or a tool call.
using VLMGenerationEvent = std::variant<std::string, VLMCompletionInfo, VLMToolCall>;

// A streamed generation, read by pulling. Not shared between threads.
class VLMGenerationStream {
public:
  VLMGenerationStream() = default;
  VLMGenerationStream(const VLMGenerationStream&) = delete;
  VLMGenerationStream& operator=(const VLMGenerationStream&) = delete;
  virtual ~VLMGenerationStream() = default;

  // The next event; none when the stream has ended; the runtime's error when
  // generation failed (the stream has ended then too).
  virtual std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> next(std::stop_token stop) = 0;
};

// A saved KV state: the runtime's own bytes and a string table.
struct VLMKVState {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> metadata;
  bool operator==(const VLMKVState&) const = default;
};

// A loaded model (weights, image processor, tokenizer). Shared by every
// session over it; freed when the last holder lets go.
class VLMContainer {
public:
  VLMContainer() = default;
  VLMContainer(const VLMContainer&) = delete;
  VLMContainer& operator=(const VLMContainer&) = delete;
  virtual ~VLMContainer() = default;
};

// One chat over a container; it keeps its own history. One thread uses a
// session at a time.
class VLMSession {
public:
  VLMSession() = default;
  VLMSession(const VLMSession&) = delete;
  VLMSession& operator=(const VLMSession&) = delete;
  virtual ~VLMSession() = default;

  // Answers one user message (text and at most one image) and returns the
  // whole reply.
  virtual std::expected<std::string, LocalRuntimeError> respond(std::string_view text,
                                                                const std::optional<RGBAImage>& image,
                                                                std::stop_token stop) = 0;
  // Starts a streamed answer to one user message with these images.
  virtual std::expected<std::unique_ptr<VLMGenerationStream>, LocalRuntimeError> streamResponse(
      std::string_view text, std::vector<RGBAImage> images, std::stop_token stop) = 0;
  // Replaces the tool definitions offered on later messages; none clears them.
  virtual void setTools(std::optional<std::vector<nlohmann::json>> tools) = 0;
  // Writes the session's KV state and `metadata` to a new file at `path`
  // (created exclusively, mode 0600; an existing file is an error).
  virtual std::expected<void, LocalRuntimeError> saveKVState(const std::filesystem::path& path,
                                                             const std::map<std::string, std::string>& metadata) = 0;
};

// The model hub as the runtime downloads from it.
class VLMDownloader {
public:
  VLMDownloader() = default;
  VLMDownloader(const VLMDownloader&) = delete;
  VLMDownloader& operator=(const VLMDownloader&) = delete;
  virtual ~VLMDownloader() = default;

  // The file names of the repository `source` at `revision` ("main" when none).
  virtual std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string& source,
                                                                               const std::optional<std::string>& revision,
                                                                               std::stop_token stop) = 0;
  // Fetches the files of `source` matching `patterns` (shell globs) into the
  // hub cache folder of `target` and returns the snapshot folder.
  virtual std::expected<std::filesystem::path, LocalRuntimeError> download(
      const std::string& source, const std::string& target, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool useLatest, const VLMProgressHandler& progress,
      std::stop_token stop) = 0;
};

// The tokenizer of a loaded model folder.
class VLMTokenizer {
public:
  VLMTokenizer() = default;
  VLMTokenizer(const VLMTokenizer&) = delete;
  VLMTokenizer& operator=(const VLMTokenizer&) = delete;
  virtual ~VLMTokenizer() = default;

  virtual std::vector<std::int32_t> encode(std::string_view text, bool addSpecialTokens) const = 0;
  virtual std::string decode(const std::vector<std::int32_t>& tokens, bool skipSpecialTokens) const = 0;
  virtual std::optional<std::int32_t> convertTokenToID(std::string_view token) const = 0;
  virtual std::optional<std::string> convertIDToToken(std::int32_t id) const = 0;
  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  // The prompt of `messages` (a JSON array of {"role", "content"}) through
  // the model's chat template, as token ids.
  virtual std::expected<std::vector<std::int32_t>, LocalRuntimeError> applyChatTemplate(
      const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
      const std::optional<nlohmann::json>& additionalContext) const = 0;
  // The same prompt as text, before tokenising.
  virtual std::expected<std::string, LocalRuntimeError> renderChatTemplate(
      const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
      const std::optional<nlohmann::json>& additionalContext) const = 0;
};

// Makes the tokenizer of a downloaded model folder.
class VLMTokenizerLoader {
public:
  VLMTokenizerLoader() = default;
  VLMTokenizerLoader(const VLMTokenizerLoader&) = delete;
  VLMTokenizerLoader& operator=(const VLMTokenizerLoader&) = delete;
  virtual ~VLMTokenizerLoader() = default;

  virtual std::expected<std::unique_ptr<VLMTokenizer>, LocalRuntimeError> load(const std::filesystem::path& directory,
                                                                                std::stop_token stop) = 0;
};

// The runtime itself. Thread-safe: containers load and sessions run from any
// thread, several at once.
class VLMRuntime {
public:
  VLMRuntime() = default;
  VLMRuntime(const VLMRuntime&) = delete;
  VLMRuntime& operator=(const VLMRuntime&) = delete;
  virtual ~VLMRuntime() = default;

  // Downloads what the model needs through `downloader` and loads it.
  // `progress` hears every report, from the loading thread.
  virtual std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> loadContainer(
      const VLMModelConfiguration& configuration, VLMDownloader& downloader, VLMTokenizerLoader& tokenizerLoader,
      bool useLatest, const VLMProgressHandler& progress, std::stop_token stop) = 0;

  // A new session over `container`, with tools when given, continuing from a
  // restored KV state when given.
  virtual std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> makeSession(
      std::shared_ptr<VLMContainer> container, const VLMSessionSettings& settings,
      std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) = 0;

  // Reads a KV state written by saveKVState. Fails for a missing or damaged file.
  virtual std::expected<VLMKVState, LocalRuntimeError> loadKVState(const std::filesystem::path& path) = 0;
};

}  // namespace orvane
