#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A model that gives one vector for a whole text, or none for a text it has
// no vector for. One instance serves one thread at a time.
class SentenceEmbeddingModel {
 public:
  SentenceEmbeddingModel() = default;
  SentenceEmbeddingModel(const SentenceEmbeddingModel&) = delete;
  SentenceEmbeddingModel& operator=(const SentenceEmbeddingModel&) = delete;
  virtual ~SentenceEmbeddingModel() = default;

  // The engine's name for logs and the analysis provenance.
  virtual std::string engineName() const = 0;
  // The length of its vectors.
  virtual int dimension() const = 0;
  // The text's vector, or none. Blocks.
  virtual std::optional<std::vector<double>> vector(const std::string& text) = 0;
};

}  // namespace orvane
