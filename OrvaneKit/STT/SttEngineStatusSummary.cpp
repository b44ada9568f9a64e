#include "OrvaneKit/STT/SttEngineStatusSummary.h"

namespace orvane {

SttEngineStatusSummary SttEngineStatusSummary::summarize(std::span<const SpeechBackend> engines,
                                                         const std::function<bool(SpeechBackend)>& isDownloaded) {
  SttEngineStatusSummary summary;
  bool allPresent = true;
  for (SpeechBackend engine : engines) {
    if (isDownloaded(engine)) {
      summary.perEngine.insert_or_assign(engine, ModelStatus::unknown());
    } else {
      summary.perEngine.insert_or_assign(engine, ModelStatus::notDownloaded());
      allPresent = false;
    }
  }
  summary.feature = allPresent ? ModelStatus::unknown() : ModelStatus::notDownloaded();
  return summary;
}

}  // namespace orvane
