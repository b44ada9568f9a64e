#include "OrvaneMLXWiring/LiveInference.h"

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/TemporaryFiles.h"
#include "OrvaneMLX/HubClient.h"
#include "OrvaneMLX/LlamaRuntime.h"
#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace orvane {

const InferenceTransportFactory& LiveInference::mlxTransportFactory() {
  static const InferenceTransportFactory factory = [](const std::string& modelID) -> std::shared_ptr<InferenceTransport> {
    // One runtime serves every local transport of the process.
    static const auto runtime = std::make_shared<LlamaRuntime>();
    MLXTransportServices services;
    services.runtime = runtime;
    // The hub cache lives in the models directory (HF_HOME), so the disk
    // test, the model manager and deletion all find what was downloaded.
    services.downloader = std::make_shared<HubBridge>(HubClient(ModelStorage::directory(), HubClient::defaultEndpoint()));
    services.tokenizerLoader = std::make_shared<GGUFTokenizerLoader>();
    services.codec = std::make_shared<LibpngImageCodec>();
    services.modelsDirectory = [] { return ModelStorage::directory(); };
    services.temporaryDirectory = [] { return TemporaryFiles::privateDirectory(); };
    return std::make_shared<MLXInferenceTransport>(modelID, "mlx", std::nullopt, std::move(services));
  };
  return factory;
}

}  // namespace orvane
