#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"

#include "OrvaneKit/Adapters/DescribeAdapter.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Inference/OrchestratorDescriber.h"
#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"
#include "OrvanePlatform/Desktop/DesktopEntryWindowNames.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/OCR/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"
#include "OrvaneSearch/OcrWindowDescriber.h"

namespace orvane {
namespace {

// The OCR describer keeps the recognizer it reads through alive.
std::shared_ptr<WindowDescribing> ocrDescriber(std::shared_ptr<TextRecognizing> recognizer) {
  auto* describer = new OcrWindowDescriber(*recognizer, "\n");
  return std::shared_ptr<WindowDescribing>(describer, [recognizer](WindowDescribing* d) { delete d; });
}

std::shared_ptr<WindowDescribing> modelDescriber(std::shared_ptr<InferenceTransport> transport,
                                                 const WindowSearchConfiguration& section, std::string label) {
  return std::make_shared<OrchestratorDescriber>(std::move(transport), std::make_shared<DescribeAdapter>(),
                                                 section.vlmMaxTokens, std::move(label));
}

}  // namespace

std::shared_ptr<WindowDescribing> WindowSearchAssembly::makeDescriber(const WindowSearchConfiguration& section,
                                                                      const InferenceTransportFactory& transportFactory,
                                                                      std::shared_ptr<TextRecognizing> recognizer,
                                                                      const HTTPTransportFactory& httpTransport) {
  switch (section.describeBackend) {
    case DescribeBackend::off:
    case DescribeBackend::ocrOnly:
      return ocrDescriber(std::move(recognizer));
    case DescribeBackend::onDeviceVLM: {
      if (section.vlmRuntime != VlmRuntime::mlx || !transportFactory) return ocrDescriber(std::move(recognizer));
      auto transport = transportFactory(section.vlmModel);
      if (!transport) return ocrDescriber(std::move(recognizer));
      return modelDescriber(std::move(transport), section, "mlx");
    }
    case DescribeBackend::localAPI:
    case DescribeBackend::remoteAPI: {
      const auto url = section.api.url();
      if (!section.api.isConfigured() || !url) return ocrDescriber(std::move(recognizer));
      const char* keyVariable =
          section.describeBackend == DescribeBackend::remoteAPI ? "OPENAI_API_KEY" : "ORVANE_VLM_API_KEY";
      std::shared_ptr<HTTPTransport> http = httpTransport ? httpTransport() : std::make_shared<CurlHTTPTransport>();
      OpenAICompatibleClient client(url->text, section.api.resolvedKey(keyVariable), endpointTimeout, std::move(http));
      auto transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), section.api.model, "http-vlm");
      return modelDescriber(std::move(transport), section, "http-vlm");
    }
  }
  return ocrDescriber(std::move(recognizer));
}

std::shared_ptr<WindowSearchRuntime> WindowSearchAssembly::makeRuntime(const WindowSearchConfiguration& section,
                                                                       const InferenceTransportFactory& transportFactory) {
  auto recognizer = std::make_shared<TesseractTextRecognizer>();  // languages empty: English
  auto embedder = makeTextEmbedder();
  WindowSearchSeams seams;
  seams.enumerator = std::make_shared<DesktopEntryWindowNames>(std::make_shared<EwmhWindowEnumerator>());
  seams.capturer = std::make_shared<X11WindowCapturer>(section.captureScale);
  seams.recognizer = recognizer;
  seams.embedder = embedder.embedder;
  seams.describer = makeDescriber(section, transportFactory, recognizer);
  auto focuser = std::make_shared<EwmhWindowFocuser>();
  seams.focuser = focuser;
  seams.tabEnumerator = section.indexTabs ? std::shared_ptr<TabEnumerating>(std::make_shared<AtspiTabEnumerator>(focuser))
                                          : std::make_shared<NoTabEnumerator>();

  WindowSearchEnvironment env;
  env.makeHotKeyTap = [] { return std::make_unique<XInputEventTapSource>(EventKinds::keyboardAndClicks); };
  env.makeRepeatingTimer = makeThreadRepeatingTimer;
  // A new section with another backend, model or endpoint gets a new describer.
  env.makeDescriber = [transportFactory, recognizer](const WindowSearchConfiguration& next) {
    return makeDescriber(next, transportFactory, recognizer);
  };
  env.pngCodec = std::make_shared<LibpngImageCodec>();
  env.engines = AnalysisEngines{TesseractTextRecognizer::engineName(), embedder.engineName};
  env.prepareEngines = true;
  return WindowSearchRuntime::make(section, std::move(seams), std::move(env));
}

}  // namespace orvane
