/*
 * Gives the embedder a factory for the encoder, so default locations are looked up when the
 * factory is called.
 */
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"

#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"

namespace orvane {

TextEmbedderChoice makeTextEmbedder(std::optional<MiniLMEncoder::Locations> locations) {
  OnDeviceTextEmbedder::Models models;
  models.contextual = [locations = std::move(locations)](const std::string&) -> std::unique_ptr<ContextualEmbeddingModel> {
    return std::make_unique<MiniLMEncoder>(locations ? *locations : MiniLMEncoder::defaultLocations());
  };
  auto embedder = std::make_shared<OnDeviceTextEmbedder>("en", std::move(models));
  // Read before the return moves `embedder` away; an empty name becomes "none".
  std::string engine = embedder->engineName();
  return {std::move(embedder), engine.empty() ? "none" : std::move(engine)};
}

}  // namespace orvane
