/*
 * Checks that ModelStatusSink passes reports to whichever callbacks are set at that moment, with
 * separate ones for features and for speech engines, and that it accepts reports when none is set.
 */
#include "OrvaneApp/ModelStatusSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane {
namespace {

TEST(ModelStatusSink, ReportsWithoutCallbacksAreLost) {
  ModelStatusSink sink;
  EXPECT_FALSE(sink.forward);
  EXPECT_FALSE(sink.forwardSttEngine);
  // Must do nothing: calling an empty std::function would throw.
  sink.report(FeatureID::speechToText, ModelStatus::ready());
  sink.reportSttEngine(SpeechBackend::whisperKit, ModelStatus::downloading(0.5));
}

TEST(ModelStatusSink, AReplacedCallbackIsReleasedAndNoLongerReached) {
  ModelStatusSink sink;
  std::vector<std::string> seen;
  auto oldOwner = std::make_shared<int>(0);
  std::weak_ptr<int> oldWatch = oldOwner;
  // Moving the owner in leaves the closure as its only holder, so the weak pointer tells when the
  // closure is destroyed.
  sink.forward = [&seen, owner = std::move(oldOwner)](FeatureID id, const ModelStatus& status) {
    seen.push_back("old " + std::string(toString(id)) + " " + status.menuLabel());
  };
  sink.report(FeatureID::windowSearch, ModelStatus::notDownloaded());

  sink.forward = [&seen](FeatureID id, const ModelStatus& status) {
    seen.push_back("new " + std::string(toString(id)) + " " + status.menuLabel());
  };
  // Assigning the new callback destroyed the old closure and what it owned.
  EXPECT_TRUE(oldWatch.expired());
  sink.report(FeatureID::agent, ModelStatus::ready());
  sink.forwardSttEngine = [&seen](SpeechBackend backend, const ModelStatus& status) {
    seen.push_back("engine " + std::string(toString(backend)) + " " + status.menuLabel());
  };
  sink.reportSttEngine(SpeechBackend::fluidAudio, ModelStatus::failed("unreachable"));

  EXPECT_EQ(seen, (std::vector<std::string>{"old windowSearch not downloaded", "new agent ready",
                                            "engine fluidAudio failed (unreachable)"}));
}

}  // namespace
}  // namespace orvane
