#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "OrvaneKit/WindowSearch/Embedding.h"

namespace orvane {

// An embedder that hands out again the vectors of the last few texts it
// embedded: a search for the same words as a moment ago (its query, and the
// parts of it the matching rule weighs alone) does not wait for the model,
// whose vector for a text never changes. A text that gave no vector (the
// model failed, or the call was stopped) is not kept. Any thread.
class RecentEmbeddings final : public Embedding {
public:
  explicit RecentEmbeddings(std::shared_ptr<Embedding> embedder, std::size_t capacity = 32);

  int dimensions() const override { return embedder_->dimensions(); }
  std::vector<float> embed(const std::string& text, std::stop_token stop) override;
  // The texts not kept go to the embedder in one call.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop) override;
  std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override;
  void prepare(std::stop_token stop) override { embedder_->prepare(stop); }
  void unload() override { embedder_->unload(); }
  void releaseWorkSpace() override { embedder_->releaseWorkSpace(); }

private:
  template <class EmbedMissing>
  std::vector<std::vector<float>> embedAll(const std::vector<std::string>& texts, std::stop_token stop,
                                           EmbedMissing embedMissing);
  // Keeps `vector` as the one of `text`; the lock is held.
  void keep(const std::string& text, const std::vector<float>& vector);

  std::shared_ptr<Embedding> embedder_;
  std::size_t capacity_;
  std::mutex lock_;
  std::list<std::string> order_;  // most recently used first
  struct Kept {
    std::vector<float> vector;
    std::list<std::string>::iterator place;
  };
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace orvane
