/*
 * Checks how a configuration's chosen speech, vision, planner and grounding models are written,
 * repaired and reported. Most tests are tables: a case starts from a known Configuration, applies
 * a small change function, calls the code under test and compares the result with a second copy
 * holding the expected edits. Comparing whole configurations means a stray write to an unrelated
 * field fails too. The policy tests build catalogue rows with made-up statuses through probed(),
 * so they need neither a network nor downloaded models. The resolver tests cover per-feature
 * statuses, with a temporary models directory standing in for the disk.
 */
#include "OrvaneKit/Features/ModelSelection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureModelResolver.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelManagerRenderer.h"
#include "OrvaneKit/Features/ModelSelectionPolicy.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "tests/OrvaneKit/Features/ModelsTreeFixture.h"

namespace orvane {
namespace {

using Change = std::function<void(Configuration&)>;
using C = BackendCategory;
using M = ModelModality;

// Held as std::string so that an id can be built by appending, as in "grounding.locateanything:" +
// q8. The q4 value is the one base() stores, so a switch to q8 shows up as a changed field.
const std::string q8 = std::string(GroundingModelCatalog::locateAnythingCppQ8);
const std::string q4 = std::string(GroundingModelCatalog::locateAnythingCppQ4);
constexpr const char* qwen4B = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
// The id of the planner row that the default configuration selects. The part after the colon is
// the model id, which ends up in vlmPlanner.modelID when the id is applied.
const std::string qwenPlanner = std::string("planner.mlx:") + qwen4B;

// The loopback host is what makes an "api" id resolve to a localAPI backend. The last value is the
// model name; it has to be filled in, because an endpoint with a URL but no model name counts as
// unconfigured in the policy cases.
const APIEndpointConfig localEndpoint{"http://127.0.0.1:8080/v1", "", "local-model"};
// Configured in the same way but with a host that is not loopback, so "api" ids resolve to
// remoteAPI.
const APIEndpointConfig remoteEndpoint{"https://api.example.com/v1", "", "remote-model"};

// A configuration that differs from the defaults in every field the selection
// writes, so a change to any of them shows.
Configuration base() {
  Configuration c = Configuration::defaultValue();
  c.speechToText.backend = SpeechBackend::whisperKit;
  c.speechToText.api = localEndpoint;
  c.windowSearch.describeBackend = DescribeBackend::off;
  c.windowSearch.api = remoteEndpoint;
  c.agent.vlmPlanner.backend = PlannerBackend::remoteAPI;
  c.agent.vlmPlanner.modelID = "me/custom";
  c.agent.vlmPlanner.api = localEndpoint;
  // Off at the start, so that a grounding id which switches it on leaves a visible difference, and
  // a rejected grounding id can be seen to leave it off.
  c.agent.vlmPlanner.grounded = false;
  c.agent.vlmPlanner.groundingBackend = GroundingBackend::plannerVLM;
  c.agent.vlmPlanner.groundingModelID = q4;
  return c;
}

// One id and the edits it should make. The change function is run on a separate base(), never on
// the configuration that apply() has written to.
struct ApplyCase {
  std::string id;
  Change expected;  // what the id changes in base(); nothing for an id that changes nothing
};

// Ids are matched exactly, including case: "stt.Nemotron" and "VLM.mlx" change nothing, and
// neither does a prefix with nothing after it. An "api" id looks at the stored endpoint, so
// "stt.api" gives localAPI for the loopback URL in base(), while "stt.remoteAPI" names its backend
// directly and gives remoteAPI with that same URL.
TEST(ModelSelectionTest, ApplyIDWritesOnlyItsModalityFields) {
  const Change nothing = [](Configuration&) {};
  const std::vector<ApplyCase> cases = {
      {"stt.api", [](Configuration& c) { c.speechToText.backend = SpeechBackend::localAPI; }},
      {"stt.nemotron", [](Configuration& c) { c.speechToText.backend = SpeechBackend::nemotron; }},
      {"stt.appleSpeechAnalyzer", [](Configuration& c) { c.speechToText.backend = SpeechBackend::appleSpeechAnalyzer; }},
      {"stt.remoteAPI", [](Configuration& c) { c.speechToText.backend = SpeechBackend::remoteAPI; }},
      {"stt.Nemotron", nothing},
      {"stt.", nothing},
      {"vlm.ocrOnly", [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::ocrOnly; }},
      {"vlm.mlx", [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM; }},
      {"vlm.api", [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::remoteAPI; }},
      {"planner.mlx:org/model",
       [](Configuration& c) {
         // Text after the colon replaces the stored model: "me/custom" becomes "org/model". The
         // next row has no colon part, so it switches the backend and must leave "me/custom" in
         // place.
         c.agent.vlmPlanner.backend = PlannerBackend::mlx;
         c.agent.vlmPlanner.modelID = "org/model";
       }},
      {"planner.mlx", [](Configuration& c) { c.agent.vlmPlanner.backend = PlannerBackend::mlx; }},
      {"planner.api", [](Configuration& c) { c.agent.vlmPlanner.backend = PlannerBackend::localAPI; }},
      {"grounding.plannerVLM", [](Configuration& c) { c.agent.vlmPlanner.grounded = true; }},
      {"grounding.locateanything:" + q8,
       [](Configuration& c) {
         // A detection model id writes three fields together, and base() differs in each one:
         // false, plannerVLM and q4. The write is all or nothing. For an unknown model such as
         // "nobody/nothing" even grounded must stay false.
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.groundingModelID = q8;
       }},
      // The shared repository id names the q8_0 row and is kept as written.
      {"grounding.locateanything:" + std::string(GroundingModelCatalog::locateAnythingCppRepo),
       [](Configuration& c) {
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.groundingModelID = std::string(GroundingModelCatalog::locateAnythingCppRepo);
       }},
      {"grounding.locateanything:" + std::string(GroundingModelCatalog::locateAnything8Bit), nothing},
      {"grounding.locateanything:nobody/nothing", nothing},
      {"grounding.locateanything:", nothing},
      {"VLM.mlx", nothing},
      {"", nothing},
      {"something.else", nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Configuration actual = base();
    ModelSelection::apply(c.id, actual);
    // Built afresh instead of copied from actual, since apply() has already changed that one.
    Configuration expected = base();
    c.expected(expected);
    EXPECT_EQ(actual, expected);
  }
}

TEST(ModelSelectionTest, APIIDsPickLocalOrRemoteByTheEndpointHost) {
  struct Case {
    APIEndpointConfig api;
    SpeechBackend speech;
    DescribeBackend vision;
    PlannerBackend planner;
  };
  // Looping over the temporary vector is sound because the range-based for keeps it alive until
  // the loop ends.
  for (const auto& c : std::vector<Case>{
           {localEndpoint, SpeechBackend::localAPI, DescribeBackend::localAPI, PlannerBackend::localAPI},
           {APIEndpointConfig{"http://[::1]:9000", "", ""}, SpeechBackend::localAPI, DescribeBackend::localAPI,
            PlannerBackend::localAPI},
           {remoteEndpoint, SpeechBackend::remoteAPI, DescribeBackend::remoteAPI, PlannerBackend::remoteAPI},
           {APIEndpointConfig::empty(), SpeechBackend::remoteAPI, DescribeBackend::remoteAPI, PlannerBackend::remoteAPI},
       }) {
    SCOPED_TRACE(c.api.baseURL);
    Configuration config = base();
    // The three modalities get the same endpoint, so one row checks that they agree on what is
    // local.
    config.speechToText.api = config.windowSearch.api = config.agent.vlmPlanner.api = c.api;
    // The three calls can share one configuration because each id writes only the fields of its
    // own modality; none of them disturbs what an earlier call chose.
    ModelSelection::apply("stt.api", config);
    ModelSelection::apply("vlm.api", config);
    ModelSelection::apply("planner.api", config);
    EXPECT_EQ(config.speechToText.backend, c.speech);
    EXPECT_EQ(config.windowSearch.describeBackend, c.vision);
    EXPECT_EQ(config.agent.vlmPlanner.backend, c.planner);
  }
}

// A category picked for a modality. The start change is applied on top of base(), and expected is
// applied on top of that, so "nothing" as expected means the started configuration must survive
// unchanged.
struct CategoryCase {
  C category;
  M modality;
  Change start;
  Change expected;
};

// Unlike an "api" id, a category fixes the backend without looking at the endpoint. Picking
// localAPI for vision gives localAPI although base() stores a remote URL there, and remoteAPI for
// speech gives remoteAPI although the URL is loopback. For speech, vision and planner, a category
// the modality does not offer changes nothing.
TEST(ModelSelectionTest, ApplyCategory) {
  const Change nothing = [](Configuration&) {};
  // These helpers return a change function that captures the backend by value. A reference would
  // dangle, since the parameter is gone by the time the table row is run.
  const auto speech = [](SpeechBackend b) { return [b](Configuration& c) { c.speechToText.backend = b; }; };
  const auto vision = [](DescribeBackend b) { return [b](Configuration& c) { c.windowSearch.describeBackend = b; }; };
  const auto planner = [](PlannerBackend b) { return [b](Configuration& c) { c.agent.vlmPlanner.backend = b; }; };
  const std::vector<CategoryCase> cases = {
      {C::system, M::speechToText, nothing, speech(SpeechBackend::appleSpeechAnalyzer)},
      // An on-device engine already chosen stays.
      {C::coreML, M::speechToText, speech(SpeechBackend::fluidAudio), nothing},
      {C::coreML, M::speechToText, speech(SpeechBackend::nemotron), nothing},
      {C::coreML, M::speechToText, speech(SpeechBackend::appleSpeechAnalyzer), speech(SpeechBackend::whisperKit)},
      {C::coreML, M::speechToText, speech(SpeechBackend::remoteAPI), speech(SpeechBackend::whisperKit)},
      {C::localAPI, M::speechToText, nothing, speech(SpeechBackend::localAPI)},
      {C::remoteAPI, M::speechToText, nothing, speech(SpeechBackend::remoteAPI)},
      {C::mlx, M::speechToText, nothing, nothing},
      {C::native, M::speechToText, nothing, nothing},
      {C::system, M::vision, nothing, vision(DescribeBackend::ocrOnly)},
      {C::mlx, M::vision, nothing, vision(DescribeBackend::onDeviceVLM)},
      {C::localAPI, M::vision, nothing, vision(DescribeBackend::localAPI)},
      {C::remoteAPI, M::vision, vision(DescribeBackend::ocrOnly), vision(DescribeBackend::remoteAPI)},
      {C::coreML, M::vision, nothing, nothing},
      {C::native, M::vision, nothing, nothing},
      {C::mlx, M::planner, nothing, planner(PlannerBackend::mlx)},
      {C::localAPI, M::planner, nothing, planner(PlannerBackend::localAPI)},
      {C::remoteAPI, M::planner, planner(PlannerBackend::mlx), planner(PlannerBackend::remoteAPI)},
      {C::system, M::planner, nothing, nothing},
      {C::coreML, M::planner, nothing, nothing},
      {C::native, M::planner, nothing, nothing},
      {C::system, M::grounding,
       [](Configuration& c) { c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything; },
       [](Configuration& c) {
         // Starts from locateAnything so the switch back to the planner is visible. The stored
         // detection model is not listed here, so q4 must remain in groundingModelID even though
         // the planner now does the locating.
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::plannerVLM;
       }},
      // The first runnable native entry is the q8_0 model.
      {C::native, M::grounding, nothing,
       [](Configuration& c) {
         // From base() this turns grounding on, moves from plannerVLM to locateAnything and
         // replaces q4 with q8. The stored q4 is not kept, unlike an on-device speech engine that
         // is already chosen.
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.groundingModelID = q8;
       }},
      // Any other category still switches grounding on.
      {C::mlx, M::grounding, nothing, [](Configuration& c) { c.agent.vlmPlanner.grounded = true; }},
      {C::remoteAPI, M::grounding, nothing, [](Configuration& c) { c.agent.vlmPlanner.grounded = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.modality)) + "/" + std::string(toString(c.category)));
    Configuration actual = base();
    c.start(actual);
    // Copied after start has run and before applyCategory(), so the expectation includes the
    // starting edits and nothing written by the code under test.
    Configuration expected = actual;
    c.expected(expected);
    ModelSelection::applyCategory(c.category, c.modality, actual);
    EXPECT_EQ(actual, expected);
  }
}

// Vectors are compared, so the order of the categories matters as well as their presence. The
// lists for speech, vision and planner leave out exactly the categories that change nothing in
// ApplyCategory. Grounding is different: mlx and remoteAPI are not offered, yet applying them
// still switches it on.
TEST(ModelSelectionTest, AvailableCategories) {
  EXPECT_EQ(ModelSelection::availableCategories(M::speechToText),
            (std::vector<C>{C::system, C::coreML, C::localAPI, C::remoteAPI}));
  EXPECT_EQ(ModelSelection::availableCategories(M::vision), (std::vector<C>{C::system, C::mlx, C::localAPI, C::remoteAPI}));
  EXPECT_EQ(ModelSelection::availableCategories(M::planner), (std::vector<C>{C::mlx, C::localAPI, C::remoteAPI}));
  EXPECT_EQ(ModelSelection::availableCategories(M::grounding), (std::vector<C>{C::system, C::native}));
}

// The probed catalogue: listed ids get their status, every other in-process
// row is not downloaded, every system row ready, every endpoint row failed
// the way the probe would fail it.
std::vector<ModelInfo> probed(const Configuration& config, const std::map<std::string, ModelStatus>& statuses) {
  std::vector<ModelInfo> out;
  // The rows depend on the configuration, so the caller must pass the same one it later gives to
  // the policy.
  for (const auto& d : ModelCatalog::descriptors(config)) {
    ModelStatus status = ModelStatus::notDownloaded();
    if (d.category == C::system) status = ModelStatus::ready();
    if (isAPICategory(d.category)) status = ModelStatus::failed(d.endpoint ? "unreachable" : "no endpoint");
    // Runs last so that a listed status overrides the defaults set above; one case uses this to
    // make the system recogniser unknown instead of ready. A key that matches no row is ignored
    // without an error, so a mistyped id in a test quietly leaves the default status in place.
    if (auto it = statuses.find(d.id); it != statuses.end()) status = it->second;
    out.push_back({d, status, 0});
  }
  return out;
}

// One situation for the policy: edits to the default configuration, statuses that differ from what
// probed() assumes, and the ids that should be selected afterwards.
struct PolicyCase {
  const char* name;
  Change configure;
  std::map<std::string, ModelStatus> statuses;
  // A modality with no entry must have no selection at all, which is how a describe backend of off
  // appears.
  std::map<M, std::string> chosen;  // selectedIDs of the result, per modality
  // The default does nothing, so most rows can leave this last member out.
  Change also = [](Configuration&) {};  // further fields expected to change
};

// The policy keeps a choice that may still come good and replaces one that cannot work. A speech
// model that is missing or downloading stays, as does a configured endpoint that does not answer.
// A failed download, an endpoint without a URL or model name, and a model with no build here are
// given up. Each result is checked twice: first the selected ids, then the whole configuration.
TEST(ModelSelectionPolicyTest, ConfigurationsTimesDiskAndEndpointStates) {
  const auto ready = ModelStatus::ready();
  const auto unreachable = ModelStatus::failed("unreachable");
  // The reason text matters, not just the failed state. Whisper with "probe timeout" stays chosen
  // even though Parakeet is ready, whereas Whisper with "download failed" is replaced.
  const auto timeout = ModelStatus::failed("probe timeout");
  // The defaults: the system recogniser, OCR only, the default planner, the planner locating targets.
  const std::map<M, std::string> defaults = {{M::speechToText, "stt.appleSpeechAnalyzer"},
                                             {M::vision, "vlm.ocrOnly"},
                                             {M::planner, qwenPlanner},
                                             {M::grounding, "grounding.plannerVLM"}};
  // Copies the default selection and changes one modality, so each row also requires the other
  // three to stay as they were. An empty id removes the entry: with(M::vision, "") leaves speech,
  // planner and grounding.
  const auto with = [&](M modality, std::string id) {
    auto ids = defaults;
    if (id.empty()) {
      ids.erase(modality);
    } else {
      ids[modality] = std::move(id);
    }
    return ids;
  };
  // Sets the endpoint as well as the backend. Leaving out the second argument clears the endpoint,
  // and that is what makes speech(SpeechBackend::remoteAPI) an unconfigured endpoint.
  const auto speech = [](SpeechBackend b, APIEndpointConfig api = APIEndpointConfig::empty()) {
    return [b, api](Configuration& c) {
      c.speechToText.backend = b;
      c.speechToText.api = api;
    };
  };

  const std::vector<PolicyCase> cases = {
      {"defaults stay", [](Configuration&) {}, {}, defaults},
      // A chosen model that is not on disk yet is being (or will be)
      // downloaded: it stays chosen whatever else is ready.
      {"nemotron not downloaded, only Parakeet downloaded: nemotron stays", speech(SpeechBackend::nemotron),
       {{"stt.fluidAudio", ready}}, with(M::speechToText, "stt.nemotron")},
      {"nemotron downloading, Whisper and Parakeet downloaded: nemotron stays", speech(SpeechBackend::nemotron),
       {{"stt.nemotron", ModelStatus::downloading(0.3)}, {"stt.fluidAudio", ready}, {"stt.whisperKit", ready}},
       with(M::speechToText, "stt.nemotron")},
      // Only a failed download gives the choice up.
      {"nemotron failed, only Parakeet downloaded: Parakeet", speech(SpeechBackend::nemotron),
       {{"stt.nemotron", ModelStatus::failed("download failed")}, {"stt.fluidAudio", ready}},
       with(M::speechToText, "stt.fluidAudio")},
      {"nemotron failed, Whisper and Parakeet downloaded: no tie-break, the system recogniser",
       speech(SpeechBackend::nemotron),
       {{"stt.nemotron", ModelStatus::failed("download failed")}, {"stt.fluidAudio", ready},
        {"stt.whisperKit", ready}},
       with(M::speechToText, "stt.appleSpeechAnalyzer")},
      {"a ready selection is never changed", speech(SpeechBackend::whisperKit),
       {{"stt.whisperKit", ready}, {"stt.fluidAudio", ready}, {"stt.api", ready}},
       with(M::speechToText, "stt.whisperKit")},
      {"Whisper not downloaded stays", speech(SpeechBackend::whisperKit), {},
       with(M::speechToText, "stt.whisperKit")},
      {"Whisper failed to download: the one ready system row", speech(SpeechBackend::whisperKit),
       {{"stt.whisperKit", ModelStatus::failed("download failed")}}, with(M::speechToText, "stt.appleSpeechAnalyzer")},
      // A configured endpoint that does not answer keeps the user's choice.
      {"configured remote speech endpoint unreachable stays", speech(SpeechBackend::remoteAPI, remoteEndpoint),
       {{"stt.api", unreachable}}, with(M::speechToText, "stt.api")},
      {"configured local speech server not up yet stays", speech(SpeechBackend::localAPI, localEndpoint),
       {{"stt.api", unreachable}, {"stt.whisperKit", ready}}, with(M::speechToText, "stt.api")},
      {"configured speech endpoint timing out stays", speech(SpeechBackend::remoteAPI, remoteEndpoint),
       {{"stt.api", timeout}}, with(M::speechToText, "stt.api")},
      {"unconfigured speech endpoint falls back to the system recogniser", speech(SpeechBackend::remoteAPI), {},
       with(M::speechToText, "stt.appleSpeechAnalyzer")},
      {"speech endpoint without a model name is not configured",
       speech(SpeechBackend::localAPI, APIEndpointConfig{"http://127.0.0.1:8080", "", ""}),
       {{"stt.api", unreachable}, {"stt.fluidAudio", ready}}, with(M::speechToText, "stt.appleSpeechAnalyzer")},
      {"unconfigured endpoint, only Parakeet on disk: the one ready row wins over the system fallback",
       [](Configuration& c) {
         // Marking the system row unknown leaves stt.fluidAudio as the one ready speech row, so it
         // is chosen. In the row before this one the system recogniser is ready too, and it wins
         // over the same stt.fluidAudio.
         c.speechToText.backend = SpeechBackend::remoteAPI;
         c.speechToText.api = APIEndpointConfig::empty();
       },
       {{"stt.appleSpeechAnalyzer", ModelStatus::unknown()}, {"stt.fluidAudio", ready}},
       with(M::speechToText, "stt.fluidAudio")},
      {"an on-device model whose probe timed out stays", speech(SpeechBackend::whisperKit),
       {{"stt.whisperKit", timeout}, {"stt.fluidAudio", ready}}, with(M::speechToText, "stt.whisperKit")},
      {"describe off is never changed", [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::off; },
       {{"vlm.ocrOnly", ModelStatus::notDownloaded()}}, with(M::vision, "")},
      {"on-device vision model not downloaded stays",
       [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM; }, {},
       with(M::vision, "vlm.mlx")},
      {"on-device vision model failed to download: OCR only",
       [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM; },
       {{"vlm.mlx", ModelStatus::failed("download failed")}}, with(M::vision, "vlm.ocrOnly")},
      {"configured vision endpoint unreachable stays",
       [](Configuration& c) {
         // The endpoint has to be set along with the backend. The next row sets a backend only,
         // relies on the default endpoint being unconfigured, and falls back to OCR.
         c.windowSearch.describeBackend = DescribeBackend::remoteAPI;
         c.windowSearch.api = remoteEndpoint;
       },
       {{"vlm.api", unreachable}}, with(M::vision, "vlm.api")},
      {"unconfigured vision endpoint: OCR only",
       [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::localAPI; }, {},
       with(M::vision, "vlm.ocrOnly")},
      {"planner model not downloaded and nothing else ready stays", [](Configuration&) {}, {}, defaults},
      // Qwen3.6 27B has no build that runs here: on disk or not, it is never chosen.
      {"a planner model with no build here is not chosen though on disk", [](Configuration&) {},
       {{"planner.mlx:mlx-community/Qwen3.6-27B-4bit", ready}}, defaults},
      {"a configured vision model with no build here: OCR only, the model stays stored",
       [](Configuration& c) {
         // The row is reported ready and is still rejected, so being on disk does not make up for
         // a missing build. No expected edit mentions vlmModel, so the full comparison below
         // requires it to be kept.
         c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
         c.windowSearch.vlmModel = "mlx-community/Qwen3.6-27B-4bit";
       },
       {{"vlm.mlx", ready}}, with(M::vision, "vlm.ocrOnly")},
      {"configured planner endpoint unreachable stays",
       [](Configuration& c) {
         c.agent.vlmPlanner.backend = PlannerBackend::localAPI;
         c.agent.vlmPlanner.api = localEndpoint;
       },
       {{"planner.api", unreachable}}, with(M::planner, "planner.api")},
      {"unconfigured planner endpoint: back to the configured on-device model",
       [](Configuration& c) { c.agent.vlmPlanner.backend = PlannerBackend::remoteAPI; }, {},
       with(M::planner, qwenPlanner)},
      {"unconfigured planner endpoint with a custom model: that model",
       [](Configuration& c) {
         // The fallback is built from the stored model id, not from the default model:
         // "planner.mlx:" plus "me/custom". The row before shows the default id coming back when
         // modelID was not touched.
         c.agent.vlmPlanner.backend = PlannerBackend::remoteAPI;
         c.agent.vlmPlanner.modelID = "me/custom";
       },
       {}, with(M::planner, "planner.mlx:me/custom")},
      {"no detection model downloaded: the planner locates, grounding on",
       [](Configuration& c) {
         // A detection model that is merely not downloaded is given up, where a speech or planner
         // model in that state would stay. Grounding starts switched off and must end switched on;
         // the extra change states this outright, so it does not depend on whether the loop below
         // applies the grounding id.
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.grounded = false;
       },
       {}, defaults, [](Configuration& c) { c.agent.vlmPlanner.grounded = true; }},
      {"a detection model downloading stays",
       [](Configuration& c) {
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         // Must match the id in the status map, since the downloading state belongs to the q8 row.
         // Downloading is enough to hold the choice; compare the row above, where nothing is being
         // fetched.
         c.agent.vlmPlanner.groundingModelID = q8;
       },
       {{"grounding.locateanything:" + q8, ModelStatus::downloading()}},
       with(M::grounding, "grounding.locateanything:" + q8)},
      {"the q4 detection model downloaded instead of q8: switch to it",
       [](Configuration& c) {
         // The stored model id is left at its default, whose row is not downloaded. With q4 as the
         // ready detection model, the policy moves to it instead of falling back to the planner.
         c.agent.vlmPlanner.grounded = true;
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
       },
       {{"grounding.locateanything:" + q4, ready}}, with(M::grounding, "grounding.locateanything:" + q4)},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = Configuration::defaultValue();
    c.configure(config);
    // The rows come from the edited configuration, so a custom model or endpoint set by the case
    // is reflected in what the policy sees.
    const auto result = ModelSelectionPolicy::reconcile(config, probed(config, c.statuses));
    EXPECT_EQ(ModelManagerRenderer::selectedIDs(result), c.chosen);

    // Nothing but the chosen models changed (and, where named, the fields
    // that go with them).
    Configuration expected = config;
    // Rebuilds the expected result by applying just the ids that changed. An id that was already
    // selected is skipped because applying it again is not neutral: "grounding.plannerVLM" also
    // sets grounded to true, which could add an edit the policy never made.
    for (const auto& [modality, id] : c.chosen) {
      // The contains() check has to come first, since at() throws when the modality has no
      // selection in the input.
      if (ModelManagerRenderer::selectedIDs(config).contains(modality) &&
          ModelManagerRenderer::selectedIDs(config).at(modality) == id) {
        continue;
      }
      ModelSelection::apply(id, expected);
    }
    c.also(expected);
    // The expectation goes through validated() because the policy's result is compared in that
    // form, not as the raw field writes made above.
    EXPECT_EQ(result, expected.validated());
  }
}

// Both endpoints have a URL and a model name, so neither failure gives the choice up. The ready
// planner and Whisper rows are there as tempting alternatives that must be passed over.
TEST(ModelSelectionPolicyTest, TransientFailureLeavesTheConfigurationUnchanged) {
  // A local server not up at login: the result equals the input, so nothing
  // is sent and nothing is persisted.
  Configuration config = Configuration::defaultValue();
  config.speechToText.backend = SpeechBackend::localAPI;
  config.speechToText.api = localEndpoint;
  config.agent.vlmPlanner.backend = PlannerBackend::localAPI;
  config.agent.vlmPlanner.api = localEndpoint;
  const auto infos = probed(config, {{"stt.api", ModelStatus::failed("unreachable")},
                                     {"planner.api", ModelStatus::failed("probe timeout")},
                                     {qwenPlanner, ModelStatus::ready()},
                                     {"stt.whisperKit", ModelStatus::ready()}});
  EXPECT_EQ(ModelSelectionPolicy::reconcile(config, infos), config);
  // With no rows at all there is nothing to judge by, so the configuration must come back
  // unchanged instead of being reset to the fallbacks.
  EXPECT_EQ(ModelSelectionPolicy::reconcile(config, {}), config);
}

// The notice compares the configurations before and after and writes one sentence per changed
// modality, joined by a space. The wording follows the cause: a recorded download failure, a
// failed status or a model that is not there.
TEST(ModelSelectionPolicyTest, TheNoticeSaysWhatChangedAndWhy) {
  // Looks the display name up in the catalogue so the expected sentences follow it if a name
  // changes. An id with no row is returned as it is.
  const auto name = [](const Configuration& config, const std::string& id) {
    for (const auto& d : ModelCatalog::descriptors(config)) {
      if (d.id == id) return d.displayName;
    }
    return id;
  };
  // Both speech and vision differ from the defaults here, so a case can revert one of them or
  // both.
  Configuration whisper = Configuration::defaultValue();
  whisper.speechToText.backend = SpeechBackend::whisperKit;
  whisper.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
  const Configuration fallback = Configuration::defaultValue();
  const std::string system = name(fallback, "stt.appleSpeechAnalyzer");
  const std::string ocr = name(fallback, "vlm.ocrOnly");

  struct Case {
    const char* name;
    std::map<std::string, ModelStatus> statuses;
    // Download errors by model id. Where an entry exists, its text is quoted in place of the
    // status reason: "HTTP 404" appears in the sentence, not "download failed".
    std::map<std::string, std::string> failures;
    Configuration after;
    // No value means there is no notice to show, which is distinct from an empty text.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}, whisper, std::nullopt},
      {"a failed download names its reason",
       {{"stt.whisperKit", ModelStatus::failed("download failed")}},
       {{"stt.whisperKit", "HTTP 404"}},
       [&] {
         // Reverts speech and leaves vision on the on-device model. That model is not downloaded
         // either, but the notice must not mention it because its selection did not change.
         Configuration c = whisper;
         c.speechToText.backend = fallback.speechToText.backend;
         return c;
       }(),
       name(whisper, "stt.whisperKit") + " could not be downloaded (HTTP 404); dictation uses " + system + "."},
      {"two modalities, a failed probe and a missing model", {{"stt.whisperKit", ModelStatus::failed("load error")}},
       {}, fallback,
       name(whisper, "stt.whisperKit") + " could not be used (load error); dictation uses " + system + ". " +
           name(whisper, "vlm.mlx") + " is not downloaded; window search uses " + ocr + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The statuses are probed for the earlier configuration, since the sentences explain why its
    // models were given up.
    EXPECT_EQ(ModelSelectionPolicy::notice(whisper, c.after, probed(whisper, c.statuses), c.failures), c.expected);
  }
}

// Grounding has no entry: the exact map comparison fails if it is ever given a feature of its own.
TEST(FeatureModelResolverTest, FeatureForModality) {
  EXPECT_EQ(FeatureModelResolver::featureForModality(),
            (std::map<M, FeatureID>{{M::speechToText, FeatureID::speechToText},
                                    {M::vision, FeatureID::windowSearch},
                                    {M::planner, FeatureID::agent}}));
}

// Works out a status for each registered feature from the configuration and the files under the
// tree's root, without any probing. System engines are ready whatever the tree holds.
TEST(FeatureModelResolverTest, DiskStatusesFromAFixtureModelsTree) {
  test::ModelsTree tree;
  // The directory names follow the Hugging Face cache layout, models--owner--name with the data
  // under blobs. These 85,000,000 bytes are enough for Whisper to count as ready.
  tree.file("models--argmaxinc--whisper/blobs/a", 85'000'000);
  // Belongs to the default planner model but holds just 1,000 bytes, and the agent is still
  // expected to be not downloaded. A directory with some data in it is therefore not proof of a
  // finished download.
  tree.file("models--lmstudio-community--Qwen3-VL-4B-Instruct-MLX-6bit/blobs/b", 1'000);
  const std::set<FeatureID> all{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};

  struct Case {
    const char* name;
    Change configure;
    std::set<FeatureID> registered;
    std::map<FeatureID, ModelStatus> expected;
  };
  const std::vector<Case> cases = {
      {"defaults: system rows ready, planner model missing", [](Configuration&) {}, all,
       {{FeatureID::speechToText, ModelStatus::ready()},
        {FeatureID::windowSearch, ModelStatus::ready()},
        {FeatureID::agent, ModelStatus::notDownloaded()}}},
      {"on-disk engines judged by the tree",
       [](Configuration& c) {
         c.speechToText.backend = SpeechBackend::whisperKit;
         c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
       },
       all,
       {{FeatureID::speechToText, ModelStatus::ready()},
        {FeatureID::windowSearch, ModelStatus::notDownloaded()},
        {FeatureID::agent, ModelStatus::notDownloaded()}}},
      {"endpoints and describe off have no entry",
       [](Configuration& c) {
         // A feature served by an endpoint, or switched off, has no files to judge. It is left out
         // of the result, not reported as missing, so the expected map is empty.
         c.speechToText.backend = SpeechBackend::localAPI;
         c.windowSearch.describeBackend = DescribeBackend::off;
         c.agent.vlmPlanner.backend = PlannerBackend::remoteAPI;
       },
       all, {}},
      {"only registered features", [](Configuration&) {}, {FeatureID::agent},
       {{FeatureID::agent, ModelStatus::notDownloaded()}}},
      {"nothing registered", [](Configuration&) {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = Configuration::defaultValue();
    c.configure(config);
    // The maps must match exactly, so a status for an unregistered feature fails the test just as
    // a missing one does.
    EXPECT_EQ(FeatureModelResolver::diskStatuses(config, c.registered, tree.root()), c.expected);
  }
}

// Merges the live statuses with a fresh reading of the disk. Downloading and failed are kept from
// the live side, because the disk cannot show them: a download at 0.4 stays even when the baseline
// says ready. Unknown and not downloaded give way to the baseline. A feature present on one side
// only is carried over, so the fourth case merges two maps of two entries into three.
TEST(FeatureModelResolverTest, ReconcileKeepsDownloadsAndFailures) {
  using F = FeatureID;
  struct Case {
    std::map<F, ModelStatus> current;
    std::map<F, ModelStatus> baseline;
    std::map<F, ModelStatus> expected;
  };
  const std::vector<Case> cases = {
      {{{F::speechToText, ModelStatus::downloading(0.4)}}, {{F::speechToText, ModelStatus::ready()}},
       {{F::speechToText, ModelStatus::downloading(0.4)}}},
      {{{F::speechToText, ModelStatus::notDownloaded()}}, {{F::speechToText, ModelStatus::ready()}},
       {{F::speechToText, ModelStatus::ready()}}},
      {{{F::agent, ModelStatus::failed("load error")}}, {{F::agent, ModelStatus::notDownloaded()}},
       {{F::agent, ModelStatus::failed("load error")}}},
      {{{F::agent, ModelStatus::unknown()}, {F::windowSearch, ModelStatus::ready()}},
       {{F::agent, ModelStatus::notDownloaded()}, {F::speechToText, ModelStatus::ready()}},
       {{F::agent, ModelStatus::notDownloaded()},
        {F::windowSearch, ModelStatus::ready()},
        {F::speechToText, ModelStatus::ready()}}},
      {{}, {}, {}},
  };
  // The cases have no names, so a failure prints the index, counted from zero: "case 3" is the
  // fourth row.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FeatureModelResolver::reconcile(cases[i].current, cases[i].baseline), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace orvane
