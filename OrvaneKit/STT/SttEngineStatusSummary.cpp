/*
 * Gives each engine a model status from the caller's download check and folds the answers into one
 * status for the whole feature.
 */
#include "OrvaneKit/STT/SttEngineStatusSummary.h"

namespace orvane {

SttEngineStatusSummary SttEngineStatusSummary::summarize(std::span<const SpeechBackend> engines,
                                                         const std::function<bool(SpeechBackend)>& isDownloaded) {
  SttEngineStatusSummary summary;
  bool allPresent = true;
  // Starts false for an empty list, so the feature then comes out as unknown and not as ready.
  bool allBuiltIn = !engines.empty();
  for (SpeechBackend engine : engines) {
    allBuiltIn = allBuiltIn && engine == SpeechBackend::appleSpeechAnalyzer;
    if (engine == SpeechBackend::appleSpeechAnalyzer) {
      // The built-in recogniser needs no download: it is ready as it is.
      summary.perEngine.insert_or_assign(engine, ModelStatus::ready());
    } else if (isDownloaded(engine)) {
      summary.perEngine.insert_or_assign(engine, ModelStatus::unknown());
    } else {
      // For a repeated engine the last answer stays in the map, but one miss is enough to keep the
      // feature at notDownloaded.
      summary.perEngine.insert_or_assign(engine, ModelStatus::notDownloaded());
      allPresent = false;
    }
  }
  summary.feature = !allPresent ? ModelStatus::notDownloaded()
                   : allBuiltIn  ? ModelStatus::ready()
                                 : ModelStatus::unknown();
  return summary;
}

}  // namespace orvane
