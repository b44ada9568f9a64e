/*
 * Builds a window-search runtime from the desktop's services and the live adapters, and turns the
 * describe settings into a describer. makeRuntime first checks the desktop, then fills the seams
 * with finished objects and the environment with factories that can be called later. One
 * recognizer is shared by the seams, the first describer and those the environment makes
 * afterwards. makeDescriber answers with the OCR describer whenever the chosen backend cannot be
 * built, so its result is never null.
 */
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"

#include "OrvaneKit/Adapters/DescribeAdapter.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Inference/OrchestratorDescriber.h"
#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"
#include "OrvanePlatform/DesktopEntries/DesktopEntryWindowNames.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvaneSearch/Assembly/TextEmbedderChoice.h"
#include "OrvaneSearch/OcrWindowDescriber.h"

namespace orvane {
namespace {

// The runtime owns its hot-key tap alone; the desktop's factory shares its taps.
class OwnedTap final : public EventTapping {
 public:
  // `inner` may be null: start then returns false and the other calls do nothing, so the runtime
  // can be given a tap object even when the desktop made none.
  explicit OwnedTap(std::shared_ptr<EventTapping> inner) : inner_(std::move(inner)) {}
  bool start(Handler handler) override { return inner_ && inner_->start(std::move(handler)); }
  void stop() override {
    if (inner_) inner_->stop();
  }
  void setNeedsPointerPositions(bool needed) override {
    if (inner_) inner_->setNeedsPointerPositions(needed);
  }
  void setWatchedChords(std::vector<Modifier> chords) override {
    if (inner_) inner_->setWatchedChords(std::move(chords));
  }
  void setWatchedHotKeys(std::vector<HotKey> hotKeys) override {
    if (inner_) inner_->setWatchedHotKeys(std::move(hotKeys));
  }

 private:
  // Destroying the wrapper does not call stop; it only gives up this share of the tap.
  std::shared_ptr<EventTapping> inner_;
};

// The OCR describer keeps the recognizer it reads through alive.
std::shared_ptr<WindowDescribing> ocrDescriber(std::shared_ptr<TextRecognizing> recognizer) {
  // The describer is built on a reference, so `recognizer` must not be null and must outlive it.
  auto* describer = new OcrWindowDescriber(*recognizer, "\n");
  // The deleter's copy of `recognizer` is released only after the describer has been deleted, so
  // the reference holds through its destructor too.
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
      // The order matters: an empty factory is caught here, before the call below, which would
      // throw on it. A factory that is set may still return null, which the next check turns into
      // OCR.
      if (section.vlmRuntime != VlmRuntime::mlx || !transportFactory) return ocrDescriber(std::move(recognizer));
      auto transport = transportFactory(section.vlmModel);
      if (!transport) return ocrDescriber(std::move(recognizer));
      return modelDescriber(std::move(transport), section, "mlx");
    }
    case DescribeBackend::localAPI:
    case DescribeBackend::remoteAPI: {
      const auto url = section.api.url();
      // `url` is dereferenced below, so a missing one has to leave here, even when the section
      // counts as configured.
      if (!section.api.isConfigured() || !url) return ocrDescriber(std::move(recognizer));
      const char* keyVariable =
          section.describeBackend == DescribeBackend::remoteAPI ? "OPENAI_API_KEY" : "ORVANE_VLM_API_KEY";
      // makeRuntime passes no HTTP factory, so its describers go through curl; a factory that is
      // given replaces it.
      std::shared_ptr<HTTPTransport> http = httpTransport ? httpTransport() : std::make_shared<CurlHTTPTransport>();
      OpenAICompatibleClient client(url->text, section.api.resolvedKey(keyVariable), endpointTimeout, std::move(http));
      auto transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), section.api.model, "http-vlm");
      return modelDescriber(std::move(transport), section, "http-vlm");
    }
  }
  // Every case above returns, so this is reached only by a value that matches none of them.
  return ocrDescriber(std::move(recognizer));
}

bool WindowSearchAssembly::desktopSupports(const DesktopServices& desktop) {
  return desktop.offersWindowSearch();
}

std::shared_ptr<WindowSearchRuntime> WindowSearchAssembly::makeRuntime(const WindowSearchConfiguration& section,
                                                                       const InferenceTransportFactory& transportFactory,
                                                                       const DesktopServices& desktop) {
  // Leaves before any of the desktop's factories is called, so nothing is built for a desktop that
  // lacks a service.
  if (!desktopSupports(desktop)) return nullptr;
  auto recognizer = std::make_shared<TesseractTextRecognizer>();  // languages empty: English
  auto embedder = makeTextEmbedder();
  WindowSearchSeams seams;
  // The listing names each window's application by its desktop entry.
  seams.enumerator = std::make_shared<DesktopEntryWindowNames>(desktop.makeWindowEnumerator());
  // The capture scale, like the choice to index tabs below, is read from this section once; a
  // section passed to `env.makeDescriber` later changes neither.
  seams.capturer = desktop.makeWindowCapturer(section.captureScale);
  seams.recognizer = recognizer;
  seams.embedder = embedder.embedder;
  seams.describer = makeDescriber(section, transportFactory, recognizer);
  // The runtime and the tab enumerator share this one focuser.
  auto focuser = desktop.makeWindowFocuser();
  seams.focuser = focuser;
  std::shared_ptr<TabEnumerating> tabs;
  if (section.indexTabs) {
    // Tab listing is not among the services desktopSupports asks for, so a desktop without its own
    // factory gets the AT-SPI enumerator.
    tabs = desktop.makeTabEnumerator ? desktop.makeTabEnumerator(focuser)
                                     : std::shared_ptr<TabEnumerating>(std::make_shared<AtspiTabEnumerator>(focuser));
  }
  // Stands in both when tabs are not indexed and when the desktop's factory returned null, so the
  // seam is always filled.
  seams.tabEnumerator = tabs ? tabs : std::make_shared<NoTabEnumerator>();

  WindowSearchEnvironment env;
  // The factory is copied out of `desktop`, because this lambda can run after that reference has
  // gone. Each call asks for a tap and wraps it anew.
  env.makeHotKeyTap = [makeTap = desktop.makeEventTap]() -> std::unique_ptr<EventTapping> {
    return std::make_unique<OwnedTap>(makeTap(EventKinds::keyboardAndClicks));
  };
  env.makeRepeatingTimer = makeThreadRepeatingTimer;
  // A new section with another backend, model or endpoint gets a new describer.
  env.makeDescriber = [transportFactory, recognizer](const WindowSearchConfiguration& next) {
    // Works on captured copies, so it can run long after makeRuntime has returned. Each call may
    // ask the transport factory again, and reads text through the same recognizer as before.
    return makeDescriber(next, transportFactory, recognizer);
  };
  env.pngCodec = std::make_shared<LibpngImageCodec>();
  // The embedder's name was read when it was made, and is "none" if it had none then.
  env.engines = AnalysisEngines{TesseractTextRecognizer::engineName(), embedder.engineName};
  env.prepareEngines = true;
  // The reference vectors are made again from the model whenever lost: a
  // cache, not data.
  env.referenceFolder = ReferenceVectorFile::defaultFolder().value_or(std::filesystem::path());
  // Those the build made spare the first search of all embedding them.
  env.builtReferenceFolder = builtReferenceFolder();
  // Either reference folder may be an empty path at this point, when no default folder or no
  // executable path was found.
  return WindowSearchRuntime::make(section, std::move(seams), std::move(env));
}

std::filesystem::path WindowSearchAssembly::builtReferenceFolder() {
  const auto share = base_folders::besideExecutable();
  return share ? *share / "window-search" : std::filesystem::path();
}

}  // namespace orvane
