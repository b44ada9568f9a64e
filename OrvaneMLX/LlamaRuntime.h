#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneMLX/VLMRuntime.h"

struct llama_model;

namespace orvane {

// The GGUF vocabulary of a model file (its tokenizer and chat template),
// loaded without the weights.
class GGUFVocabulary {
public:
  enum class ErrorKind { missingChatTemplate, templateFailed };
  struct Error {
    ErrorKind kind;
    std::string message;
  };

  static std::expected<std::unique_ptr<GGUFVocabulary>, std::string> load(const std::filesystem::path& gguf);
  ~GGUFVocabulary();
  GGUFVocabulary(const GGUFVocabulary&) = delete;
  GGUFVocabulary& operator=(const GGUFVocabulary&) = delete;

  std::vector<std::int32_t> encode(std::string_view text, bool addSpecialTokens) const;
  std::string decode(const std::vector<std::int32_t>& tokens, bool skipSpecialTokens) const;
  std::optional<std::int32_t> tokenToID(std::string_view token) const;
  std::optional<std::string> idToToken(std::int32_t id) const;
  std::optional<std::string> bosToken() const;
  std::optional<std::string> eosToken() const;
  std::optional<std::string> unknownToken() const;
  const std::optional<std::string>& chatTemplate() const { return chatTemplate_; }
  // The template rendered with the context {"messages", "tools" (when
  // given), "bos_token", "eos_token"} plus the additional context's members.
  std::expected<std::string, Error> render(const nlohmann::json& messages,
                                           const std::optional<std::vector<nlohmann::json>>& tools,
                                           const std::optional<nlohmann::json>& additionalContext) const;

private:
  explicit GGUFVocabulary(llama_model* model);
  llama_model* model_;
  std::optional<std::string> chatTemplate_;
};

// The runtime's tokenizer over a GGUF vocabulary: every call forwarded
// unchanged, a missing template turned into the runtime's own error.
class TokenizerBridge final : public VLMTokenizer {
public:
  explicit TokenizerBridge(std::unique_ptr<GGUFVocabulary> upstream) : upstream_(std::move(upstream)) {}

  std::vector<std::int32_t> encode(std::string_view text, bool addSpecialTokens) const override;
  std::string decode(const std::vector<std::int32_t>& tokens, bool skipSpecialTokens) const override;
  std::optional<std::int32_t> convertTokenToID(std::string_view token) const override;
  std::optional<std::string> convertIDToToken(std::int32_t id) const override;
  std::optional<std::string> bosToken() const override;
  std::optional<std::string> eosToken() const override;
  std::optional<std::string> unknownToken() const override;
  std::expected<std::vector<std::int32_t>, LocalRuntimeError> applyChatTemplate(
      const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
      const std::optional<nlohmann::json>& additionalContext) const override;
  std::expected<std::string, LocalRuntimeError> renderChatTemplate(
      const nlohmann::json& messages, const std::optional<std::vector<nlohmann::json>>& tools,
      const std::optional<nlohmann::json>& additionalContext) const override;

private:
  std::unique_ptr<GGUFVocabulary> upstream_;
};

// Loads the vocabulary of the language-model GGUF in a snapshot folder.
class GGUFTokenizerLoader final : public VLMTokenizerLoader {
public:
  std::expected<std::unique_ptr<VLMTokenizer>, LocalRuntimeError> load(const std::filesystem::path& directory,
                                                                        std::stop_token stop) override;
};

// The runtime on llama.cpp: the language model through libllama, the vision
// projector through libmtmd, one llama context per session over one shared
// model, the model's own chat template rendered by a Jinja engine.
class LlamaRuntime final : public VLMRuntime {
public:
  struct Options {
    int threads = 0;             // 0: the machine's cores, at most 8
    int contextTokens = 4096;    // per session
  };
  explicit LlamaRuntime(Options options);
  LlamaRuntime() : LlamaRuntime(Options{}) {}

  // "the model has no chat template": the load of a model without one fails so.
  static LocalRuntimeError missingChatTemplate();
  // The folder's language model and projector: the ".gguf" files whose names
  // hold "mmproj" or not.
  struct SnapshotFiles {
    std::filesystem::path languageModel;
    std::filesystem::path projector;
  };
  static std::expected<SnapshotFiles, LocalRuntimeError> snapshotFiles(const std::filesystem::path& folder);

  std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> loadContainer(
      const VLMModelConfiguration& configuration, VLMDownloader& downloader, VLMTokenizerLoader& tokenizerLoader,
      bool useLatest, const VLMProgressHandler& progress, std::stop_token stop) override;
  std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> makeSession(
      std::shared_ptr<VLMContainer> container, const VLMSessionSettings& settings,
      std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) override;
  std::expected<VLMKVState, LocalRuntimeError> loadKVState(const std::filesystem::path& path) override;

private:
  Options options_;
};

}  // namespace orvane
