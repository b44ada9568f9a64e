/*
 * Pins the wording of menu titles for speech engines and agent modes, and of the short notes shown
 * while a model is downloading or has failed.
 */
#include "OrvaneKit/State/MenuTitles.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

TEST(MenuTitles, SpeechEngineRowsNameTheEnginesOfThisBuild) {
  std::vector<std::string_view> titles;
  for (SpeechBackend backend : allCases<SpeechBackend>()) titles.push_back(menuTitle(backend));
  // The order is compared too, so adding, removing or moving an enumerator in allCases means
  // updating this list.
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Moonshine (on-device)", "Whisper (sherpa-onnx)", "Parakeet (sherpa-onnx)",
                                                   "Nemotron (sherpa-onnx)", "Local API", "Remote API"}));
}

TEST(MenuTitles, AgentModesReadAsWordsNotRawNames) {
  EXPECT_EQ(menuTitle(ExecutionMode::dryRun), "Dry run");
  EXPECT_EQ(menuTitle(ExecutionMode::confirmEach), "Confirm each action");
  EXPECT_EQ(menuTitle(ExecutionMode::autoExecuteBenign), "Run benign actions");
}

TEST(MenuTitles, TransientEngineNotes) {
  struct Case {
    const char* name;
    std::optional<ModelStatus> status;
    std::optional<std::string> note;
  };
  // Only failed and downloading produce a note. The fraction becomes a whole percentage, rounded
  // to nearest with halves going up: 0.426 gives 42.6 and so 43, 0.005 gives 0.5 and so 1, 0.004
  // gives 0.4 and so 0. A missing, NaN or infinite fraction has no usable percentage and falls
  // back to the text without a number.
  const Case cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"ready", ModelStatus::ready(), std::nullopt},
      {"unknown", ModelStatus::unknown(), std::nullopt},
      {"not downloaded", ModelStatus::notDownloaded(), std::nullopt},
      {"failed", ModelStatus::failed("disk full"), "⚠ failed (disk full)"},
      {"0.426", ModelStatus::downloading(0.426), "↻ downloading 43%"},
      {"exactly 0.005 rounds up", ModelStatus::downloading(0.005), "↻ downloading 1%"},
      {"0.004", ModelStatus::downloading(0.004), "↻ downloading 0%"},
      {"done", ModelStatus::downloading(1.0), "↻ downloading 100%"},
      {"no fraction", ModelStatus::downloading(), "↻ downloading…"},
      {"not a number", ModelStatus::downloading(std::numeric_limits<double>::quiet_NaN()), "↻ downloading…"},
      {"infinite", ModelStatus::downloading(std::numeric_limits<double>::infinity()), "↻ downloading…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sttTransientNote(c.status), c.note);
  }
}

}  // namespace
}  // namespace orvane
