/*
 * Checks how a configuration and a list of probed models become the view state of the model
 * manager: sections of rows, endpoint editors, and the size and cache lines. Several tests pair
 * the catalogue of a configuration with invented statuses through infos(), render the list, and
 * pick rows out of the state by id with rowOf(). Others call selectedIDs or row directly, or fill
 * a state by hand, to pin one rule at a time. The pane test takes the longer path, from files on
 * disk through a registry and its probes to the rendered rows. The third argument of render is the
 * size of the cache folder, from which the reclaimable part is worked out.
 */
#include "OrvaneKit/Features/ModelManagerRenderer.h"

#include <gtest/gtest.h>

#include <map>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/RegistryAssembly.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "tests/OrvaneKit/Features/ModelsTreeFixture.h"

namespace orvane {
namespace {

using A = ModelRowAction;
constexpr const char* qwen4B = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
// A planner row's id is this prefix plus the model id. The string has static storage, so a case
// table may keep its c_str() pointer.
const std::string qwenPlanner = std::string("planner.mlx:") + qwen4B;

// What a probe would have reported for one row. Status and size are set apart from each other,
// because a row can be not downloaded and still have bytes on disk.
struct Probed {
  ModelStatus status;
  std::int64_t bytes = 0;
};

// The catalogue of `config` with the given statuses; other rows are not downloaded.
std::vector<ModelInfo> infos(const Configuration& config, const std::map<std::string, Probed>& probed) {
  std::vector<ModelInfo> out;
  // The catalogue decides the rows and their order; the map is just looked up. An id in probed
  // that the catalogue lacks is dropped without a failure, so a misspelt id leaves its row at the
  // default status.
  for (const auto& d : ModelCatalog::descriptors(config)) {
    auto it = probed.find(d.id);
    // The fallback also reaches endpoint rows, which is why planner.api can read "not downloaded"
    // in a test that does not list it.
    out.push_back(it == probed.end() ? ModelInfo{d, ModelStatus::notDownloaded(), 0}
                                     : ModelInfo{d, it->second.status, it->second.bytes});
  }
  return out;
}

// Returns a reference into state, so state has to outlive the result. An unknown id records a
// failure without ending the test and yields an empty row, which lets the remaining cases of a
// table still run.
const ModelRow& rowOf(const ModelManagerViewState& state, std::string_view id) {
  for (const auto& section : state.sections) {
    for (const auto& row : section.rows) {
      if (row.id == id) return row;
    }
  }
  // Static, because a reference to it leaves the function.
  static const ModelRow missing{};
  ADD_FAILURE() << "no row " << id;
  return missing;
}

TEST(ModelManagerRendererTest, SectionsFollowTheModalityOrderWithTheirTitles) {
  const auto& config = Configuration::defaultValue();
  const auto state = ModelManagerRenderer::render(infos(config, {}), config, 0);
  // An ASSERT, since the indexing below would read past the end of a shorter list.
  ASSERT_EQ(state.sections.size(), 4u);
  const std::vector<std::pair<ModelModality, std::string>> expected = {
      {ModelModality::speechToText, "Speech to Text"},
      {ModelModality::vision, "Search"},
      {ModelModality::planner, "Agent Planner"},
      {ModelModality::grounding, "Agent Grounding"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(state.sections[i].modality, expected[i].first);
    EXPECT_EQ(state.sections[i].title, expected[i].second);
  }
  EXPECT_EQ(state.sections[0].rows.size(), 5u);
  EXPECT_EQ(state.sections[1].rows.size(), 3u);
  EXPECT_EQ(state.sections[2].rows.size(), 4u);
  EXPECT_EQ(state.sections[3].rows.size(), 3u);

  // Only the agent registered: the other modalities have no section at all.
  const auto agentOnly = ModelManagerRenderer::render(
      [&] {
        std::vector<ModelInfo> out;
        for (const auto& d : ModelCatalog::descriptors(config, {FeatureID::agent})) out.push_back({d, ModelStatus::ready(), 0});
        return out;
      }(),
      config, 0);
  ASSERT_EQ(agentOnly.sections.size(), 2u);
  EXPECT_EQ(agentOnly.sections[0].title, "Agent Planner");
  // The editors do not follow the sections: two sections are left, yet four editors remain.
  EXPECT_EQ(agentOnly.endpoints.size(), 4u);
}

TEST(ModelManagerRendererTest, SelectedIDsPerConfiguration) {
  struct Case {
    const char* name;
    std::function<void(Configuration&)> change;
    // Compared as a whole map, so a modality left out here must have no selection at all.
    std::map<ModelModality, std::string> expected;
  };
  using M = ModelModality;
  const std::string q8 = std::string(GroundingModelCatalog::locateAnythingCppQ8);
  const std::vector<Case> cases = {
      {"defaults", [](Configuration&) {},
       {{M::speechToText, "stt.appleSpeechAnalyzer"}, {M::vision, "vlm.ocrOnly"}, {M::planner, qwenPlanner},
        {M::grounding, "grounding.plannerVLM"}}},
      {"endpoints everywhere",
       [](Configuration& c) {
         // Grounding is not touched, so it stays with the planner while the other three move to
         // their .api rows.
         c.speechToText.backend = SpeechBackend::localAPI;
         c.windowSearch.describeBackend = DescribeBackend::remoteAPI;
         c.agent.vlmPlanner.backend = PlannerBackend::localAPI;
       },
       {{M::speechToText, "stt.api"}, {M::vision, "vlm.api"}, {M::planner, "planner.api"},
        {M::grounding, "grounding.plannerVLM"}}},
      {"on-device everywhere, describe off",
       [](Configuration& c) {
         c.speechToText.backend = SpeechBackend::nemotron;
         c.windowSearch.describeBackend = DescribeBackend::off;
         c.agent.vlmPlanner.modelID = "me/custom";
         // The detection model keeps its default here, and that default resolves to the q8 id. The
         // custom planner model above goes into its id unchanged.
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
       },
       {{M::speechToText, "stt.nemotron"}, {M::planner, "planner.mlx:me/custom"},
        {M::grounding, "grounding.locateanything:" + q8}}},
      {"on-device vision model",
       [](Configuration& c) { c.windowSearch.describeBackend = DescribeBackend::onDeviceVLM; },
       {{M::speechToText, "stt.appleSpeechAnalyzer"}, {M::vision, "vlm.mlx"}, {M::planner, qwenPlanner},
        {M::grounding, "grounding.plannerVLM"}}},
      {"unsupported detection model falls back to the planner",
       [](Configuration& c) {
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         // The backend setting is the same one that selects the q8 id above, so it is the model id
         // that causes the fallback.
         c.agent.vlmPlanner.groundingModelID = std::string(GroundingModelCatalog::locateAnything8Bit);
       },
       {{M::speechToText, "stt.appleSpeechAnalyzer"}, {M::vision, "vlm.ocrOnly"}, {M::planner, qwenPlanner},
        {M::grounding, "grounding.plannerVLM"}}},
      {"unknown detection model falls back to the planner",
       [](Configuration& c) {
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.groundingModelID = "nobody/nothing";
       },
       {{M::speechToText, "stt.appleSpeechAnalyzer"}, {M::vision, "vlm.ocrOnly"}, {M::planner, qwenPlanner},
        {M::grounding, "grounding.plannerVLM"}}},
      {"detection model named by repository keeps the text as written",
       [](Configuration& c) {
         c.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
         c.agent.vlmPlanner.groundingModelID = std::string(GroundingModelCatalog::locateAnythingCppRepo);
       },
       {{M::speechToText, "stt.appleSpeechAnalyzer"}, {M::vision, "vlm.ocrOnly"}, {M::planner, qwenPlanner},
        {M::grounding, "grounding.locateanything:" + std::string(GroundingModelCatalog::locateAnythingCppRepo)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the change of one from leaking into the next.
    Configuration config = Configuration::defaultValue();
    c.change(config);
    EXPECT_EQ(ModelManagerRenderer::selectedIDs(config), c.expected);
  }
}

TEST(ModelManagerRendererTest, RowActionsAndLabels) {
  Configuration config = Configuration::defaultValue();
  // Selects stt.api, while vision, planner and grounding stay at their defaults. The table below
  // therefore meets selected and unselected rows in several statuses within one state.
  config.speechToText.backend = SpeechBackend::remoteAPI;
  config.speechToText.api = APIEndpointConfig{"https://stt.example.com/v1", "", "whisper-1"};
  const auto state = ModelManagerRenderer::render(
      infos(config, {{"stt.appleSpeechAnalyzer", {ModelStatus::ready(), 0}},
                     {"stt.whisperKit", {ModelStatus::notDownloaded(), 40'000'000}},
                     {"stt.fluidAudio", {ModelStatus::ready(), 700'000'000}},
                     {"stt.api", {ModelStatus::failed("unreachable"), 0}},
                     {"vlm.ocrOnly", {ModelStatus::ready(), 0}},
                     {"vlm.api", {ModelStatus::ready(), 0}},
                     {qwenPlanner, {ModelStatus::downloading(0.43), 1'000'000'000}},
                     {"grounding.plannerVLM", {ModelStatus::ready(), 0}}}),
      config, 0);

  struct Case {
    const char* id;
    std::vector<A> actions;
    const char* statusText;
    const char* selectionLabel;
    const char* runsText;
  };
  // The action use appears on rows that are not selected. A download is offered for an on-device
  // model that is missing and not already being fetched, reveal and delete need bytes on disk, and
  // configure belongs to endpoint rows whether selected or not. With 40 MB on disk but no complete
  // model, stt.whisperKit gets use, download, reveal and delete, in that order; the planner at 43%
  // is selected and loading, so just reveal and delete remain.
  const std::vector<Case> cases = {
      {"stt.appleSpeechAnalyzer", {A::use}, "\u2713 ready", "", "built-in"},
      // An unfinished download still holds bytes.
      {"stt.whisperKit", {A::use, A::download, A::reveal, A::deleteFiles}, "\u2913 not downloaded", "",
       "on-device (sherpa-onnx)"},
      {"stt.fluidAudio", {A::use, A::reveal, A::deleteFiles}, "\u2713 ready", "", "on-device (sherpa-onnx)"},
      {"stt.nemotron", {A::use, A::download}, "\u2913 not downloaded", "", "on-device (sherpa-onnx)"},
      {"stt.api", {A::configure}, "\u26A0 failed (unreachable)", "selected", "remote API"},
      {"vlm.ocrOnly", {}, "\u2713 ready", "active", "built-in"},
      {"vlm.mlx", {A::use, A::download}, "\u2913 not downloaded", "", "on-device (llama.cpp GGUF)"},
      {"vlm.api", {A::use, A::configure}, "\u2713 ready", "", "remote API"},
      {qwenPlanner.c_str(), {A::reveal, A::deleteFiles}, "\u21BB downloading 43%", "selected", "on-device (llama.cpp GGUF)"},
      {"planner.api", {A::use, A::configure}, "\u2913 not downloaded", "", "remote API"},
      {"grounding.plannerVLM", {}, "\u2713 ready", "active", "built-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& row = rowOf(state, c.id);
    EXPECT_EQ(row.actions, c.actions);
    EXPECT_EQ(row.statusText(), c.statusText);
    EXPECT_EQ(row.selectionLabel(), c.selectionLabel);
    EXPECT_EQ(row.runsText(), c.runsText);
  }
  // An endpoint row has no size texts.
  const auto& api = rowOf(state, "stt.api");
  EXPECT_EQ(api.sizeText(), "");
  EXPECT_EQ(api.downloadSizeText(), "");
  EXPECT_EQ(api.footprintText(), "");
  // The row is titled with the model name from the endpoint settings.
  EXPECT_EQ(api.displayName, "whisper-1");
}

TEST(ModelManagerRendererTest, DescribeOffSelectsNoVisionRow) {
  Configuration config = Configuration::defaultValue();
  config.windowSearch.describeBackend = DescribeBackend::off;
  const auto state = ModelManagerRenderer::render(infos(config, {}), config, 0);
  // The loop reads section 1 by index, so the test first makes sure that it is the vision section.
  ASSERT_EQ(state.sections[1].modality, ModelModality::vision);
  for (const auto& row : state.sections[1].rows) {
    EXPECT_FALSE(row.isSelected) << row.id;
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(row.actions.empty());
    EXPECT_EQ(row.actions.front(), A::use) << row.id;
  }
}

TEST(ModelManagerRendererTest, StatusTextsAndSelectionLabelsForEveryStatus) {
  struct Case {
    ModelStatus status;
    const char* statusText;
    const char* selectedLabel;
  };
  // A selected row reads "active" when it is ready or unknown, and "selected" when the model is
  // missing, failed or still downloading. Progress is rounded to a whole percent with the half
  // going up: 0.125 is 12.5 and reads 13%. Without a progress value the text ends in an ellipsis.
  const std::vector<Case> cases = {
      {ModelStatus::downloading(), "\u21BB downloading\u2026", "selected"},
      {ModelStatus::downloading(0.125), "\u21BB downloading 13%", "selected"},
      {ModelStatus::downloading(1.0), "\u21BB downloading 100%", "selected"},
      {ModelStatus::failed("probe timeout"), "\u26A0 failed (probe timeout)", "selected"},
      {ModelStatus::failed(""), "\u26A0 failed ()", "selected"},
      {ModelStatus::unknown(), "\u2022 \u2014", "active"},
      {ModelStatus::notDownloaded(), "\u2913 not downloaded", "selected"},
      {ModelStatus::ready(), "\u2713 ready", "active"},
  };
  // One descriptor serves the whole table, so the texts can differ by status and selection alone.
  const ModelDescriptor d{.id = "x", .displayName = "X", .modality = ModelModality::vision,
                          .category = BackendCategory::mlx, .expectedBytes = 0, .endpoint = {}, .diskKey = {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statusText);
    const auto selected = ModelManagerRenderer::row({d, c.status, 0}, true, {});
    const auto other = ModelManagerRenderer::row({d, c.status, 0}, false, {});
    EXPECT_EQ(selected.statusText(), c.statusText);
    EXPECT_EQ(selected.selectionLabel(), c.selectedLabel);
    EXPECT_EQ(other.selectionLabel(), "");
  }
}

TEST(ModelManagerRendererTest, SizeTexts) {
  struct Case {
    std::int64_t expected;
    std::int64_t onDisk;
    const char* size;
    const char* download;
    const char* footprint;
  };
  // Units step by 1024 and show one decimal above plain bytes: 150'000'000 / 1'048'576 is about
  // 143.051, shown as 143.1 MB, and 1536 bytes are 1.5 KB. The footprint takes the size on disk
  // when there is one, even a single byte, and otherwise the download size. Zero and negative
  // sizes give blank texts.
  const std::vector<Case> cases = {
      {0, 0, "", "", ""},
      {150'000'000, 0, "", "143.1 MB", "Download size 143.1 MB"},
      {150'000'000, 1, "1 B", "143.1 MB", "On disk 1 B"},
      {0, 1536, "1.5 KB", "", "On disk 1.5 KB"},
      {-5, -5, "", "", ""},
  };
  for (const auto& c : cases) {
    const ModelDescriptor d{.id = "x", .displayName = "X", .modality = ModelModality::speechToText,
                            .category = BackendCategory::coreML, .expectedBytes = c.expected, .endpoint = {},
                            .diskKey = {}};
    // The row is ready even where nothing is on disk, so the footprint wording is chosen by the
    // byte counts and not by the status.
    const auto row = ModelManagerRenderer::row({d, ModelStatus::ready(), c.onDisk}, false, {});
    EXPECT_EQ(row.sizeText(), c.size) << c.expected << "/" << c.onDisk;
    EXPECT_EQ(row.downloadSizeText(), c.download) << c.expected << "/" << c.onDisk;
    EXPECT_EQ(row.footprintText(), c.footprint) << c.expected << "/" << c.onDisk;
  }
}

TEST(ModelManagerRendererTest, SharedDiskKeysAreFlaggedAndCountedOnce) {
  // By default the vision model and the default planner are one repository.
  const auto& config = Configuration::defaultValue();
  const auto state = ModelManagerRenderer::render(
      infos(config, {{"vlm.mlx", {ModelStatus::ready(), 3'000'000'000}},
                     {qwenPlanner, {ModelStatus::ready(), 3'000'000'000}},
                     {"stt.fluidAudio", {ModelStatus::ready(), 700'000'000}},
                     {"stt.appleSpeechAnalyzer", {ModelStatus::ready(), 0}}}),
      config, 5'000'000'000);
  EXPECT_TRUE(rowOf(state, "vlm.mlx").sharesDiskKey);
  EXPECT_TRUE(rowOf(state, qwenPlanner).sharesDiskKey);
  EXPECT_FALSE(rowOf(state, "stt.fluidAudio").sharesDiskKey);
  EXPECT_FALSE(rowOf(state, "vlm.ocrOnly").sharesDiskKey);
  // 3'000'000'000 + 700'000'000. Counting the shared files twice would give 6'700'000'000, more
  // than the whole cache folder, and leave nothing reclaimable.
  EXPECT_EQ(state.totalOnDiskBytes, 3'700'000'000);
  // The shared files once, Parakeet's, and the built-in recogniser.
  EXPECT_EQ(state.summaryLine, "3.4 GB \u00B7 3 models ready");
  // The cache folder's 5'000'000'000 minus the 3'700'000'000 accounted for by rows. Divided by
  // 1024 three times that is about 1.21, hence 1.2 GB in the cache line.
  EXPECT_EQ(state.reclaimableBytes(), 1'300'000'000);
  EXPECT_EQ(state.cacheLine(), "Cache folder: 4.7 GB (1.2 GB reclaimable)");
}

TEST(ModelManagerRendererTest, CacheLineThreshold) {
  ModelManagerViewState state;
  state.totalOnDiskBytes = 1'000'000;
  // The cache line appears from 52'428'800 reclaimable bytes, which is 50 * 1024 * 1024. One byte
  // less leaves it blank, although reclaimableBytes() still reports the amount.
  state.cacheOnDiskBytes = 1'000'000 + 52'428'799;
  EXPECT_EQ(state.cacheLine(), "");
  EXPECT_EQ(state.reclaimableBytes(), 52'428'799);
  state.cacheOnDiskBytes = 1'000'000 + 52'428'800;
  // The first figure is the whole folder, not the surplus: 53'428'800 / 1'048'576 is about 50.95,
  // rounded to 51.0.
  EXPECT_EQ(state.cacheLine(), "Cache folder: 51.0 MB (50.0 MB reclaimable)");
  // A cache smaller than the model total gives 0 instead of a negative size.
  state.cacheOnDiskBytes = 10;
  EXPECT_EQ(state.reclaimableBytes(), 0);
  EXPECT_EQ(state.cacheLine(), "");
}

TEST(ModelManagerRendererTest, EmptyInfosStillGiveFourEndpointEditors) {
  Configuration config = Configuration::defaultValue();
  config.speechToText.backend = SpeechBackend::whisperKit;
  config.speechToText.api = APIEndpointConfig{"http://localhost:8000", "k", "m"};
  config.windowSearch.describeBackend = DescribeBackend::localAPI;
  config.agent.vlmPlanner.backend = PlannerBackend::remoteAPI;
  config.agent.vlmPlanner.groundingBackend = GroundingBackend::locateAnything;
  // Without infos there are no rows to group into sections; the editors come from the
  // configuration alone.
  const auto state = ModelManagerRenderer::render({}, config, 0);
  EXPECT_TRUE(state.sections.empty());
  EXPECT_EQ(state.summaryLine, "0 B \u00B7 0 models ready");
  EXPECT_EQ(state.cacheLine(), "");
  // An editor's category follows the chosen backend: coreML for whisperKit, native for
  // locateAnything, and the matching API category for the two in between. Grounding carries the
  // empty endpoint.
  const std::vector<EndpointEditorState> expected = {
      {ModelModality::speechToText, "Speech to Text", BackendCategory::coreML, config.speechToText.api},
      {ModelModality::vision, "Search", BackendCategory::localAPI, config.windowSearch.api},
      {ModelModality::planner, "Agent Planner", BackendCategory::remoteAPI, config.agent.vlmPlanner.api},
      {ModelModality::grounding, "Agent Grounding", BackendCategory::native, APIEndpointConfig::empty()},
  };
  EXPECT_EQ(state.endpoints, expected);
  // The two questions are independent. Speech keeps a filled endpoint while an on-device backend
  // is chosen, and Search is set to an API whose endpoint is not filled in.
  EXPECT_FALSE(state.endpoints[0].usesAPI());
  EXPECT_TRUE(state.endpoints[0].isConfigured());
  EXPECT_TRUE(state.endpoints[1].usesAPI());
  EXPECT_FALSE(state.endpoints[1].isConfigured());
}

TEST(ModelManagerRendererTest, RowActionRawValues) {
  std::vector<std::string> names;
  for (auto action : allCases<ModelRowAction>()) names.push_back(std::string(toString(action)));
  // The enumerator is deleteFiles because delete is a C++ keyword, but its text is "delete".
  // Parsing goes by the text, so the enumerator's own name gives nullopt.
  EXPECT_EQ(names, (std::vector<std::string>{"use", "download", "reveal", "delete", "configure"}));
  EXPECT_EQ(fromString<ModelRowAction>("delete"), ModelRowAction::deleteFiles);
  EXPECT_EQ(fromString<ModelRowAction>("deleteFiles"), std::nullopt);
}

// Reachability answers scripted per URL; everything else is unreachable.
class FakeReachability final : public HTTPReachability {
public:
  explicit FakeReachability(std::map<std::string, bool> answers) : answers_(std::move(answers)) {}
  bool reachable(const std::string& url, std::stop_token) override {
    asked.push_back(url);
    auto it = answers_.find(url);
    // A URL mapped to false and one that is not listed give the same answer. Keys are compared as
    // whole strings, so even a trailing slash matters.
    return it != answers_.end() && it->second;
  }
  // URLs in the order they were asked for. There is no lock, so read it after probing has ended.
  std::vector<std::string> asked;

private:
  std::map<std::string, bool> answers_;
};

TEST(ModelManagerRendererTest, ModelPaneFromAFixtureModelsTree) {
  test::ModelsTree tree;
  // Whisper complete, Parakeet interrupted, the vision and planner model
  // shared, the q4 detection model in its own folder.
  tree.file("models--argmaxinc--whisper/blobs/a", 85'000'000);
  tree.file("models--FluidInference--parakeet/blobs/b", 400'000'000);
  // The .incomplete blob keeps this model at "not downloaded" despite the 400 MB beside it. Its
  // bytes still count: 400'001'000 / 1'048'576 is about 381.5 MB.
  tree.file("models--FluidInference--parakeet/blobs/c.incomplete", 1'000);
  tree.file("models--lmstudio-community--Qwen3-VL-4B-Instruct-MLX-6bit/blobs/d", 2'050'000'000);
  tree.file("locate-anything-q4_k/locate-anything-q4_k.gguf", 4'700'000'000);

  Configuration config = Configuration::defaultValue();
  config.speechToText.backend = SpeechBackend::fluidAudio;
  config.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
  config.agent.vlmPlanner.backend = PlannerBackend::localAPI;
  config.agent.vlmPlanner.api = APIEndpointConfig{"http://localhost:1234/v1", "", "qwen"};
  // The key has to equal the planner's endpoint above character for character, or planner.api
  // would come out as failed.
  auto reachability = std::make_shared<FakeReachability>(std::map<std::string, bool>{{"http://localhost:1234/v1", true}});
  auto registry = RegistryAssembly::make(config, std::set<FeatureID>{FeatureID::speechToText, FeatureID::windowSearch,
                                                                     FeatureID::agent},
                                         tree.root(), reachability);
  // Reads the tree, so the files have to be in place by now.
  const auto probed = registry->probeAll();
  // The cache size is passed in, not measured: the sum of the files above plus 60'000'000 bytes
  // that belong to no row. That surplus is over the 52'428'800 threshold, so a cache line appears.
  const auto state = ModelManagerRenderer::render(probed, config, 7'235'001'000 + 60'000'000);

  struct Case {
    std::string id;
    const char* statusText;
    const char* selectionLabel;
    std::vector<A> actions;
    const char* footprint;
  };
  // Selection comes from the configuration and status from the probes. Thus stt.fluidAudio is
  // selected though unfinished and offers a download but no use, while the default planner model
  // is complete yet unselected, because the planner backend is localAPI.
  const std::vector<Case> cases = {
      {"stt.appleSpeechAnalyzer", "\u2713 ready", "", {A::use}, ""},
      {"stt.whisperKit", "\u2713 ready", "", {A::use, A::reveal, A::deleteFiles}, "On disk 81.1 MB"},
      {"stt.fluidAudio", "\u2913 not downloaded", "selected", {A::download, A::reveal, A::deleteFiles},
       "On disk 381.5 MB"},
      {"stt.nemotron", "\u2913 not downloaded", "", {A::use, A::download}, "Download size 572.2 MB"},
      // No speech endpoint is set.
      {"stt.api", "\u26A0 failed (no endpoint)", "", {A::use, A::configure}, ""},
      {"vlm.mlx", "\u2713 ready", "active", {A::reveal, A::deleteFiles}, "On disk 1.9 GB"},
      {qwenPlanner, "\u2713 ready", "", {A::use, A::reveal, A::deleteFiles}, "On disk 1.9 GB"},
      {"planner.api", "\u2713 ready", "active", {A::configure}, ""},
      {"grounding.plannerVLM", "\u2713 ready", "active", {}, ""},
      {"grounding.locateanything:" + std::string(GroundingModelCatalog::locateAnythingCppQ4), "\u2713 ready", "",
       {A::use, A::reveal, A::deleteFiles}, "On disk 4.4 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& row = rowOf(state, c.id);
    EXPECT_EQ(row.statusText(), c.statusText);
    EXPECT_EQ(row.selectionLabel(), c.selectionLabel);
    EXPECT_EQ(row.actions, c.actions);
    EXPECT_EQ(row.footprintText(), c.footprint);
  }
  EXPECT_TRUE(rowOf(state, "vlm.mlx").sharesDiskKey);
  // One request in the whole run: a row without an endpoint fails without asking.
  EXPECT_EQ(reachability->asked, (std::vector<std::string>{"http://localhost:1234/v1"}));
  // 85 MB + 400 MB + 1 kB + 2.05 GB (once) + 4.7 GB.
  EXPECT_EQ(state.totalOnDiskBytes, 7'235'001'000);
  // Three sets of files, and the three built-in choices, ready as they ship.
  EXPECT_EQ(state.summaryLine, "6.7 GB \u00B7 6 models ready");
  EXPECT_EQ(state.cacheLine(), "Cache folder: 6.8 GB (57.2 MB reclaimable)");
}

}  // namespace
}  // namespace orvane
