/*
 * Checks which model ids ModelDownloadCatalog::prepare turns into a download plan, and what that
 * plan expects and does. The recording transport, the recording engine and the transport factory
 * write to one log per case, so its contents show both which repository or backend was chosen and
 * in which order things ran. Making a plan and running it are separate steps: the log has to be
 * empty after the first and hold the expected lines after the second.
 */
#include "OrvaneApp/ModelManager/ModelDownloadCatalog.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

// A transport that records the repository it was made for and its preparation.
class RecordingTransport final : public InferenceTransport {
public:
  // The log is borrowed and must outlive the transport. The table test declares it first in each
  // pass, so it is destroyed after the plan and the factories.
  explicit RecordingTransport(std::vector<std::string>& log) : log_(log) {}
  std::string label() const override { return "recording"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest&, std::stop_token) override {
    // The plans are judged by prepare() alone, so an inference simply fails here.
    return std::unexpected(TransportError{});
  }
  bool prepare(std::stop_token) override {
    log_.push_back("prepare");
    return true;
  }

private:
  std::vector<std::string>& log_;
};

class RecordingEngine final : public Transcribing {
public:
  RecordingEngine(SpeechBackend backend, std::vector<std::string>& log) : backend_(backend), log_(log) {}
  SpeechBackend backend() const override { return backend_; }
  bool prepare(std::stop_token) override {
    // The backend's name goes into the line, so the log proves that the id was mapped to the right
    // engine and not merely that some engine was prepared.
    log_.push_back("engine prepare " + std::string(toString(backend_)));
    return true;
  }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio&, std::stop_token) override {
    return "";
  }

private:
  SpeechBackend backend_;
  std::vector<std::string>& log_;
};

TEST(ModelDownloadCatalog, PlansAsATable) {
  struct Case {
    std::string id;
    std::string vlmModel;
    bool withTranscriber;
    std::optional<std::int64_t> bytes;  // none: no plan
    bool observable;
    std::vector<std::string> prepareLog;
  };
  // The text after "planner.mlx:" is passed on as the repository, even when it is empty, while
  // "vlm.mlx" takes its repository from the configuration. A repository without a known size gets
  // 3.5 GB: "acme/other-vlm" expects 3'500'000'000 bytes, the gemma model 3'580'000'000. Ids
  // served by an API, by the system or by OCR have no plan, and neither has a speech model when
  // the transcriber factory is empty.
  const std::vector<Case> cases = {
      {"planner.mlx:Hcompany/Holo-3.1-4B", "", true, 11'120'000'000, true,
       {"transport Hcompany/Holo-3.1-4B", "prepare"}},
      {"planner.mlx:acme/not-in-the-catalogue", "", true, 3'500'000'000, true,
       {"transport acme/not-in-the-catalogue", "prepare"}},
      {"planner.mlx:", "", true, 3'500'000'000, true, {"transport ", "prepare"}},
      {"vlm.mlx", "mlx-community/gemma-4-e2b-it-4bit", true, 3'580'000'000, true,
       {"transport mlx-community/gemma-4-e2b-it-4bit", "prepare"}},
      {"vlm.mlx", "acme/other-vlm", true, 3'500'000'000, true, {"transport acme/other-vlm", "prepare"}},
      {"stt.whisperKit", "", true, 161'000'000, true, {"engine prepare whisperKit"}},
      {"stt.fluidAudio", "", true, 671'000'000, true, {"engine prepare fluidAudio"}},
      {"stt.nemotron", "", true, 600'000'000, true, {"engine prepare nemotron"}},
      {"stt.whisperKit", "", false, std::nullopt, false, {}},
      {"stt.appleSpeechAnalyzer", "", true, std::nullopt, false, {}},
      {"stt.api", "", true, std::nullopt, false, {}},
      {"grounding.locateanything:mlx-community/LocateAnything-3B-8bit", "", true, std::nullopt, false, {}},
      {"grounding.plannerVLM", "", true, std::nullopt, false, {}},
      {"vlm.api", "", true, std::nullopt, false, {}},
      {"vlm.ocrOnly", "", true, std::nullopt, false, {}},
      {"planner.api", "", true, std::nullopt, false, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id + " " + row.vlmModel);
    std::vector<std::string> log;
    Configuration config;
    // An empty cell keeps the configuration's default model instead of clearing it.
    if (!row.vlmModel.empty()) config.windowSearch.vlmModel = row.vlmModel;
    InferenceTransportFactory transports = [&log](const std::string& repoID) -> std::shared_ptr<InferenceTransport> {
      log.push_back("transport " + repoID);
      return std::make_shared<RecordingTransport>(log);
    };
    TranscriberFactory transcribers;
    if (row.withTranscriber) {
      transcribers = [&log](SpeechBackend backend, const APIEndpointConfig&) {
        return std::make_shared<RecordingEngine>(backend, log);
      };
    }
    auto plan = ModelDownloadCatalog::prepare(row.id, config, transports, transcribers);
    // This must be fatal: the lines below read both the plan and row.bytes, and after it either
    // both are present or the pass ends at the next line.
    ASSERT_EQ(plan.has_value(), row.bytes.has_value());
    if (!plan) continue;
    EXPECT_EQ(plan->expectedBytes, *row.bytes);
    EXPECT_EQ(plan->dirGrowthObservable, row.observable);
    EXPECT_TRUE(log.empty()) << "a transport was made before the preparation ran";
    EXPECT_TRUE(plan->prepare({}));
    EXPECT_EQ(log, row.prepareLog);
  }
}

TEST(ModelDownloadCatalog, AGroundingDownloadIsNotObservable) {
  // Both factories are empty, so this plan has to come about without a transport or an engine.
  // Unlike the LocateAnything id in the table, which yields no plan, the catalogue's default model
  // does.
  auto plan = ModelDownloadCatalog::prepare(
      "grounding.locateanything:" + std::string(GroundingModelCatalog::defaultLocateAnythingModel), {}, {}, {});
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->dirGrowthObservable);
  EXPECT_EQ(plan->expectedBytes, 6'300'000'000);
}

TEST(ModelDownloadCatalog, NoTransportMeansThepreparationFails) {
  // A factory that returns null does not prevent the plan, because it is called only when the
  // preparation runs. The failure therefore shows as false from prepare().
  InferenceTransportFactory none = [](const std::string&) { return std::shared_ptr<InferenceTransport>(); };
  auto plan = ModelDownloadCatalog::prepare("planner.mlx", {}, none, {});
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->prepare({}));
}

TEST(ModelDownloadCatalog, TheRepositoryIsReadWhenAsked) {
  std::vector<std::string> made;
  InferenceTransportFactory transports = [&made](const std::string& repoID) {
    made.push_back(repoID);
    return std::shared_ptr<InferenceTransport>();
  };
  Configuration config;
  config.agent.vlmPlanner.modelID = "acme/first";
  // Without a repository in the id, the planner's configured model is used. It is fixed when the
  // plan is made: the change to "acme/second" comes before the preparation runs, yet the factory
  // is asked for "acme/first".
  auto plan = ModelDownloadCatalog::prepare("planner.mlx", config, transports, {});
  config.agent.vlmPlanner.modelID = "acme/second";
  ASSERT_TRUE(plan);
  // The result is ignored, as the null transport makes it false; only the recorded repository
  // matters.
  plan->prepare({});
  EXPECT_EQ(made, std::vector<std::string>{"acme/first"});
}

}  // namespace
}  // namespace orvane
