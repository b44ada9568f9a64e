#pragma once

#include <functional>
#include <string>

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// Carries model status reports from the features to whoever shows them,
// without the features knowing the coordinator. One sink lives for the whole
// process; the shell points its two callbacks at the coordinator once that
// exists. It keeps no statuses: a report made while a callback is empty is
// lost.
//
// No lock and no thread switching: set and call it on the main thread only
// (features hop there before reporting).
class ModelStatusSink final {
public:
  using Forward = std::function<void(FeatureID, const ModelStatus&)>;
  using ForwardSttEngine = std::function<void(SpeechToTextConfiguration::Backend, const ModelStatus&)>;

  ModelStatusSink() = default;
  ModelStatusSink(const ModelStatusSink&) = delete;
  ModelStatusSink& operator=(const ModelStatusSink&) = delete;

  // Receives the status of a feature's model. Replacing it releases the old one.
  Forward forward;
  // Receives the status of one speech engine.
  ForwardSttEngine forwardSttEngine;
  // Receives a notice for the tray's notice row, in full.
  std::function<void(const std::string&)> forwardNotice;

  // Passes the report on when `forward` is set.
  void report(FeatureID feature, const ModelStatus& status) const;
  // Passes the report on when `forwardSttEngine` is set.
  void reportSttEngine(SpeechToTextConfiguration::Backend backend, const ModelStatus& status) const;
};

}  // namespace orvane
