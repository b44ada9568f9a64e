/*
 * Pins the small value types around a model: raw names and labels, status texts, descriptor JSON
 * and hashing, unload and recheck timing, download fractions and expected sizes. The raw enum
 * names are also the values written into descriptor JSON, so renaming one changes the stored form
 * as well. Enum tests compare a full table with allCases, so a new case fails until it gets a row.
 * The size catalog is also checked against the README, through the same humanSize text that
 * ModelStorage produces.
 */
#include "OrvaneKit/Features/DownloadProgress.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelDescriptor.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/Models/ModelStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(ModelModality, RawValuesInOrder) {
  // The index pairs each case with its raw name, so the order of the cases is part of the check.
  const auto cases = allCases<ModelModality>();
  const std::vector<std::string_view> raw = {"speechToText", "vision", "planner", "grounding"};
  // Stops here on a mismatch, because the loop would otherwise index past the end of the shorter
  // list.
  ASSERT_EQ(cases.size(), raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(toString(cases[i]), raw[i]);
    EXPECT_EQ(fromString<ModelModality>(raw[i]), cases[i]);
  }
  // Parsing is case-sensitive and gives no value for unknown text, with no fallback case.
  EXPECT_FALSE(fromString<ModelModality>("Vision"));
  EXPECT_FALSE(fromString<ModelModality>(""));
}

TEST(BackendCategory, RawValuesAndLabels) {
  struct Row {
    BackendCategory category;
    std::string_view raw, runs, picker;
  };
  // The raw name is an identifier, while the labels tell the user what runs: mlx, for example, is
  // shown as llama.cpp. Three categories share the picker label "On-device", so a category cannot
  // be recovered from that label.
  const std::vector<Row> rows = {
      {BackendCategory::system, "system", "built-in", "Built-in"},
      {BackendCategory::coreML, "coreML", "on-device (sherpa-onnx)", "On-device"},
      {BackendCategory::mlx, "mlx", "on-device (llama.cpp GGUF)", "On-device"},
      {BackendCategory::native, "native", "on-device (native)", "On-device"},
      {BackendCategory::localAPI, "localAPI", "local API", "Local API"},
      {BackendCategory::remoteAPI, "remoteAPI", "remote API", "Remote API"},
  };
  const auto cases = allCases<BackendCategory>();
  ASSERT_EQ(cases.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(cases[i], rows[i].category);
    EXPECT_EQ(toString(rows[i].category), rows[i].raw);
    EXPECT_EQ(fromString<BackendCategory>(rows[i].raw), rows[i].category);
    EXPECT_EQ(runsLabel(rows[i].category), rows[i].runs);
    EXPECT_EQ(pickerLabel(rows[i].category), rows[i].picker);
  }
  EXPECT_FALSE(fromString<BackendCategory>("coreml"));
}

TEST(ModelStatus, GlyphsAndLabels) {
  struct Row {
    ModelStatus status;
    std::string glyph, label;
  };
  // Percentages round to the nearest whole number with halves going up: 0.125 is 12.5 and shows
  // 13%, where printf-style rounding to even would give 12%. 0.004 is 0.4 and shows 0%, which is
  // still distinct from a download without a fraction.
  const std::vector<Row> rows = {
      {ModelStatus::downloading(), "\u21BB", "downloading\u2026"},
      {ModelStatus::downloading(0.43), "\u21BB", "downloading 43%"},
      {ModelStatus::downloading(0.125), "\u21BB", "downloading 13%"},
      {ModelStatus::downloading(0.004), "\u21BB", "downloading 0%"},
      {ModelStatus::downloading(1.0), "\u21BB", "downloading 100%"},
      {ModelStatus::failed("unreachable"), "\u26A0", "failed (unreachable)"},
      {ModelStatus::failed(""), "\u26A0", "failed ()"},
      {ModelStatus::unknown(), "\u2022", "\u2014"},
      {ModelStatus::notDownloaded(), "\u2913", "not downloaded"},
      {ModelStatus::ready(), "\u2713", "ready"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.status.glyph(), row.glyph);
    EXPECT_EQ(row.status.menuLabel(), row.label);
  }
  // The warning sign has no variation selector after it.
  EXPECT_EQ(ModelStatus::failed("x").glyph(), std::string("\xE2\x9A\xA0"));
}

TEST(ModelStatus, EqualityComparesKindAndPayload) {
  EXPECT_EQ(ModelStatus::downloading(), ModelStatus::downloading());
  EXPECT_EQ(ModelStatus::downloading(0.5), ModelStatus::downloading(0.5));
  // A download of unknown progress is not equal to one with a known fraction.
  EXPECT_NE(ModelStatus::downloading(0.5), ModelStatus::downloading());
  EXPECT_NE(ModelStatus::downloading(0.5), ModelStatus::downloading(0.6));
  EXPECT_EQ(ModelStatus::failed("a"), ModelStatus::failed("a"));
  EXPECT_NE(ModelStatus::failed("a"), ModelStatus::failed("b"));
  EXPECT_NE(ModelStatus::ready(), ModelStatus::unknown());
  // An empty reason does not make a failure equal to a status that carries no payload.
  EXPECT_NE(ModelStatus::notDownloaded(), ModelStatus::failed(""));
}

TEST(ModelStatus, FractionsOutsideTheRangeAreTamed) {
  // NaN is dropped to "no fraction". If it were stored, the status would not even equal itself,
  // since NaN compares unequal to NaN.
  EXPECT_EQ(ModelStatus::downloading(std::nan("")), ModelStatus::downloading());
  EXPECT_EQ(ModelStatus::downloading(std::numeric_limits<double>::infinity()).menuLabel(), "downloading\u2026");
  // Finite values are clamped to 0..1 instead of dropped, so 1.7 reads 100% and -0.2 reads 0%.
  EXPECT_EQ(ModelStatus::downloading(1.7).menuLabel(), "downloading 100%");
  EXPECT_EQ(ModelStatus::downloading(-0.2).menuLabel(), "downloading 0%");
}

// Baseline for the descriptor tests: no endpoint, but a disk key. Each call returns a fresh copy,
// so a test can change its own freely.
ModelDescriptor sampleDescriptor() {
  return ModelDescriptor{"stt.whisperKit", "Whisper", ModelModality::speechToText, BackendCategory::coreML,
                         150'000'000,      std::nullopt, "whisper"};
}

TEST(ModelDescriptor, IsInProcess) {
  ModelDescriptor d = sampleDescriptor();
  d.category = BackendCategory::system;
  EXPECT_TRUE(d.isInProcess());
  d.category = BackendCategory::mlx;
  // An endpoint turns an otherwise in-process category into a remote one, even when the address is
  // on this machine.
  d.endpoint = "http://127.0.0.1:1234/v1";
  EXPECT_FALSE(d.isInProcess());
  // Cleared before the API categories are tried, so that their result comes from the category
  // alone.
  d.endpoint.reset();
  EXPECT_TRUE(d.isInProcess());
  d.category = BackendCategory::localAPI;
  EXPECT_FALSE(d.isInProcess());
  d.category = BackendCategory::remoteAPI;
  EXPECT_FALSE(d.isInProcess());
}

TEST(ModelDescriptor, JSONLeavesOutAbsentOptionals) {
  ModelDescriptor d = sampleDescriptor();
  d.diskKey.reset();
  const nlohmann::json json = d.toJSON();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Sorted so the comparison does not depend on the order in which the object yields its keys.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "displayName", "expectedBytes", "id", "modality"}));
  EXPECT_EQ(json["modality"], "speechToText");
  EXPECT_EQ(json["category"], "coreML");
  EXPECT_EQ(json["expectedBytes"], 150'000'000);
}

TEST(ModelDescriptor, JSONRoundTripsAndDecodesOptionalsLeniently) {
  ModelDescriptor d = sampleDescriptor();
  d.endpoint = "https://api.example.org/v1";
  auto back = ModelDescriptor::fromJSON(d.toJSON());
  // Stops before the dereference below, and prints the decoder's message if decoding failed.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d);

  // For the two optionals an explicit null means the same as a missing key, although toJSON itself
  // leaves the key out.
  nlohmann::json json = sampleDescriptor().toJSON();
  json["endpoint"] = nullptr;
  json["diskKey"] = nullptr;
  auto nulls = ModelDescriptor::fromJSON(json);
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->endpoint);
  EXPECT_FALSE(nulls->diskKey);
}

// Unlike the optionals, these fields are refused both when missing and when null.
TEST(ModelDescriptor, JSONRequiresTheFiveFields) {
  for (const char* key : {"id", "displayName", "modality", "category", "expectedBytes"}) {
    SCOPED_TRACE(key);
    nlohmann::json json = sampleDescriptor().toJSON();
    json.erase(key);
    EXPECT_FALSE(ModelDescriptor::fromJSON(json));
    // Indexing puts the erased key back, this time with a null value.
    json[key] = nullptr;
    EXPECT_FALSE(ModelDescriptor::fromJSON(json));
  }
  // One wrong value refuses the whole descriptor: a raw name in the wrong case, a number given as
  // text, or an optional of the wrong type. An optional may be absent or null, but not malformed.
  nlohmann::json wrong = sampleDescriptor().toJSON();
  wrong["category"] = "CoreML";
  EXPECT_FALSE(ModelDescriptor::fromJSON(wrong));
  wrong = sampleDescriptor().toJSON();
  wrong["expectedBytes"] = "150";
  EXPECT_FALSE(ModelDescriptor::fromJSON(wrong));
  wrong = sampleDescriptor().toJSON();
  wrong["diskKey"] = 5;
  EXPECT_FALSE(ModelDescriptor::fromJSON(wrong));
  EXPECT_FALSE(ModelDescriptor::fromJSON(nlohmann::json::array()));
}

// Equal descriptors must hash alike or the set would keep both copies. Three inserts leave two
// entries, because the last one differs in diskKey and that field takes part in equality.
TEST(ModelDescriptor, HashFollowsEquality) {
  std::unordered_set<ModelDescriptor> set;
  set.insert(sampleDescriptor());
  set.insert(sampleDescriptor());
  ModelDescriptor other = sampleDescriptor();
  other.diskKey = "parakeet";
  set.insert(other);
  EXPECT_EQ(set.size(), 2u);
}

TEST(ModelLifecyclePolicy, UnloadAndRecheck) {
  const auto policy = ModelLifecyclePolicy::defaultValue();
  EXPECT_EQ(policy.idleUnloadAfter, 300);
  EXPECT_EQ(policy.endpointRecheckEvery, 30);
  const ModelLifecyclePolicy::Date t{std::chrono::seconds(1'700'000'000)};
  // The clock counts in whole ticks, and a fractional duration does not convert to those
  // implicitly, hence the cast.
  const auto after = [&](double seconds) {
    return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  };
  // The limit is inclusive: exactly 300 seconds unloads, 299.9 does not. Without a time to measure
  // from, or with the first argument false, nothing is unloaded however late it is.
  EXPECT_TRUE(policy.shouldUnload(true, t, after(300)));
  EXPECT_FALSE(policy.shouldUnload(true, t, after(299.9)));
  EXPECT_FALSE(policy.shouldUnload(true, std::nullopt, after(1000)));
  EXPECT_FALSE(policy.shouldUnload(false, t, after(1000)));

  // Here a missing time means due at once, the opposite of the unload rule. The limit is inclusive
  // again.
  EXPECT_TRUE(policy.isRecheckDue(std::nullopt, t));
  EXPECT_TRUE(policy.isRecheckDue(t, after(30)));
  EXPECT_FALSE(policy.isRecheckDue(t, after(29)));
  EXPECT_EQ(ModelLifecyclePolicy(120, 10), (ModelLifecyclePolicy{120, 10}));
}

TEST(DownloadProgress, Fraction) {
  // The arguments are the bytes at the start, the bytes now and the bytes expected. 1'050 - 1'000
  // = 50 of 100 gives 0.5; 500 lies below the start and clamps to 0, and 250 of 100 clamps to 1.
  EXPECT_EQ(DownloadProgress::fraction(1'000, 500, 100), 0.0);
  EXPECT_EQ(DownloadProgress::fraction(1'000, 1'250, 100), 1.0);
  EXPECT_EQ(DownloadProgress::fraction(1'000, 1'050, 100), 0.5);
  // Without a positive total there is no fraction, which also avoids dividing by zero.
  EXPECT_EQ(DownloadProgress::fraction(1'000, 1'250, 0), std::nullopt);
  EXPECT_EQ(DownloadProgress::fraction(1'000, 1'250, -5), std::nullopt);
  // The difference between these two does not fit in 64 signed bits, so a plain integer
  // subtraction would overflow.
  const auto extreme = DownloadProgress::fraction(std::numeric_limits<std::int64_t>::min(),
                                                  std::numeric_limits<std::int64_t>::max(), 1);
  ASSERT_TRUE(extreme);
  EXPECT_EQ(*extreme, 1.0);
}

TEST(ModelSizeCatalog, TheREADMEQuotesEachSpeechModelSetWithTheSizeThePaneShows) {
  std::ifstream file(ORVANE_README_PATH);
  ASSERT_TRUE(file) << ORVANE_README_PATH;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Line breaks are only layout.
  std::ranges::replace(readme, '\n', ' ');
  // These are the speech backends with a download size; the others are listed with 0 bytes in the
  // next test.
  for (SpeechBackend backend : {SpeechBackend::whisperKit, SpeechBackend::fluidAudio, SpeechBackend::nemotron}) {
    SCOPED_TRACE(std::string(toString(backend)));
    const auto set = ModelSizeCatalog::speechModelSet(backend);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->bytes, ModelSizeCatalog::expectedBytes(backend));
    // The backticks make the whole name match, so a longer repository name that contains this one
    // is not taken for it.
    const auto at = readme.find("`" + std::string(set->repository) + "`");
    ASSERT_NE(at, std::string::npos) << set->repository;
    // The size follows the repository, before the next sentence part.
    const std::string after = readme.substr(at, readme.find(')', at) - at);
    // The text searched ends at the next closing parenthesis. For 161'000'000 bytes it must
    // contain "153.5 MB", since humanSize divides by 1024 twice. Changing a catalog size therefore
    // means changing the README too.
    EXPECT_NE(after.find(ModelStorage::humanSize(set->bytes)), std::string::npos)
        << after << " does not give " << ModelStorage::humanSize(set->bytes);
  }
}

TEST(ModelSizeCatalog, SpeechEngineSizes) {
  using B = SpeechBackend;
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::appleSpeechAnalyzer), 0);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::whisperKit), 161'000'000);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::fluidAudio), 671'000'000);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::nemotron), 600'000'000);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::localAPI), 0);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(B::remoteAPI), 0);
  const std::vector<B> pair = {B::whisperKit, B::fluidAudio};
  // The list overload adds up its entries without removing repeats: 161 + 671 = 832 million for
  // the pair, and 2 x 161 = 322 million here.
  const std::vector<B> twice = {B::whisperKit, B::whisperKit};
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(pair), 832'000'000);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(twice), 322'000'000);
  EXPECT_EQ(ModelSizeCatalog::expectedBytes(std::vector<B>{}), 0);
  // Too large for a signed 32-bit integer, so sizes need a 64-bit type.
  EXPECT_EQ(ModelSizeCatalog::defaultVLMBytes, 3'500'000'000);
}

}  // namespace
}  // namespace orvane
