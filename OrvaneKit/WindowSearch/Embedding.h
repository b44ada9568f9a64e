#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace orvane {

// A text embedder. An empty vector means no embedding is available for that
// text; callers skip it.
class Embedding {
public:
  Embedding() = default;
  Embedding(const Embedding&) = delete;
  Embedding& operator=(const Embedding&) = delete;
  virtual ~Embedding() = default;

  // The length of the vectors this embedder produces. Any thread.
  virtual int dimensions() const = 0;

  // The text's vector, or empty. Blocks; any thread, concurrent calls allowed.
  virtual std::vector<float> embed(const std::string& text, std::stop_token stop) = 0;

  // One vector per text, in input order. The default embeds the texts one after
  // another with the single-text embed. Blocks; any thread. (An implementation
  // that overrides only one of the two adds `using Embedding::embed;`.)
  virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop);

  // embed(texts) for a caller that leaves the machine's other cores idle
  // meanwhile (nothing else of its own runs): an embedder may spread the
  // work over them. The default is embed(texts). Blocks; any thread.
  virtual std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                            std::stop_token stop) {
    return embed(texts, stop);
  }

  // What decides this embedder's vectors (its engine, their length, its
  // weights), so that vectors kept on disk are reused only by the same
  // model. The default, empty, means they must not be kept. May load the
  // model to find out. Blocks; any thread.
  virtual std::string identity() const { return {}; }

  // Loads the models, so the first texts do not wait for them. The default
  // loads nothing. Blocks; any thread.
  virtual void prepare(std::stop_token) {}

  // Lets go of the loaded models; the next text loads them again. The
  // default holds none. Blocks while texts being embedded finish; any thread.
  virtual void unload() {}

  // Lets go of the work space kept from earlier texts (the models stay);
  // the next texts make it again, as large as they need. Work space in use
  // is kept. The default keeps none. Any thread.
  virtual void releaseWorkSpace() {}
};

}  // namespace orvane
