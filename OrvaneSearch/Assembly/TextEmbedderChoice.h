#pragma once

#include <memory>
#include <string>

#include "OrvaneSearch/OnDeviceTextEmbedder.h"

namespace orvane {

struct TextEmbedderChoice {
  std::shared_ptr<Embedding> embedder;
  std::string engineName;  // for the analysis provenance
};

// The window-search embedder: English, all-MiniLM-L6-v2 from the models
// directory or the packaged copy, its pool sized from the processor count.
TextEmbedderChoice makeTextEmbedder();

}  // namespace orvane
