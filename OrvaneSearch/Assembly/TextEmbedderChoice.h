#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/WindowSearch/Embedding.h"

namespace orvane {

// An embedder that has no vectors: every text gets the empty vector, which
// callers skip, so ranking relies on the exact, lexical and recency scores.
class NoTextEmbedder final : public Embedding {
public:
  using Embedding::embed;
  int dimensions() const override { return 0; }
  std::vector<float> embed(const std::string&, std::stop_token) override { return {}; }
};

struct TextEmbedderChoice {
  std::shared_ptr<Embedding> embedder;
  std::string engineName;  // for the analysis provenance
};

// The text embedder of this build.
// TODO: the on-device sentence embedder once it lands; until then no vectors.
inline TextEmbedderChoice makeTextEmbedder() { return {std::make_shared<NoTextEmbedder>(), "none"}; }

}  // namespace orvane
