/*
 * Pins down the fixed list of vision and planner models, the lookups into it and the JSON form of
 * its entries. An entry is identified by modality and repository together, since one repository
 * can be listed under both, and the lookups therefore take both. The tests read the shared list
 * from VLMModelCatalog::known() and also use it as sample data for encoding, decoding and hashing.
 * A change to an entry can thus break exact expectations in several tests at once.
 */
#include "OrvaneKit/Models/VLMModelCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <set>
#include <unordered_set>

namespace orvane {
namespace {

// Listed twice in the catalogue, once for vision and once as a planner, which makes it the test
// case for lookups that must respect the modality.
constexpr const char* qwen4B = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";

std::vector<std::string> repoIDs(const std::vector<VLMModelSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.repoID);
  return out;
}

TEST(VLMModelCatalogTest, KnownHoldsElevenEntriesWithUniqueIDs) {
  const auto& known = VLMModelCatalog::known();
  // Asserted rather than expected, because front() and back() below need a list that is not empty.
  ASSERT_EQ(known.size(), 11u);
  // A set drops duplicates, so reaching 11 members from 11 entries proves that no id repeats.
  std::set<std::string> ids;
  for (const auto& spec : known) {
    EXPECT_EQ(spec.settleTimeoutMs, 1000) << spec.id();
    ids.insert(spec.id());
  }
  EXPECT_EQ(ids.size(), 11u);
  // An id is the modality name, a colon and the repository id. The prefix keeps the two entries of
  // the same repository distinct.
  EXPECT_EQ(known.front().id(), std::string("vision:") + qwen4B);
  EXPECT_EQ(known.back().id(), "planner:Hcompany/Holo-3.1-4B");
}

TEST(VLMModelCatalogTest, ModelsPerModalityKeepCatalogueOrder) {
  // These lists compare order as well as content. Eight vision entries and three planner entries
  // make up all 11, which is why the two remaining modalities come back empty.
  EXPECT_EQ(repoIDs(VLMModelCatalog::models(ModelModality::vision)),
            (std::vector<std::string>{qwen4B, "LiquidAI/LFM2.5-VL-450M-MLX-6bit", "mlx-community/LFM2.5-VL-1.6B-4bit",
                                      "mlx-community/LFM2-VL-450M-8bit", "mlx-community/Qwen3.6-27B-4bit",
                                      "mlx-community/gemma-4-12B-4bit", "mlx-community/gemma-4-e2b-it-4bit",
                                      "mlx-community/gemma-4-e4b-it-4bit"}));
  EXPECT_EQ(repoIDs(VLMModelCatalog::models(ModelModality::planner)),
            (std::vector<std::string>{qwen4B, "mlx-community/Qwen3.6-27B-4bit", "Hcompany/Holo-3.1-4B"}));
  EXPECT_TRUE(VLMModelCatalog::models(ModelModality::speechToText).empty());
  EXPECT_TRUE(VLMModelCatalog::models(ModelModality::grounding).empty());
}

TEST(VLMModelCatalogTest, SpecTellsTheTwoQwenEntriesApartByModality) {
  // The repository is the same in both lookups, so each difference below comes from the modality
  // alone: adapter, token limit, tool support and coordinates.
  auto vision = VLMModelCatalog::spec(qwen4B, ModelModality::vision);
  ASSERT_TRUE(vision);
  EXPECT_EQ(vision->adapterID, "vlm.describe");
  EXPECT_EQ(vision->defaultMaxTokens, 256);
  EXPECT_FALSE(vision->supportsNativeTools);
  EXPECT_EQ(vision->coordinateConvention, CoordinateConvention::pixels);

  auto planner = VLMModelCatalog::spec(qwen4B, ModelModality::planner);
  ASSERT_TRUE(planner);
  EXPECT_EQ(planner->adapterID, "planner.json");
  EXPECT_EQ(planner->defaultMaxTokens, 768);
  EXPECT_TRUE(planner->supportsNativeTools);
  EXPECT_EQ(planner->coordinateConvention, CoordinateConvention::normalized1000);
  EXPECT_NE(*vision, *planner);
  EXPECT_NE(vision->id(), planner->id());
}

TEST(VLMModelCatalogTest, LookupsCompareRepositoryIDsExactly) {
  // Neither letter case nor surrounding space is normalized: the lower-case spelling and the one
  // with a leading blank both miss, while the exact spelling finds its entry.
  EXPECT_FALSE(VLMModelCatalog::spec("mlx-community/qwen3.6-27b-4bit", ModelModality::planner));
  EXPECT_FALSE(VLMModelCatalog::spec(" mlx-community/Qwen3.6-27B-4bit", ModelModality::planner));
  EXPECT_TRUE(VLMModelCatalog::spec("mlx-community/Qwen3.6-27B-4bit", ModelModality::planner));
  // A known repository is still not found under a modality it is not listed for.
  EXPECT_FALSE(VLMModelCatalog::spec(qwen4B, ModelModality::speechToText));
}

TEST(VLMModelCatalogTest, ApproxBytesFallsBackForUnknownRepositoryOrModality) {
  // The fallback of 7 must not show up here, because this pair of repository and modality is
  // listed.
  EXPECT_EQ(VLMModelCatalog::approxBytes("mlx-community/gemma-4-12B-4bit", ModelModality::vision, 7), 11020120620);
  EXPECT_EQ(VLMModelCatalog::approxBytes("org/unknown", ModelModality::vision, 3500000000), 3500000000);
  // Holo is listed only as a planner.
  EXPECT_EQ(VLMModelCatalog::approxBytes("Hcompany/Holo-3.1-4B", ModelModality::vision, 3500000000), 3500000000);
  // With the right modality the listed size wins, even over a fallback of 0.
  EXPECT_EQ(VLMModelCatalog::approxBytes("Hcompany/Holo-3.1-4B", ModelModality::planner, 0), 11120000000);
}

TEST(VLMModelCatalogTest, OnlyLFM2HasADescribePromptAndSomeEntriesAreNotRunnable) {
  std::vector<std::string> withPrompt;
  std::vector<std::string> unsupported;
  for (const auto& spec : VLMModelCatalog::known()) {
    // Joins the entry id and the prompt id into one string, so a single comparison below checks
    // both which entry has a prompt and which prompt it is.
    if (spec.describePromptID) withPrompt.push_back(spec.id() + "=" + *spec.describePromptID);
    if (!spec.runtimeSupported) unsupported.push_back(spec.id());
  }
  EXPECT_EQ(withPrompt, (std::vector<std::string>{"vision:mlx-community/LFM2-VL-450M-8bit=describe.concise"}));
  // Here only the models with a known GGUF build can run.
  std::vector<std::string> runnable;
  for (const auto& spec : VLMModelCatalog::known()) {
    if (spec.runtimeSupported) runnable.push_back(spec.id());
    // Keeps the flag and the build lookup in step: an entry marked as runnable needs a build
    // source, and one with a source must be marked. The lookup takes only the repository, so both
    // Qwen 4B entries get the same answer.
    EXPECT_EQ(spec.runtimeSupported, VLMModelCatalog::linuxBuildSource(spec.repoID).has_value()) << spec.id();
  }
  // Three of the 11 entries are runnable, in catalogue order, which leaves eight in the
  // unsupported list.
  EXPECT_EQ(runnable, (std::vector<std::string>{"vision:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit",
                                                "planner:lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit",
                                                "vision:mlx-community/LFM2-VL-450M-8bit"}));
  EXPECT_TRUE(std::find(unsupported.begin(), unsupported.end(), "planner:Hcompany/Holo-3.1-4B") != unsupported.end());
  EXPECT_EQ(VLMModelCatalog::linuxBuildSource("org/unknown"), std::nullopt);
  auto holo = VLMModelCatalog::spec("Hcompany/Holo-3.1-4B", ModelModality::planner);
  ASSERT_TRUE(holo);
  EXPECT_EQ(holo->adapterID, VLMModelCatalog::holoAgentAdapterID);
  EXPECT_EQ(holo->coordinateConvention, CoordinateConvention::unit);
}

TEST(CoordinateConventionTest, SpacesAndRawValues) {
  // The normalized convention is expressed as pixels of a 1000 by 1000 image. The next check
  // changes one side to 999 to show that the size takes part in the comparison.
  EXPECT_EQ(space(CoordinateConvention::normalized1000), ModelCoordinateSpace::downsampledPixels(Size{1000, 1000}));
  EXPECT_NE(space(CoordinateConvention::normalized1000), ModelCoordinateSpace::downsampledPixels(Size{1000, 999}));
  EXPECT_EQ(space(CoordinateConvention::pixels), ModelCoordinateSpace::imagePixels());
  EXPECT_EQ(space(CoordinateConvention::unit), ModelCoordinateSpace::normalizedUnit());
  // Each convention must survive the way to its name and back, so one added without a matching
  // name fails here.
  for (auto c : allCases<CoordinateConvention>()) EXPECT_EQ(fromString<CoordinateConvention>(toString(c)), c);
  // Names are matched with their exact case; the valid spelling is "pixels".
  EXPECT_FALSE(fromString<CoordinateConvention>("Pixels"));
}

TEST(VLMModelSpecTest, JSONRoundTripAndOptionalPromptKey) {
  for (const auto& spec : VLMModelCatalog::known()) {
    auto json = spec.toJSON();
    // An entry without a prompt omits the key altogether instead of writing null.
    EXPECT_EQ(json.contains("describePromptID"), spec.describePromptID.has_value()) << spec.id();
    auto back = VLMModelSpec::fromJSON(json);
    // Decoding returns a value or an error, so the result is checked before it is dereferenced.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, spec);
  }
  auto json = VLMModelCatalog::known().front().toJSON();
  // The first entry has no prompt, so its object holds just the ten keys that the decoding test
  // below requires. An entry with a prompt has describePromptID as well.
  EXPECT_EQ(json.size(), 10u);
  EXPECT_EQ(json["modality"], "vision");
  EXPECT_EQ(json["coordinateConvention"], "pixels");
}

TEST(VLMModelSpecTest, DecodingRequiresEveryKeyButThePrompt) {
  const auto base = VLMModelCatalog::known().front().toJSON();
  for (const char* key : {"repoID", "displayName", "modality", "adapterID", "approxBytes", "defaultMaxTokens",
                          "runtimeSupported", "supportsNativeTools", "coordinateConvention", "settleTimeoutMs"}) {
    // Starts from a fresh copy each time, so exactly one key is missing and the failure can be
    // traced to it.
    auto json = base;
    json.erase(key);
    EXPECT_FALSE(VLMModelSpec::fromJSON(json)) << "missing " << key;
  }
  struct Case {
    const char* key;
    nlohmann::json value;
  };
  // Covers values of the wrong type, such as a number given as a string or 1 in place of a
  // boolean, and strings of the right type that name no known case. The prompt may be absent, but
  // when present it must not be a number.
  for (const auto& c : std::vector<Case>{{"approxBytes", "4100000000"},
                                          {"runtimeSupported", 1},
                                          {"modality", "Vision"},
                                          {"coordinateConvention", "grid"},
                                          {"describePromptID", 3}}) {
    auto json = base;
    json[c.key] = c.value;
    EXPECT_FALSE(VLMModelSpec::fromJSON(json)) << c.key;
  }
  auto withNullPrompt = base;
  // An explicit null decodes like a missing key, although encoding never produces one for these
  // entries.
  withNullPrompt["describePromptID"] = nullptr;
  auto decoded = VLMModelSpec::fromJSON(withNullPrompt);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->describePromptID);
  // The top level must be an object; an array is reported as an error.
  EXPECT_FALSE(VLMModelSpec::fromJSON(nlohmann::json::array()));
}

TEST(VLMModelSpecTest, HashFollowsEquality) {
  std::unordered_set<VLMModelSpec> set(VLMModelCatalog::known().begin(), VLMModelCatalog::known().end());
  // All 11 entries stay separate in the set, including the two that share a repository.
  EXPECT_EQ(set.size(), 11u);
  // Finds an equal entry again through its hash, which works only if equal specs hash alike.
  EXPECT_TRUE(set.contains(VLMModelCatalog::known()[3]));
}

}  // namespace
}  // namespace orvane
