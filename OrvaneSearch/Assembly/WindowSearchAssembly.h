#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Session/DesktopServices.h"
#include "OrvaneKit/Support/HTTP/HTTPTransport.h"
#include "OrvaneKit/WindowSearch/TextRecognizing.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvaneSearch/WindowSearchRuntime.h"

namespace orvane {

// The one place that builds a window-search runtime with the live adapters of
// this desktop, and picks its describer from the configuration.
struct WindowSearchAssembly {
  WindowSearchAssembly() = delete;

  using HTTPTransportFactory = std::function<std::shared_ptr<HTTPTransport>()>;

  static constexpr double endpointTimeout = 30;  // seconds per request

  // The describer for a section:
  //   off, ocrOnly                      the OCR describer over `recognizer` ("ocr")
  //   onDeviceVLM on mlx                the model over transportFactory(vlmModel) ("mlx"),
  //                                     else the OCR describer
  //   onDeviceVLM on gguf               the OCR describer; the factory is not asked
  //   localAPI, remoteAPI               the endpoint over an OpenAI-compatible client ("http-vlm")
  //                                     when it is configured, else the OCR describer
  // The key is the stored one, else $OPENAI_API_KEY (remote) or
  // $ORVANE_VLM_API_KEY (local). Falling back is silent.
  static std::shared_ptr<WindowDescribing> makeDescriber(const WindowSearchConfiguration& section,
                                                         const InferenceTransportFactory& transportFactory,
                                                         std::shared_ptr<TextRecognizing> recognizer,
                                                         const HTTPTransportFactory& httpTransport = {});

  // Whether `desktop` has every service window search needs (window listing,
  // capture, focusing and a hot-key tap).
  static bool desktopSupports(const DesktopServices& desktop);

  // A new, not started runtime with new adapters from the desktop's services;
  // two calls share nothing. Nothing when the desktop lacks one of them. The
  // factory is asked at most once, synchronously.
  static std::shared_ptr<WindowSearchRuntime> makeRuntime(const WindowSearchConfiguration& section,
                                                          const InferenceTransportFactory& transportFactory,
                                                          const DesktopServices& desktop);

  // share/orvane/window-search beside the executable's folder, where the
  // build leaves the matching rule's reference vectors for the model it
  // found (orvane-match-reference); empty when the executable's path
  // cannot be read.
  static std::filesystem::path builtReferenceFolder();
};

}  // namespace orvane
