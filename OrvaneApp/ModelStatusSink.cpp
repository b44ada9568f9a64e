/*
 * Tests each callback before calling it, because an empty std::function throws when called, and
 * runs the set one synchronously on the caller's thread.
 */
#include "OrvaneApp/ModelStatusSink.h"

namespace orvane {

void ModelStatusSink::report(FeatureID feature, const ModelStatus& status) const {
  if (forward) forward(feature, status);
}

void ModelStatusSink::reportSttEngine(SpeechToTextConfiguration::Backend backend,
                                      const ModelStatus& status) const {
  if (forwardSttEngine) forwardSttEngine(backend, status);
}

}  // namespace orvane
