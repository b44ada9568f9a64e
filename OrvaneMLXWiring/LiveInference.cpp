#include "OrvaneMLXWiring/LiveInference.h"

#include "OrvaneKit/Features/ModelStorage.h"
#include "OrvaneKit/Support/TemporaryFiles.h"
#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace orvane {

const InferenceTransportFactory& LiveInference::mlxTransportFactory() {
  static const InferenceTransportFactory factory = [](const std::string& modelID) -> std::shared_ptr<InferenceTransport> {
    MLXTransportServices services;
    services.codec = std::make_shared<LibpngImageCodec>();
    services.modelsDirectory = [] { return ModelStorage::directory(); };
    services.temporaryDirectory = [] { return TemporaryFiles::privateDirectory(); };
    return std::make_shared<MLXInferenceTransport>(modelID, "mlx", std::nullopt, std::move(services));
  };
  return factory;
}

}  // namespace orvane
