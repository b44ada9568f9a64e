#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"

#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"

namespace orvane {

TextEmbedderChoice makeTextEmbedder() {
  OnDeviceTextEmbedder::Models models;
  models.contextual = [](const std::string&) -> std::unique_ptr<ContextualEmbeddingModel> {
    return std::make_unique<MiniLMEncoder>(MiniLMEncoder::defaultLocations());
  };
  auto embedder = std::make_shared<OnDeviceTextEmbedder>("en", std::move(models));
  std::string engine = embedder->engineName();
  return {std::move(embedder), engine.empty() ? "none" : std::move(engine)};
}

}  // namespace orvane
