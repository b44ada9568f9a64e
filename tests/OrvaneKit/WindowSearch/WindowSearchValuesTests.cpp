#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/WindowSearch/Embedding.h"
#include "OrvaneKit/WindowSearch/IndexEnrichRule.h"
#include "OrvaneKit/WindowSearch/StageMetrics.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"
#include "OrvaneKit/WindowSearch/WindowEmbeddings.h"
#include "OrvaneKit/WindowSearch/WindowPickerOutcome.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"

namespace orvane {
namespace {

using Kind = EmbeddingView::Kind;

// A unit vector at `cosine` from the x axis, padded to `dims`.
std::vector<float> atCosine(double cosine, std::size_t dims = 3) {
  std::vector<float> v(dims, 0.0f);
  v[0] = static_cast<float>(cosine);
  v[1] = static_cast<float>(std::sqrt(std::max(0.0, 1 - cosine * cosine)));
  return v;
}

TEST(EmbeddingViews, BestSimilarityWeightsCapsAndSkips) {
  const std::vector<float> query = {1, 0, 0};
  struct Case {
    const char* name;
    std::vector<float> query;
    std::vector<EmbeddingView> views;
    double expected;
  };
  const Case cases[] = {
      {"length mismatch 384 against 512", std::vector<float>(384, 1.0f), {{Kind::fullText, std::vector<float>(512, 1.0f)}}, 0},
      {"all-zero query", {0, 0, 0}, {{Kind::fullText, {1, 0, 0}}}, 0},
      {"empty query", {}, {{Kind::fullText, {1, 0, 0}}}, 0},
      {"opposite view", query, {{Kind::fullText, {-1, 0, 0}}}, 0},
      {"title at 0.9 capped", query, {{Kind::title, atCosine(0.9)}}, 1.0},
      {"paragraph at 0.95", query, {{Kind::paragraph, atCosine(0.95)}}, 0.95},
      {"best of title and paragraph", query, {{Kind::paragraph, atCosine(0.95)}, {Kind::title, atCosine(0.9)}}, 1.0},
      {"tab at 0.5 boosted", query, {{Kind::tab, atCosine(0.5)}}, 0.55},
      {"empty stored view ignored", query, {{Kind::title, {}}, {Kind::sentence, atCosine(0.4)}}, 0.4},
      {"no views", query, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowEmbeddings embeddings;
    embeddings.views = c.views;  // as decoded: empty vectors kept
    EXPECT_NEAR(embeddings.bestSimilarity(c.query), c.expected, 1e-6);
  }
}

// The semantic score: the whole text stands for the window, and one short line
// that resembles the query only tips it.
TEST(EmbeddingViews, SemanticScoreBlendsTheWholeTextWithTheBestView) {
  const std::vector<float> query = {1, 0, 0};
  const double share = WindowEmbeddings::wholeTextShare;
  struct Case {
    const char* name;
    std::vector<EmbeddingView> views;
    double expected;
  };
  const Case cases[] = {
      {"one sentence like the query, the text unlike it",
       {{Kind::fullText, atCosine(0.2)}, {Kind::sentence, atCosine(0.9)}},
       share * 0.2 + (1 - share) * 0.9},
      {"the whole text is the best view", {{Kind::fullText, atCosine(0.6)}, {Kind::sentence, atCosine(0.3)}}, 0.6},
      {"a boosted title counts as the best view",
       {{Kind::title, atCosine(0.8)}, {Kind::fullText, atCosine(0.4)}},
       share * 0.4 + (1 - share) * 0.92},
      {"no whole-text view: the best view", {{Kind::title, atCosine(0.5)}, {Kind::tab, atCosine(0.6)}}, 0.66},
      {"an opposite whole text counts 0", {{Kind::fullText, {-1, 0, 0}}, {Kind::sentence, atCosine(0.5)}},
       (1 - share) * 0.5},
      {"no views", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowEmbeddings embeddings;
    embeddings.views = c.views;
    EXPECT_NEAR(embeddings.semanticScore(query), c.expected, 1e-6);
  }
  WindowEmbeddings one;
  one.views = {{Kind::fullText, atCosine(0.5)}};
  EXPECT_EQ(one.semanticScore({}), 0);
}

TEST(EmbeddingViews, ConstructorDropsEmptyVectorsAndKindsRoundTrip) {
  const WindowEmbeddings embeddings({{Kind::title, {}}, {Kind::tab, {1, 2}}});
  ASSERT_EQ(embeddings.count(), 1u);
  EXPECT_EQ(embeddings.views[0].kind, Kind::tab);
  for (Kind kind : allCases<Kind>()) EXPECT_EQ(fromString<Kind>(toString(kind)), kind);
  EXPECT_EQ(fromString<Kind>("Title"), std::nullopt);
  EXPECT_FALSE(EmbeddingView::fromJSON(nlohmann::json::parse(R"({"kind": "Title", "vector": [1]})")).has_value());
}

TEST(EmbeddingViews, CosineAccumulatesInDoublePrecision) {
  // Floats whose products lose bits in single precision.
  const std::vector<float> a = {16777217.0f, 1.0f, 3.0f};
  const std::vector<float> b = {1.0f, 16777217.0f, 0.5f};
  const double x0 = a[0], x1 = a[1], x2 = a[2], y0 = b[0], y1 = b[1], y2 = b[2];
  const double dot = x0 * y0 + x1 * y1 + x2 * y2;
  const double expected = dot / (std::sqrt(x0 * x0 + x1 * x1 + x2 * x2) * std::sqrt(y0 * y0 + y1 * y1 + y2 * y2));
  EXPECT_DOUBLE_EQ(cosineSimilarity(a, b), expected);
  EXPECT_EQ(cosineSimilarity(std::vector<float>{NAN, 1}, std::vector<float>{1, 1}), 0);
}

TEST(StageMetrics, MillisecondsAndTexts) {
  EXPECT_EQ(StageClock::ms(std::chrono::nanoseconds(0)), 0.0);
  EXPECT_EQ(StageClock::ms(std::chrono::milliseconds(1500)), 1500.0);
  EXPECT_DOUBLE_EQ(StageClock::ms(std::chrono::microseconds(250)), 0.25);
  EXPECT_DOUBLE_EQ(StageClock::ms(std::chrono::seconds(-2) + std::chrono::milliseconds(500)), -1500.0);

  EXPECT_EQ(StageMetrics::msText(12.5), "13 ms");
  EXPECT_EQ(StageMetrics::msText(0.4), "0 ms");
  EXPECT_EQ(StageMetrics::msText(std::nullopt), std::nullopt);
  StageMetrics ocrOnly;
  ocrOnly.ocrMs = 12.5;
  EXPECT_EQ(ocrOnly.totalMs(), 12.5);
  EXPECT_EQ(ocrOnly.totalText(), "13 ms");
  const StageMetrics empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.totalText(), "0 ms");
}

TEST(AnalysisProvenance, OutcomeTable) {
  const AnalysisEngines engines{"Tesseract", "MiniLM-L6"};
  struct Case {
    const char* name;
    DescribeBackend backend;
    std::string apiModel;
    std::string vlmModel;
    bool ready;
    bool produced;
    std::optional<std::string> label;
    std::optional<std::string> model;
    std::optional<std::string> badge;
    std::optional<std::string> describeText;
  };
  const Case cases[] = {
      {"remote, produced, no model", DescribeBackend::remoteAPI, "", "", false, true, "remote API", std::nullopt, "OCR", "remote API"},
      {"remote, produced, model", DescribeBackend::remoteAPI, "gpt", "", false, true, "remote API", "gpt", "VLM", "remote API · gpt"},
      {"local, produced", DescribeBackend::localAPI, "my-model", "", false, true, "local API", "my-model", "VLM", "local API · my-model"},
      {"local, not produced", DescribeBackend::localAPI, "my-model", "", true, false, "OCR only", std::nullopt, "OCR", "OCR only"},
      {"on-device, produced, not ready", DescribeBackend::onDeviceVLM, "", "org/name", false, true, "OCR only", std::nullopt, "OCR", "OCR only"},
      {"on-device, ready, produced", DescribeBackend::onDeviceVLM, "", "org/name", true, true, "on-device VLM", "name", "VLM", "on-device VLM · name"},
      {"on-device, id without component", DescribeBackend::onDeviceVLM, "", "/", true, true, "on-device VLM", "/", "VLM", "on-device VLM · /"},
      {"ocrOnly, ready, produced", DescribeBackend::ocrOnly, "m", "org/name", true, true, "OCR only", std::nullopt, "OCR", "OCR only"},
      {"off", DescribeBackend::off, "", "", true, true, "OCR only", std::nullopt, "OCR", "OCR only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSearchConfiguration config;
    config.describeBackend = c.backend;
    config.api.model = c.apiModel;
    config.vlmModel = c.vlmModel;
    const auto p = AnalysisProvenance::forOutcome(config, c.ready, c.produced, 384, engines);
    EXPECT_EQ(p.describeBackendLabel, c.label);
    EXPECT_EQ(p.describeModelID, c.model);
    EXPECT_EQ(p.shortBadge(), c.badge);
    EXPECT_EQ(p.describeText(), c.describeText);
    EXPECT_EQ(p.ocrEngine, "Tesseract");
    EXPECT_EQ(p.embedder, "MiniLM-L6");
    EXPECT_EQ(p.embedderText(), "MiniLM-L6 (384d)");
  }
  AnalysisProvenance bare;
  EXPECT_TRUE(bare.isEmpty());
  EXPECT_EQ(bare.shortBadge(), std::nullopt);
  bare.embedder = "MiniLM-L6";
  EXPECT_EQ(bare.embedderText(), "MiniLM-L6");
}

// Implements only what a describer must.
class MinimalDescriber : public WindowDescribing {
public:
  std::string label() const override { return "minimal"; }
  bool prepare(std::stop_token) override { return true; }
  std::expected<WindowDescription, DescribeError> describe(const CapturedImage&, const std::string& prompt,
                                                           std::stop_token) override {
    return WindowDescription{prompt, 1};
  }
};

TEST(WindowSearchSeams, DescriberDefaultsAreAvailableAndIgnoreSweeps) {
  MinimalDescriber describer;
  WindowDescribing& seam = describer;
  EXPECT_TRUE(seam.isAvailable({}));
  seam.idleSweep(ModelLifecyclePolicy{0, 0}, std::chrono::system_clock::now(), {});  // does nothing, safely
  EXPECT_EQ(seam.describe(CapturedImage{}, "p", {})->text, "p");
}

class RecordingEmbedder : public Embedding {
public:
  using Embedding::embed;
  int dimensions() const override { return 2; }
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    calls.push_back(text);
    if (text.empty()) return {};
    return {static_cast<float>(text.size()), 1};
  }
  std::vector<std::string> calls;
};

TEST(WindowSearchSeams, DefaultBatchEmbedKeepsOrderAndEmptyVectors) {
  RecordingEmbedder embedder;
  Embedding& seam = embedder;
  EXPECT_TRUE(seam.embed(std::vector<std::string>{}, {}).empty());
  EXPECT_TRUE(embedder.calls.empty());

  const auto vectors = seam.embed(std::vector<std::string>{"abc", "", "a"}, {});
  EXPECT_EQ(embedder.calls, (std::vector<std::string>{"abc", "", "a"}));
  EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{3, 1}, {}, {1, 1}}));
}

TEST(WindowSearchSeams, EnrichRuleNeedsThePresentBaseHash) {
  EXPECT_FALSE(IndexEnrichRule::accept(std::nullopt, 5));
  EXPECT_TRUE(IndexEnrichRule::accept(5, 5));
  EXPECT_FALSE(IndexEnrichRule::accept(5, 6));
}

TEST(WindowSearchEvents, ValuesCompareByCaseAndPayload) {
  using E = WindowSearchEvent;
  EXPECT_NE(E::Kind(E::Acted{std::nullopt, false}), E::Kind(E::Acted{0u, false}));
  EXPECT_NE(E::Kind(E::DescribeComplete{}), E::Kind(E::Finished{}));
  EXPECT_NE(E::Kind(E::Started{"q", "a"}), E::Kind(E::Started{"q", std::nullopt}));
  EXPECT_EQ(WindowPickerOutcome::pick(7), WindowPickerOutcome::pick(7));
  EXPECT_NE(WindowPickerOutcome::pick(7), WindowPickerOutcome::pick(8));
  EXPECT_NE(WindowPickerOutcome::pick(7), WindowPickerOutcome::retry());
  EXPECT_NE(WindowPickerOutcome::retry(), WindowPickerOutcome::cancel());

  const auto stages = allCases<WindowSearchStage>();
  ASSERT_EQ(stages.size(), 7u);
  for (auto stage : stages) EXPECT_EQ(fromString<WindowSearchStage>(toString(stage)), stage);
  EXPECT_EQ(fromString<WindowSearchStage>("Enumerate windows"), std::nullopt);
  EXPECT_EQ(detail(DescribeSkipReason::timedOut), "model timed out — OCR only");
}

}  // namespace
}  // namespace orvane
