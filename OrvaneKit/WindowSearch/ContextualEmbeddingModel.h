#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvane {

// A language model that gives one vector per token of a text; the text
// embedder averages them. One instance serves one thread at a time.
class ContextualEmbeddingModel {
 public:
  ContextualEmbeddingModel() = default;
  ContextualEmbeddingModel(const ContextualEmbeddingModel&) = delete;
  ContextualEmbeddingModel& operator=(const ContextualEmbeddingModel&) = delete;
  virtual ~ContextualEmbeddingModel() = default;

  // The engine's name for logs and the analysis provenance.
  virtual std::string engineName() const = 0;
  // What decides its vectors beyond the engine's name, such as the weights
  // it loaded; empty (the default) when it cannot say, and always before a
  // successful load. Blocks.
  virtual std::string identity() const { return {}; }
  // The length of every token vector.
  virtual int dimension() const = 0;
  // True when the model's files are on this machine; false when they would
  // first have to be fetched (nothing is fetched here).
  virtual bool hasAvailableAssets() = 0;
  // Loads the model; an error text when it cannot. Blocks.
  virtual std::expected<void, std::string> load() = 0;
  // One vector per token of the text, in token order; an error text when the
  // model cannot take the text. Only after a successful load. Blocks.
  virtual std::expected<std::vector<std::vector<float>>, std::string> tokenVectors(const std::string& text) = 0;
  // The same for several texts, in the order given, each as tokenVectors
  // gives it; a model may run them together. Blocks.
  virtual std::vector<std::expected<std::vector<std::vector<float>>, std::string>> tokenVectorsOfBatch(
      const std::vector<std::string>& texts) {
    std::vector<std::expected<std::vector<std::vector<float>>, std::string>> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(tokenVectors(text));
    return out;
  }
  // Lets go of the work space kept from earlier texts; the next text makes
  // it again. The default keeps none. Not while the model embeds.
  virtual void releaseWorkSpace() {}
  // tokenVectorsOfBatch with up to `threads` threads sharing the work, for a
  // caller that has that many cores to spare; the default runs it on the
  // calling thread alone. Blocks.
  virtual std::vector<std::expected<std::vector<std::vector<float>>, std::string>> tokenVectorsOfBatchShared(
      const std::vector<std::string>& texts, int /*threads*/) {
    return tokenVectorsOfBatch(texts);
  }
};

}  // namespace orvane
