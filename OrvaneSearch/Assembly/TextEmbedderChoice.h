#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"
#include "OrvaneSearch/OnDeviceTextEmbedder.h"

namespace orvane {

struct TextEmbedderChoice {
  std::shared_ptr<Embedding> embedder;
  std::string engineName;  // for the analysis provenance
};

// The window-search embedder: English, all-MiniLM-L6-v2 from the first of
// `locations` that holds it (none: the app's, as they are when the model
// loads), its pool sized from the processor count.
TextEmbedderChoice makeTextEmbedder(std::optional<MiniLMEncoder::Locations> locations = std::nullopt);

}  // namespace orvane
