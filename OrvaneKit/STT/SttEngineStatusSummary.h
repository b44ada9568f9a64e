#pragma once

#include <functional>
#include <map>
#include <span>

#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// The model status of the speech feature and of each engine once the engines
// are unloaded: a model on disk is unknown (not ready, it is not loaded), a
// missing one notDownloaded, the built-in recogniser ready (it needs no
// download).
struct SttEngineStatusSummary {
  ModelStatus feature = ModelStatus::unknown();
  std::map<SpeechBackend, ModelStatus> perEngine;

  // Asks `isDownloaded` once per element other than the built-in recogniser,
  // in order, duplicates included; the feature is notDownloaded when any
  // engine is missing, ready when all are the built-in one. Never asks for an
  // empty list.
  static SttEngineStatusSummary summarize(std::span<const SpeechBackend> engines,
                                          const std::function<bool(SpeechBackend)>& isDownloaded);

  bool operator==(const SttEngineStatusSummary&) const = default;
};

}  // namespace orvane
