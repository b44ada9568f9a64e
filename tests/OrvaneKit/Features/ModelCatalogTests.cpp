/*
 * Checks the list of model descriptors that ModelCatalog derives from a configuration: speech,
 * vision, planner and grounding rows, in that order. A test changes a default configuration, calls
 * descriptors and looks at rows by position or through find. The small builders below assemble
 * expected descriptors, so whole rows can be compared. The last tests cover the helpers behind the
 * rows: repository id to disk key, planner ids, and local or remote by host.
 */
#include "OrvaneKit/Features/ModelCatalog.h"

#include <gtest/gtest.h>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"

namespace orvane {
namespace {

// Held as std::string because the expected ids are made by adding a literal prefix, which a
// string_view does not support.
const std::string q8 = std::string(GroundingModelCatalog::locateAnythingCppQ8);
const std::string q4 = std::string(GroundingModelCatalog::locateAnythingCppQ4);
// The configured id and the repository the files come from differ for this model. Its planner id
// and disk key follow the first, while sourceID names the GGUF repository.
constexpr const char* qwen4B = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
constexpr const char* gguf4B = "Qwen/Qwen3-VL-4B-Instruct-GGUF";

// Comparing ids alone covers both membership and order, and keeps a failure message short.
std::vector<std::string> ids(const std::vector<ModelDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) out.push_back(d.id);
  return out;
}

// Returns a reference into the given vector. A caller that passes a temporary has to copy the
// result in the same statement, as the tests here do with a plain auto.
const ModelDescriptor& find(const std::vector<ModelDescriptor>& descriptors, std::string_view id) {
  for (const auto& d : descriptors) {
    if (d.id == id) return d;
  }
  // A reference cannot be empty, so a miss gives a static blank descriptor. The failure is
  // recorded without ending the test, and the checks that follow still run on valid memory.
  static const ModelDescriptor missing{};
  ADD_FAILURE() << "no descriptor " << id;
  return missing;
}

// Leaves sourceID and runnableHere at their defaults. The two wrappers below set those, so an
// expected row mentions them only where they matter.
ModelDescriptor descriptor(std::string id, std::string name, ModelModality modality, BackendCategory category,
                           std::int64_t bytes, std::optional<std::string> diskKey,
                           std::optional<std::string> endpoint = std::nullopt) {
  return ModelDescriptor{.id = std::move(id),
                         .displayName = std::move(name),
                         .modality = modality,
                         .category = category,
                         .expectedBytes = bytes,
                         .endpoint = std::move(endpoint),
                         .diskKey = std::move(diskKey)};
}

// A descriptor with the repository its files come from.
ModelDescriptor from(std::string source, ModelDescriptor descriptor) {
  // Takes and returns the descriptor by value, so the wrappers can be nested around a temporary.
  descriptor.sourceID = std::move(source);
  return descriptor;
}

// A catalogue model with no build the runtime here can load.
ModelDescriptor notRunnable(ModelDescriptor descriptor) {
  descriptor.runnableHere = false;
  return descriptor;
}

TEST(ModelCatalogTest, DefaultConfigurationGivesEveryRowInOrder) {
  using M = ModelModality;
  using C = BackendCategory;
  const auto rows = ModelCatalog::descriptors(Configuration::defaultValue());
  // 15 rows: five for speech, three for vision, four for planners and three for grounding. The
  // endpoint row closes each of the first three groups. Grounding lists only models the runtime
  // supports, so the two MLX rows of its catalogue are absent, whereas the planners keep theirs
  // and mark them as not runnable.
  const std::vector<ModelDescriptor> expected = {
      descriptor("stt.appleSpeechAnalyzer", "Moonshine", M::speechToText, C::system, 0, std::nullopt),
      from("csukuangfj/sherpa-onnx-whisper-base",
           descriptor("stt.whisperKit", std::string(displayName(SpeechBackend::whisperKit)), M::speechToText,
                      C::coreML, 161'000'000, "whisper")),
      from("csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8",
           descriptor("stt.fluidAudio", "Parakeet", M::speechToText, C::coreML, 671'000'000, "parakeet")),
      from("csukuangfj/sherpa-onnx-nemotron-speech-streaming-en-0.6b-1120ms-int8-2026-04-25",
           descriptor("stt.nemotron", "Nemotron", M::speechToText, C::coreML, 600'000'000, "nemotron")),
      descriptor("stt.api", "API (remote)", M::speechToText, C::remoteAPI, 0, std::nullopt),
      descriptor("vlm.ocrOnly", "OCR only (no VLM)", M::vision, C::system, 0, std::nullopt),
      from(gguf4B, descriptor("vlm.mlx", "Qwen3-VL 4B (llama.cpp GGUF)", M::vision, C::mlx, 4'100'000'000,
                              "Qwen3-VL-4B-Instruct-MLX-6bit")),
      descriptor("vlm.api", "API (remote)", M::vision, C::remoteAPI, 0, std::nullopt),
      from(gguf4B, descriptor(std::string("planner.mlx:") + qwen4B, "Qwen3-VL 4B (llama.cpp GGUF)", M::planner,
                              C::mlx, 4'100'000'000, "Qwen3-VL-4B-Instruct-MLX-6bit")),
      from("mlx-community/Qwen3.6-27B-4bit",
           notRunnable(descriptor("planner.mlx:mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit)", M::planner,
                                  C::mlx, 16'081'487'838, "Qwen3.6-27B-4bit"))),
      from("Hcompany/Holo-3.1-4B", notRunnable(descriptor("planner.mlx:Hcompany/Holo-3.1-4B", "Holo 3.1 4B (GUI agent)",
                                                          M::planner, C::mlx, 11'120'000'000, "Holo-3.1-4B"))),
      descriptor("planner.api", "API (remote)", M::planner, C::remoteAPI, 0, std::nullopt),
      descriptor("grounding.plannerVLM", "Planner VLM coarse-to-fine", M::grounding, C::system, 0, std::nullopt),
      from(GroundingModelCatalog::spec(q8)->repoID,
           descriptor("grounding.locateanything:" + q8, "LocateAnything 3B GGUF (q8_0)", M::grounding, C::native,
                      6'300'000'000, "locate-anything-q8_0")),
      from(GroundingModelCatalog::spec(q4)->repoID,
           descriptor("grounding.locateanything:" + q4, "LocateAnything 3B GGUF (q4_k)", M::grounding, C::native,
                      4'700'000'000, "locate-anything-q4_k")),
  };
  // The id comparison is fatal and runs first. It proves both lists have the same length before
  // the loop indexes them, and shows a missing or moved row at once instead of a run of unequal
  // pairs.
  ASSERT_EQ(ids(rows), ids(expected));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << rows[i].id;
}

TEST(ModelCatalogTest, EndpointRowsTakeTheirCategoryFromTheBackendElseTheHost) {
  struct Case {
    const char* name;
    SpeechBackend backend;
    const char* baseURL;
    const char* model;
    BackendCategory category;
    const char* displayName;
    std::optional<std::string> endpoint;
  };
  // The category is decided in two steps. A backend that is itself local or remote API wins,
  // whatever the address says. With any other backend the host decides, and only localhost and the
  // two loopback addresses count as local. A base URL that is empty or cannot be parsed gives a
  // remote row without an endpoint.
  const std::vector<Case> cases = {
      {"local backend wins over a remote host", SpeechBackend::localAPI, "https://api.example.com/v1", "", BackendCategory::localAPI,
       "API (local)", "https://api.example.com/v1"},
      {"remote backend wins over a loopback host", SpeechBackend::remoteAPI, "http://127.0.0.1:8080", "", BackendCategory::remoteAPI,
       "API (remote)", "http://127.0.0.1:8080"},
      {"empty base URL is remote without endpoint", SpeechBackend::whisperKit, "", "", BackendCategory::remoteAPI,
       "API (remote)", std::nullopt},
      {"localhost is local", SpeechBackend::appleSpeechAnalyzer, "http://localhost:1234/v1", "", BackendCategory::localAPI,
       "API (local)", "http://localhost:1234/v1"},
      {"IPv6 loopback is local", SpeechBackend::nemotron, "http://[::1]:8080", "", BackendCategory::localAPI,
       "API (local)", "http://[::1]:8080"},
      {"other 127 addresses are remote", SpeechBackend::nemotron, "http://127.0.0.2:8080", "", BackendCategory::remoteAPI,
       "API (remote)", "http://127.0.0.2:8080"},
      {"unparsable base URL has no endpoint", SpeechBackend::fluidAudio, "not a url", "", BackendCategory::remoteAPI,
       "API (remote)", std::nullopt},
      {"the model name is the display name", SpeechBackend::localAPI, "http://localhost:9000", "whisper-large-v3",
       BackendCategory::localAPI, "whisper-large-v3", "http://localhost:9000"},
      {"the model name shows for remote too", SpeechBackend::remoteAPI, "", "gpt-4o-transcribe", BackendCategory::remoteAPI,
       "gpt-4o-transcribe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults in each round, so nothing carries over from the case before.
    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = c.backend;
    config.speechToText.api = APIEndpointConfig{c.baseURL, "", c.model};
    // Copied on purpose: the vector returned by descriptors is gone at the end of this statement,
    // and a reference into it would dangle.
    const auto row = find(ModelCatalog::descriptors(config), "stt.api");
    EXPECT_EQ(row.category, c.category);
    EXPECT_EQ(row.displayName, c.displayName);
    EXPECT_EQ(row.endpoint, c.endpoint);
    // An endpoint row stands for a service, so it has no bytes to download, no folder on disk and
    // no model loaded in the process.
    EXPECT_EQ(row.expectedBytes, 0);
    EXPECT_FALSE(row.diskKey);
    EXPECT_FALSE(row.isInProcess());
  }
}

TEST(ModelCatalogTest, VisionAndPlannerEndpointsFollowTheirOwnBackends) {
  Configuration config = Configuration::defaultValue();
  // The two endpoints take different routes to the same answer. The vision backend is explicitly
  // local and overrides its remote host, while the planner backend is not an API, so its localhost
  // address decides.
  config.windowSearch.describeBackend = DescribeBackend::localAPI;
  config.windowSearch.api = APIEndpointConfig{"https://vision.example.com", "", ""};
  config.agent.vlmPlanner.backend = PlannerBackend::mlx;
  config.agent.vlmPlanner.api = APIEndpointConfig{"http://localhost:1234", "", "qwen-planner"};
  const auto rows = ModelCatalog::descriptors(config);
  EXPECT_EQ(find(rows, "vlm.api").category, BackendCategory::localAPI);
  EXPECT_EQ(find(rows, "vlm.api").displayName, "API (local)");
  EXPECT_EQ(find(rows, "planner.api").category, BackendCategory::localAPI);
  EXPECT_EQ(find(rows, "planner.api").displayName, "qwen-planner");

  // The addresses stay as they were and both answers flip. Vision now falls back to its host,
  // which is remote, and the planner's explicit remote backend overrides localhost.
  config.windowSearch.describeBackend = DescribeBackend::off;
  config.agent.vlmPlanner.backend = PlannerBackend::remoteAPI;
  const auto again = ModelCatalog::descriptors(config);
  EXPECT_EQ(find(again, "vlm.api").category, BackendCategory::remoteAPI);
  EXPECT_EQ(find(again, "planner.api").category, BackendCategory::remoteAPI);
}

TEST(ModelCatalogTest, OnDeviceVisionRowAlwaysExistsUnderItsCatalogueNameElseItsRepositoryID) {
  Configuration config = Configuration::defaultValue();
  // Describing is switched off, yet the on-device row must still be listed.
  config.windowSearch.describeBackend = DescribeBackend::off;
  config.windowSearch.vlmModel = "mlx-community/gemma-4-e2b-it-4bit";
  auto row = find(ModelCatalog::descriptors(config), "vlm.mlx");
  // The lookup is made for one modality, because a repository may be listed for planning and not
  // for vision.
  EXPECT_EQ(row.displayName,
            VLMModelCatalog::spec("mlx-community/gemma-4-e2b-it-4bit", ModelModality::vision)->displayName);
  EXPECT_EQ(row.sourceID, "mlx-community/gemma-4-e2b-it-4bit");
  EXPECT_EQ(row.expectedBytes, 3'580'000'000);
  EXPECT_EQ(row.diskKey, "gemma-4-e2b-it-4bit");

  // Listed only as a planner, so the vision size is the fallback.
  config.windowSearch.vlmModel = "Hcompany/Holo-3.1-4B";
  row = find(ModelCatalog::descriptors(config), "vlm.mlx");
  // The planner row of the same repository gives 11,120,000,000 bytes. That figure must not leak
  // into the vision row.
  EXPECT_EQ(row.expectedBytes, 3'500'000'000);

  // A repository outside the catalogue goes by its id.
  config.windowSearch.vlmModel = "someone/Own-VL-GGUF";
  row = find(ModelCatalog::descriptors(config), "vlm.mlx");
  EXPECT_EQ(row.displayName, "someone/Own-VL-GGUF");
  EXPECT_EQ(row.sourceID, "someone/Own-VL-GGUF");

  // An empty repository id has no last part to use as a disk key. The row stays in the list, with
  // an empty name and no key.
  config.windowSearch.vlmModel = "";
  row = find(ModelCatalog::descriptors(config), "vlm.mlx");
  EXPECT_EQ(row.displayName, "");
  EXPECT_FALSE(row.diskKey);
}

TEST(ModelCatalogTest, CustomPlannerModelAddsOneRowBeforeTheEndpoint) {
  Configuration config = Configuration::defaultValue();
  // This repository already has a planner row, so selecting it adds nothing and the count stays at
  // 15.
  config.agent.vlmPlanner.modelID = "mlx-community/Qwen3.6-27B-4bit";
  EXPECT_EQ(ModelCatalog::descriptors(config).size(), 15u);

  config.agent.vlmPlanner.modelID = "me/my-planner";
  const auto rows = ModelCatalog::descriptors(config);
  ASSERT_EQ(rows.size(), 16u);
  // Eight speech and vision rows and three catalogue planners come first, so the custom planner
  // lands at index 11 and pushes the endpoint to 12. With no catalogue entry it takes its id as
  // name and source, the part after the slash as disk key, and the fallback size.
  EXPECT_EQ(rows[11], from("me/my-planner", descriptor("planner.mlx:me/my-planner", "me/my-planner",
                                                       ModelModality::planner, BackendCategory::mlx, 3'500'000'000,
                                                       "my-planner")));
  EXPECT_EQ(rows[10].id, "planner.mlx:Hcompany/Holo-3.1-4B");
  EXPECT_EQ(rows[12].id, "planner.api");

  // Letter case counts: this is not the catalogue entry.
  config.agent.vlmPlanner.modelID = "hcompany/holo-3.1-4b";
  // 16 means that the lower-case id was added as a custom planner beside the catalogue row, not
  // merged with it.
  EXPECT_EQ(ModelCatalog::descriptors(config).size(), 16u);
}

TEST(ModelCatalogTest, RegisteredFeaturesFilterKeepsOrder) {
  const auto& config = Configuration::defaultValue();
  // The agent feature brings the grounding rows along with the planners, seven in all.
  EXPECT_EQ(ids(ModelCatalog::descriptors(config, {FeatureID::agent})),
            (std::vector<std::string>{std::string("planner.mlx:") + qwen4B, "planner.mlx:mlx-community/Qwen3.6-27B-4bit",
                                      "planner.mlx:Hcompany/Holo-3.1-4B", "planner.api", "grounding.plannerVLM",
                                      "grounding.locateanything:" + q8, "grounding.locateanything:" + q4}));
  // An explicit empty set means no features and gives no rows. That differs from leaving the
  // argument out, which lists everything.
  EXPECT_TRUE(ModelCatalog::descriptors(config, {}).empty());
  EXPECT_TRUE(ModelCatalog::descriptors(config, {FeatureID::windowManager}).empty());
  // The features are named with window search first, but speech rows still lead: the filter only
  // removes rows and does not reorder them.
  EXPECT_EQ(ids(ModelCatalog::descriptors(config, {FeatureID::windowSearch, FeatureID::speechToText})),
            (std::vector<std::string>{"stt.appleSpeechAnalyzer", "stt.whisperKit", "stt.fluidAudio", "stt.nemotron",
                                      "stt.api", "vlm.ocrOnly", "vlm.mlx", "vlm.api"}));
}

TEST(ModelCatalogTest, IDHelpers) {
  struct KeyCase {
    const char* repoID;
    std::optional<std::string> key;
  };
  // The key is the last part that is not empty. For "//a//b//" the trailing slashes are passed
  // over and "b" remains, while an id made only of slashes has no such part and gives no key.
  for (const auto& c : std::vector<KeyCase>{{"a/b", "b"},
                                             {"b", "b"},
                                             {"a/b/", "b"},
                                             {"//a//b//", "b"},
                                             {"", std::nullopt},
                                             {"/", std::nullopt},
                                             {"///", std::nullopt}}) {
    EXPECT_EQ(ModelStorage::repoKey(c.repoID), c.key) << c.repoID;
  }
  EXPECT_EQ(ModelCatalog::plannerModelID("org/model"), "planner.mlx:org/model");
  EXPECT_EQ(ModelCatalog::plannerRepoID("planner.mlx:org/model"), "org/model");
  // As with the grounding ids, the bare prefix gives an empty repository id, and anything that
  // does not start with the exact prefix, colon included, gives no value.
  EXPECT_EQ(ModelCatalog::plannerRepoID("planner.mlx:"), "");
  EXPECT_EQ(ModelCatalog::plannerRepoID("planner.api"), std::nullopt);
  EXPECT_EQ(ModelCatalog::plannerRepoID("planner.mlx"), std::nullopt);
  EXPECT_EQ(ModelCatalog::plannerRepoID("Planner.mlx:org/model"), std::nullopt);
}

TEST(ModelCatalogTest, InferAPICategoryByHost) {
  struct Case {
    const char* baseURL;
    BackendCategory category;
  };
  for (const auto& c : std::vector<Case>{{"http://localhost:8080", BackendCategory::localAPI},
                                          {"http://LOCALHOST", BackendCategory::localAPI},
                                          {"https://127.0.0.1/v1", BackendCategory::localAPI},
                                          {"http://[::1]:1234/v1", BackendCategory::localAPI},
                                          {"http://0.0.0.0:8080", BackendCategory::remoteAPI},
                                          {"http://192.168.1.5:8080", BackendCategory::remoteAPI},
                                          {"https://api.openai.com/v1", BackendCategory::remoteAPI},
                                          {"", BackendCategory::remoteAPI},
                                          {"::::", BackendCategory::remoteAPI}}) {
    EXPECT_EQ(ModelCatalog::inferAPICategory(APIEndpointConfig{c.baseURL, "", ""}), c.category) << c.baseURL;
  }
}

}  // namespace
}  // namespace orvane
