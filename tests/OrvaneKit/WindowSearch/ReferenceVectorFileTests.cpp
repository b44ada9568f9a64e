#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Vectors made from each text's hash, so that two instances agree; counts
// the texts it is asked for.
class CountingEmbedder final : public Embedding {
public:
  explicit CountingEmbedder(std::string identity, int dimension = 3, float offset = 0)
      : identity_(std::move(identity)), dimension_(dimension), offset_(offset) {}
  using Embedding::embed;
  int dimensions() const override { return dimension_; }
  std::string identity() const override { return identity_; }
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    ++embedded;
    std::vector<float> vector;
    std::size_t seed = std::hash<std::string>{}(text);
    for (int i = 0; i < dimension_; ++i) {
      vector.push_back(offset_ + 0.1f + static_cast<float>(seed % 1000) / 1000.0f);
      seed /= 1000;
    }
    return vector;
  }
  std::atomic<int> embedded{0};

private:
  std::string identity_;
  int dimension_;
  float offset_;
};

class ReferenceVectorFileTest : public ::testing::Test {
public:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-reference-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "window-search"; }
  ReferenceVectorFile file() const { return ReferenceVectorFile(folder()); }
  std::string bytes() const {
    std::ifstream in(file().path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void replace(const std::string& bytes) const {
    std::ofstream(file().path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Embeds or reads the reference as a new process would: how many texts
  // were embedded.
  int load(const std::string& identity, int dimension = 3, WindowSearchMatch::Reference* out = nullptr) const {
    CountingEmbedder embedder(identity, dimension);
    const ReferenceVectorFile saved = file();
    auto reference = WindowSearchMatch::embedReference(embedder, {}, &saved);
    EXPECT_FALSE(reference.isEmpty());
    if (out) *out = std::move(reference);
    return embedder.embedded.load();
  }

  fs::path root_;
};

const int referenceCount = static_cast<int>(WindowSearchMatch::referenceTexts().size());

// The evidence of a few windows for a query, which is all the matching rule
// takes from the reference.
WindowSearchMatch::Evidence evidenceWith(const WindowSearchMatch::Reference& reference) {
  CountingEmbedder embedder("m");
  const SearchRanker ranker({1.0, 0.6, 0.2, 0.25}, 600);
  std::vector<WindowIndexEntry> entries;
  for (const std::string text : {"git log of the release branch", "a letter to the landlord", "$ "}) {
    WindowIndexEntry e;
    e.ref.windowID = static_cast<std::uint32_t>(entries.size() + 1);
    e.ref.appName = "XTerm";
    e.ocrText = text;
    e.embeddings = WindowEmbeddings({{EmbeddingView::Kind::fullText, embedder.embed(text, {})}});
    entries.push_back(std::move(e));
  }
  const std::string query = "release notes";
  const auto queryVector = embedder.embed(query, {});
  const auto scored = ranker.rankDetailed(query, queryVector, entries, {});
  return WindowSearchMatch::evidence(query, queryVector, scored, reference, embedder, {});
}

TEST_F(ReferenceVectorFileTest, ASecondLoadOfTheSameModelEmbedsNothingAndGivesTheSameEvidence) {
  WindowSearchMatch::Reference embedded, read;
  EXPECT_EQ(load("model-a", 3, &embedded), referenceCount);
  struct stat status {};
  ASSERT_EQ(::stat(file().path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Nothing but the file is left behind: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  EXPECT_EQ(load("model-a", 3, &read), 0);
  EXPECT_EQ(read.unrelated, embedded.unrelated);
  ASSERT_EQ(read.standIns.size(), embedded.standIns.size());
  for (std::size_t i = 0; i < read.standIns.size(); ++i) {
    EXPECT_EQ(read.standIns[i].views, embedded.standIns[i].views) << i;
  }
  const auto a = evidenceWith(embedded), b = evidenceWith(read);
  ASSERT_TRUE(a.query && b.query);
  EXPECT_EQ(b.query->mean, a.query->mean);
  EXPECT_EQ(b.query->spread, a.query->spread);
  EXPECT_EQ(b.standIns, a.standIns);
  ASSERT_EQ(b.unrelated.size(), a.unrelated.size());
  for (std::size_t i = 0; i < a.unrelated.size(); ++i) {
    EXPECT_EQ(b.unrelated[i].mean, a.unrelated[i].mean);
    EXPECT_EQ(b.unrelated[i].spread, a.unrelated[i].spread);
  }
  EXPECT_EQ(b.restOfQuery, a.restOfQuery);
}

// Each way a file can be wrong makes the next load embed the texts again
// and write a good file, which the load after it reads.
TEST_F(ReferenceVectorFileTest, AFileThatDoesNotFitIsEmbeddedAgainAndWrittenAnew) {
  // Where the first vector's floats start: after the header, the identity
  // and that vector's length.
  const std::size_t firstFloats = 8 + 4 * 4 + 8 + std::string("model-a").size() + 4;
  struct Case {
    const char* name;
    std::function<void(const ReferenceVectorFileTest&)> spoil;
    std::string identity = "model-a";
    int dimension = 3;
  };
  const Case cases[] = {
      {"another model of the same name length", [](const auto&) {}, "model-b"},
      {"another dimension", [](const auto&) {}, "model-a", 4},
      {"other texts",
       [](const auto& t) {
         auto texts = WindowSearchMatch::referenceTexts();
         texts.back() += " changed";
         std::vector<std::vector<float>> vectors(texts.size(), std::vector<float>{0.5f, 0.5f, 0.5f});
         ASSERT_TRUE(t.file().write(ReferenceVectorFile::Key::of("model-a", 3, texts), vectors));
       }},
      {"cut short by a byte", [](const auto& t) { t.replace(t.bytes().substr(0, t.bytes().size() - 1)); }},
      {"cut to its header", [](const auto& t) { t.replace(t.bytes().substr(0, 40)); }},
      {"empty", [](const auto& t) { t.replace(""); }},
      {"garbage", [](const auto& t) { t.replace(std::string(t.bytes().size(), '\x5a')); }},
      {"a vector overwritten",
       [firstFloats](const auto& t) {
         std::string b = t.bytes();
         for (std::size_t i = 0; i < 12; ++i) b[firstFloats + i] = '\x3f';
         t.replace(b);
       }},
      {"a folder in its place",
       [](const auto& t) {
         fs::remove(t.file().path());
         fs::create_directory(t.file().path());
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    ASSERT_EQ(load("model-a"), referenceCount) << c.name;
    c.spoil(*this);
    if (fs::is_directory(file().path())) {
      // Unwritable too: the reference is still embedded, and nothing is kept.
      EXPECT_EQ(load(c.identity, c.dimension), referenceCount) << c.name;
      EXPECT_EQ(load(c.identity, c.dimension), referenceCount) << c.name;
      continue;
    }
    EXPECT_EQ(load(c.identity, c.dimension), referenceCount) << c.name;
    EXPECT_EQ(load(c.identity, c.dimension), 0) << c.name;
  }
}

// The build's file is read when the user's holds nothing for the model, and
// is never written: a model the build did not see is embedded and kept in
// the user's file, which is read first from then on.
TEST_F(ReferenceVectorFileTest, TheBuildsVectorsServeTheModelTheyWereMadeWithAndAreNeverWritten) {
  const ReferenceVectorFile built(root_ / "built");
  {
    CountingEmbedder embedder("model-a");
    ASSERT_FALSE(WindowSearchMatch::embedReference(embedder, {}, &built).isEmpty());
  }
  const auto builtBytes = [&] {
    std::ifstream in(built.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string made = builtBytes();
  ASSERT_FALSE(made.empty());
  const ReferenceVectorFile saved = file();
  const auto loadBoth = [&](const std::string& identity) {
    CountingEmbedder embedder(identity);
    EXPECT_FALSE(WindowSearchMatch::embedReference(embedder, {}, &saved, &built).isEmpty());
    return embedder.embedded.load();
  };
  EXPECT_EQ(loadBoth("model-a"), 0);
  EXPECT_FALSE(fs::exists(saved.path())) << "the build's vectors were copied";
  EXPECT_EQ(loadBoth("model-b"), referenceCount);
  EXPECT_TRUE(fs::exists(saved.path()));
  EXPECT_EQ(loadBoth("model-b"), 0);
  // The user's file now holds model-b's: model-a is served by the build's again.
  EXPECT_EQ(loadBoth("model-a"), 0);
  EXPECT_EQ(builtBytes(), made);
  // Without a file of the user's at all, the build's alone.
  CountingEmbedder embedder("model-a");
  EXPECT_FALSE(WindowSearchMatch::embedReference(embedder, {}, nullptr, &built).isEmpty());
  EXPECT_EQ(embedder.embedded.load(), 0);
}

TEST_F(ReferenceVectorFileTest, AModelWithoutAnIdentityKeepsNothing) {
  EXPECT_EQ(load(""), referenceCount);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(load(""), referenceCount);
  // Nor does it read what a model with an identity left.
  EXPECT_EQ(load("model-a"), referenceCount);
  EXPECT_EQ(load(""), referenceCount);
}

TEST_F(ReferenceVectorFileTest, VectorsThatDoNotFitTheKeyAreNotWritten) {
  const std::vector<std::string> texts = {"a", "b"};
  const auto key = ReferenceVectorFile::Key::of("m", 2, texts);
  EXPECT_FALSE(file().write(key, {{1, 2}}));                // one vector short
  EXPECT_FALSE(file().write(key, {{1, 2}, {1, 2, 3}}));     // a vector too long
  EXPECT_FALSE(file().write(ReferenceVectorFile::Key::of("", 2, texts), {{1, 2}, {3, 4}}));
  EXPECT_FALSE(fs::exists(file().path()));
  // A text without a vector is kept as one.
  ASSERT_TRUE(file().write(key, {{1, 2}, {}}));
  EXPECT_EQ(file().read(key), (std::vector<std::vector<float>>{{1, 2}, {}}));
}

TEST(ReferenceVectorFileKey, TheTextsHashSeesEveryTextAndItsBounds) {
  const auto key = [](std::vector<std::string> texts) { return ReferenceVectorFile::Key::of("m", 3, texts).textsHash; };
  EXPECT_EQ(key({"ab", "c"}), key({"ab", "c"}));
  EXPECT_NE(key({"ab", "c"}), key({"a", "bc"}));
  EXPECT_NE(key({"ab", "c"}), key({"c", "ab"}));
  EXPECT_NE(key({"ab", "c"}), key({"ab", "d"}));
}

TEST(ReferenceVectorFileFolder, TheFolderIsTheAppsOwnBelowTheCacheHome) {
  const auto environment = [](std::optional<std::string> cache) {
    return [cache](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return "/h";
      if (name == "XDG_CACHE_HOME") return cache;
      return std::nullopt;
    };
  };
  EXPECT_EQ(ReferenceVectorFile::defaultFolder(environment("/k")), fs::path("/k/orvane/window-search"));
  EXPECT_EQ(ReferenceVectorFile::defaultFolder(environment(std::nullopt)), fs::path("/h/.cache/orvane/window-search"));
}

}  // namespace
}  // namespace orvane
