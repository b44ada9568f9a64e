#pragma once

#include <memory>

#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

// Turns the configured speech backend into an engine. Every call makes a new,
// unloaded engine; nothing is read from disk or the network here. Any thread.
struct STTFactory {
  STTFactory() = delete;

  // The built-in recogniser for appleSpeechAnalyzer and for an endpoint backend
  // whose endpoint is not configured; the on-device adapters for the other
  // three (Whisper with model "base", Nemotron with 1120 ms chunks); an
  // endpoint engine with a 30 s client for a configured endpoint, its key
  // falling back to ORVANE_STT_API_KEY (local) or OPENAI_API_KEY (remote).
  static std::shared_ptr<Transcribing> make(SpeechBackend backend, const APIEndpointConfig& api);
};

}  // namespace orvane
