/*
 * Tests a sentence encoder at three depths: the packaged weights against a recorded JSON fixture,
 * a tiny random model against a plain double-precision encoder, and the arithmetic kernels against
 * their formulas. Files go into a temporary models directory, from which an encoder locates and
 * loads them, tokenises text and gives one vector per token; meanPooled and cosine then reduce
 * those to a number to compare. The embedder tests drive the same encoder through a factory.
 * Random inputs come from fixed seeds, so a failure can be repeated. Kernel tests walk the
 * instruction sets in rising order and stop after the one chosen for this processor.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "OrvanePlatform/MiniLM/MiniLMKernels.h"
#include "OrvanePlatform/MiniLM/WordPieceTokenizer.h"
#include "OrvaneSearch/OnDeviceTextEmbedder.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A compile definition supplies this folder, as it does the fixture's path below. It has to hold
// the three files that linkPackage links to.
const fs::path packageFolder = ORVANE_MINILM_PACKAGE_DIR;

// Reads the fixture afresh at each call. If the file can't be opened, parse finds no input and
// throws, which fails the calling test. The tests use its "tokenIDs", "meanVectors" and "cosines"
// lists.
nlohmann::json reference() {
  std::ifstream in(fs::path(ORVANE_MINILM_FIXTURE));
  return nlohmann::json::parse(in);
}

// Scale drops out, so vectors of different lengths can still score 1; {1, 0} against {1, 1} gives
// 1/√2 ≈ 0.707. The loop ends with the shorter vector, which is why tests that care about the
// number of values check it apart. An empty or all-zero vector gives 0/0, a NaN, and since each
// comparison with NaN is false the expectation fails instead of passing by accident.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// A private models directory holding links to the package's files in the hub
// layout (snapshots/<revision>/), as a user's copy would be.
class TemporaryModels {
 public:
  TemporaryModels() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal. root_ takes its own copy before the array goes out of scope.
    char pattern[] = "/tmp/orvane-minilm-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~TemporaryModels() {
    // The overload taking an error code doesn't throw, as a destructor must not. remove_all
    // deletes symbolic links themselves and doesn't follow them, so the package's real files stay
    // where they are.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  const fs::path& root() const { return root_; }
  // Creates the folder as well as naming it, so callers can write into it at once. Calling it
  // again with the same revision gives the same folder and leaves its contents alone.
  fs::path snapshot(const std::string& revision = "0123abc") const {
    auto folder = root_ / MiniLMEncoder::hubFolderName / "snapshots" / revision;
    fs::create_directories(folder);
    return folder;
  }
  void linkPackage() const {
    auto folder = snapshot();
    for (const char* name : {"model.safetensors", "vocab.txt", "config.json"}) {
      fs::create_symlink(packageFolder / name, folder / name);
    }
  }

 private:
  fs::path root_;
};

// Gives each test its own directory and a freshly loaded encoder. A failed ASSERT in SetUp keeps
// the test body from running, so the bodies can use encoder_ without checking it again.
class MiniLMWeightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(packageFolder / "model.safetensors"))
        << "the all-MiniLM-L6-v2 weights are missing from " << packageFolder << "; scripts/setup-deps installs them";
    models_.linkPackage();
    // The package location points nowhere on purpose: the files can be found only through the hub
    // layout that linkPackage has just made.
    encoder_ = std::make_unique<MiniLMEncoder>(MiniLMEncoder::Locations{models_.root(), "/nonexistent"});
    ASSERT_TRUE(encoder_->hasAvailableAssets());
    auto loaded = encoder_->load();
    ASSERT_TRUE(loaded) << loaded.error();
  }

  std::vector<float> mean(const std::string& text) {
    auto tokens = encoder_->tokenVectors(text);
    EXPECT_TRUE(tokens);
    return meanPooled(*tokens, encoder_->dimension());
  }

  // Declared before encoder_ so that it is destroyed after it: the encoder is gone before the
  // directory it loaded from is removed.
  TemporaryModels models_;
  std::unique_ptr<MiniLMEncoder> encoder_;
};

TEST_F(MiniLMWeightsTest, TokenIdsMatchTheReferenceTokenizer) {
  for (const auto& row : reference()["tokenIDs"]) {
    const auto text = row["text"].get<std::string>();
    EXPECT_EQ(encoder_->tokenize(text), row["ids"].get<std::vector<int>>()) << text;
  }
  // An over-long text is cut at 256 tokens, [CLS] and [SEP] included.
  auto ids = encoder_->tokenize(std::string(4000, 'a') + " " + std::string(3000, 'b'));
  EXPECT_LE(ids.size(), 256u);
}

TEST_F(MiniLMWeightsTest, VectorsMatchTheReferenceAndCompareByMeaning) {
  EXPECT_EQ(encoder_->dimension(), 384);
  const auto fixture = reference();
  for (const auto& row : fixture["meanVectors"]) {
    const auto text = row["text"].get<std::string>();
    auto tokens = encoder_->tokenVectors(text);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->size(), row["ids"].size());  // one vector per token, [CLS] and [SEP] included
    // Cosine compares direction alone, so this holds whether or not the fixture's vectors were
    // scaled to unit length.
    EXPECT_GE(cosine(meanPooled(*tokens, 384), row["vector"].get<std::vector<float>>()), 0.999) << text;
  }
  // These pairs check similarity between texts, the number a search would rank by, with both sides
  // going through the encoder under test.
  for (const auto& row : fixture["cosines"]) {
    EXPECT_NEAR(cosine(mean(row["a"]), mean(row["b"])), row["cosine"].get<double>(), 1e-3);
  }
}

TEST_F(MiniLMWeightsTest, ABatchGivesEachTextTheVectorsItGivesAlone) {
  // Texts of many lengths, more tokens than one pass takes, an empty text and
  // an over-long id list among them: each answers as it would alone, in order.
  std::vector<std::string> texts;
  // A fixed seed gives the same forty texts, of 1 to 90 words each, on every run.
  std::mt19937 random(7);
  const std::string words[] = {"window", "merge", "invoice", "budget", "terminal", "review", "été", "report"};
  for (int i = 0; i < 40; ++i) {
    std::string text;
    const int count = 1 + int(random() % 90);
    for (int w = 0; w < count; ++w) text += words[random() % std::size(words)] + " ";
    texts.push_back(text);
  }
  texts.push_back(std::string(3000, 'x'));
  std::vector<std::vector<int>> ids;
  std::size_t tokens = 0;
  for (const auto& text : texts) {
    ids.push_back(encoder_->tokenize(text));
    tokens += ids.back().size();
  }
  // Guards the test itself: with fewer tokens than one pass takes, the batch would never be split
  // and the joins between passes would go unchecked.
  ASSERT_GT(tokens, MiniLMEncoder::passTokens);
  // These two lists go in after the token count, which therefore speaks for real texts alone. The
  // empty one lands at index 3, between ordinary texts, so a result shifted by one place would
  // show in those after it. There are now 43 lists: 41 from texts and these two.
  ids.insert(ids.begin() + 3, std::vector<int>{});
  ids.push_back(std::vector<int>(600, 101));

  const auto batched = encoder_->forwardBatch(ids);
  ASSERT_EQ(batched.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const auto alone = encoder_->forward(ids[i]);
    // The single path is the yardstick for failure too: if a list is refused alone, the batch has
    // to refuse it with the same error and still answer its neighbours.
    ASSERT_EQ(batched[i].has_value(), alone.has_value());
    if (!alone) {
      EXPECT_EQ(batched[i].error(), alone.error());
      continue;
    }
    ASSERT_EQ(batched[i]->size(), alone->size());
    // Vectors are compared token by token before pooling, because a mean would hide two tokens
    // that had changed places. The threshold leaves room for rounding and for little else.
    for (std::size_t t = 0; t < alone->size(); ++t) ASSERT_GE(cosine((*batched[i])[t], (*alone)[t]), 0.999999) << t;
    EXPECT_GE(cosine(meanPooled(*batched[i], 384), meanPooled(*alone, 384)), 0.999999);
  }

  // Through the embedder, shared out over three slots: the batch path gives
  // the single-text path's vectors.
  OnDeviceTextEmbedder::Models models;
  // The factory below captures its own copy of this path, so it can be called at any later time
  // without referring back to the fixture.
  const fs::path root = models_.root();
  models.contextual = [root](const std::string&) {
    return std::make_unique<MiniLMEncoder>(MiniLMEncoder::Locations{root, "/nonexistent"});
  };
  OnDeviceTextEmbedder embedder("en", models, 3);
  // A blank text at index 5 has no vector, yet must keep its place in the results: vectors[5] is
  // empty and the text that was at 5 is answered at 6. The loop skips it because cosine with an
  // empty vector is NaN and would fail.
  texts.insert(texts.begin() + 5, "   ");
  const auto vectors = embedder.embed(texts, {});
  ASSERT_EQ(vectors.size(), texts.size());
  EXPECT_TRUE(vectors[5].empty());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == 5) continue;
    EXPECT_GE(cosine(vectors[i], embedder.embed(texts[i], {})), 0.999999) << i;
  }
}

TEST_F(MiniLMWeightsTest, AQueryIsNearestToTheWindowAboutItsSubject) {
  OnDeviceTextEmbedder::Models models;
  const fs::path root = models_.root();
  models.contextual = [root](const std::string&) {
    return std::make_unique<MiniLMEncoder>(MiniLMEncoder::Locations{root, "/nonexistent"});
  };
  OnDeviceTextEmbedder embedder("en", models, 2);
  // Dimension and engine name come first, so that the rankings below are known to come from this
  // encoder and not from another backend the embedder might have fallen back on.
  ASSERT_EQ(embedder.dimensions(), 384);
  EXPECT_EQ(embedder.engineName(), "all-MiniLM-L6-v2");
  const auto query = embedder.embed("merge conflict in the pull request", {});
  const auto github = embedder.embed(
      "Pull requests · Open 12 Closed 40 · Fix login redirect #481 · This branch has conflicts that must be resolved "
      "· Resolve conflicts · Merge pull request · Review changes · Files changed 7",
      {});
  const auto revenue = embedder.embed(
      "Quarterly revenue report Q3 · Total revenue 4.2M · Operating margin 18% · Year over year growth · EBITDA · "
      "Regional sales by segment",
      {});
  const auto recipe = embedder.embed("Banana bread recipe · 3 ripe bananas · 2 cups flour · bake 60 minutes", {});
  // Just the order is checked, not the size of either similarity: the page about pull requests
  // must score above two unrelated ones.
  EXPECT_GT(cosine(query, github), cosine(query, revenue));
  EXPECT_GT(cosine(query, github), cosine(query, recipe));
}

TEST(MiniLMEncoder, LooksInTheModelsDirectoryThenTheInstalledFolderThenThePackage) {
  TemporaryModels scratch;
  const fs::path root = scratch.root();
  // One byte per file is enough here, since locate is expected to go by the files being present
  // and nothing is loaded.
  auto fill = [](const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"model.safetensors", "vocab.txt", "config.json"}) std::ofstream(folder / name) << "x";
    return folder;
  };
  const fs::path models = root / "models", installed = fill(root / "installed"), package = fill(root / "package");
  // The fields are given as models, package, installed, while the search goes models, installed,
  // package. The models directory doesn't exist yet, so the installed folder wins although it is
  // listed last.
  EXPECT_EQ(MiniLMEncoder::locate({models, package, installed}), installed);
  // An empty installed path is passed over and the package answers.
  EXPECT_EQ(MiniLMEncoder::locate({models, package, {}}), package);
  EXPECT_EQ(MiniLMEncoder::locate({models, root / "none", root / "none either"}), std::nullopt);
  // Once the hub folder in the models directory holds the files directly, with no snapshots level,
  // it comes before both of the others.
  const fs::path hub = fill(models / MiniLMEncoder::hubFolderName);
  EXPECT_EQ(MiniLMEncoder::locate({models, package, installed}), hub);
  // The app's own folder sits beside its executable's.
  EXPECT_EQ(MiniLMEncoder::defaultLocations().installedFolder.filename(), MiniLMEncoder::installedFolderName);
}

TEST(MiniLMEncoder, MissingFilesLeaveThePlanUnavailableWithOneLine) {
  // Declared first so that it captures what both the encoder and the embedder log. The counts at
  // the end cover all the attempts together.
  test::LogCapture log;
  TemporaryModels empty;
  const fs::path root = empty.root();
  MiniLMEncoder encoder({root, root / "no-package"});
  EXPECT_FALSE(encoder.hasAvailableAssets());
  EXPECT_FALSE(encoder.load());
  // Asking for vectors after a failed load gives an error value back; it neither throws nor
  // returns an empty success.
  EXPECT_FALSE(encoder.tokenVectors("text"));

  OnDeviceTextEmbedder::Models models;
  // Only the contextual factory is set. When it fails there is no other backend to turn to, so the
  // embedder reports dimension 0 and answers with empty vectors.
  models.contextual = [root](const std::string&) {
    return std::make_unique<MiniLMEncoder>(MiniLMEncoder::Locations{root, root / "no-package"});
  };
  OnDeviceTextEmbedder embedder("en", models, 2);
  EXPECT_EQ(embedder.dimensions(), 0);
  EXPECT_TRUE(embedder.embed("some window text", {}).empty());
  // The places appear in search order: the hub folder, its snapshots, then the package. The
  // installed folder was left empty and so isn't named.
  const std::string looked = (root / MiniLMEncoder::hubFolderName).string() + ", " +
                             (root / MiniLMEncoder::hubFolderName / "snapshots" / "*").string() + ", " +
                             (root / "no-package").string();
  // One line in total, although the encoder was asked twice and an embedder with two slots tried
  // as well: repeated failures must not fill the log.
  EXPECT_EQ(log.count("all-MiniLM-L6-v2 files not found; looked in " + looked), 1u);
  EXPECT_EQ(log.count("all-MiniLM-L6-v2 unavailable; falling back to sentence embedding"), 1u);
  EXPECT_EQ(log.count("no on-device embedding backend available for lang=en"), 1u);
}

// ---- A tiny random model of the same format

using Tensors = std::map<std::string, std::vector<float>>;

// Writes the model and gives back its tensors by name.
Tensors writeTinyModel(const fs::path& folder, int hidden, int heads, int inner, int layers, int positions) {
  // A token's place in this list is its id: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then "hello" 4,
  // "world" 5, "##s" 6, "," 7 and "!" 8. Tests spell out these ids, so new tokens belong at the
  // end.
  std::vector<std::string> vocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "hello", "world", "##s", ",", "!"};
  {
    std::ofstream out(folder / "vocab.txt");
    for (const auto& token : vocab) out << token << "\n";
  }
  // hidden has to be a multiple of heads, as each head takes an equal share of the columns. The
  // epsilon here is the one referenceVectors uses; change both together.
  nlohmann::json config = {{"hidden_size", hidden},         {"num_attention_heads", heads},
                           {"intermediate_size", inner},    {"num_hidden_layers", layers},
                           {"max_position_embeddings", positions}, {"vocab_size", vocab.size()},
                           {"type_vocab_size", 2},          {"layer_norm_eps", 1e-12}};
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(folder / "config.json") << config.dump();

  std::mt19937 random(7);
  std::normal_distribution<float> normal(0, 0.2f);
  nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
  std::vector<float> data;
  Tensors tensors;
  // Appends one tensor's values to the data block and records its byte range, counted from the
  // start of that block and not of the file. With hidden 8 the word embeddings are 9 × 8 = 72
  // floats at bytes 0 to 288, and 16 positions then take 288 to 800. Each tensor begins where the
  // last one ended, leaving no gaps.
  auto add = [&](const std::string& name, std::vector<std::int64_t> shape, bool ones = false) {
    std::size_t count = 1;
    for (auto side : shape) count *= std::size_t(side);
    const std::size_t begin = data.size() * sizeof(float);
    for (std::size_t i = 0; i < count; ++i) data.push_back(ones ? 1.0f : normal(random));
    tensors[name].assign(data.end() - std::ptrdiff_t(count), data.end());
    header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {begin, data.size() * sizeof(float)}}};
  };
  const std::int64_t h = hidden, v = std::int64_t(vocab.size());
  add("embeddings.word_embeddings.weight", {v, h});
  add("embeddings.position_embeddings.weight", {positions, h});
  add("embeddings.token_type_embeddings.weight", {2, h});
  // Normalisation weights start at one, not at random values around zero, so they neither shrink
  // nor flip the rows they scale.
  add("embeddings.LayerNorm.weight", {h}, true);
  add("embeddings.LayerNorm.bias", {h});
  for (int l = 0; l < layers; ++l) {
    const std::string p = "encoder.layer." + std::to_string(l) + ".";
    for (const char* part : {"attention.self.query", "attention.self.key", "attention.self.value",
                             "attention.output.dense"}) {
      add(p + part + ".weight", {h, h});
      add(p + part + ".bias", {h});
    }
    add(p + "attention.output.LayerNorm.weight", {h}, true);
    add(p + "attention.output.LayerNorm.bias", {h});
    // Shapes are outputs first, then inputs, in row order: the expanding layer is inner × h and
    // the one that narrows again is h × inner. referenceVectors indexes them the same way.
    add(p + "intermediate.dense.weight", {inner, h});
    add(p + "intermediate.dense.bias", {inner});
    add(p + "output.dense.weight", {h, inner});
    add(p + "output.dense.bias", {h});
    add(p + "output.LayerNorm.weight", {h}, true);
    add(p + "output.LayerNorm.bias", {h});
  }
  std::string text = header.dump();
  while ((8 + text.size()) % 8 != 0) text.push_back(' ');  // keeps the data aligned for floats
  std::ofstream out(folder / "model.safetensors", std::ios::binary);
  // Taken after padding, so the length counts the spaces too. A header of 1001 bytes gets 7 spaces
  // and is recorded as 1008, putting the data at byte 1016, a multiple of 8. The format wants this
  // number little-endian, and the bytes are written as the machine holds them.
  const std::uint64_t length = text.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out.write(text.data(), std::streamsize(text.size()));
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(float)));
  // These are the very floats that went into the file, so a reference computed from them doesn't
  // depend on the loader under test. The stream closes on return, and the model can then be
  // loaded.
  return tensors;
}

// The BERT encoder written out plainly in double precision, one sequence at
// a time: what the encoder's packed, fused and vectorised pass must give.
std::vector<std::vector<double>> referenceVectors(const Tensors& t, const std::vector<int>& ids, int hidden,
                                                  int heads, int layers) {
  // d is the width of one head: 12 columns over 3 heads give 4 each. ids must not be empty,
  // because linear takes its input width from the first row, and must not be longer than the
  // model's positions.
  const std::size_t n = ids.size(), h = std::size_t(hidden), d = h / std::size_t(heads);
  using Rows = std::vector<std::vector<double>>;
  // Takes the output width from the bias and the input width from the rows, so one function serves
  // the square layers and the two of unequal shape. Weight o * in + k joins input k to output o;
  // with 12 inputs, output 2 uses weights 24 to 35.
  auto linear = [&](const Rows& x, const std::string& name) {
    const auto& w = t.at(name + ".weight");
    const auto& b = t.at(name + ".bias");
    const std::size_t in = x[0].size(), out = b.size();
    Rows y(x.size(), std::vector<double>(out));
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t o = 0; o < out; ++o) {
        double sum = b[o];
        for (std::size_t k = 0; k < in; ++k) sum += x[i][k] * w[o * in + k];
        y[i][o] = sum;
      }
    return y;
  };
  // Works in place, on each row by itself. Mean and variance are taken in separate passes,
  // dividing by h and not h − 1, and must both be finished before the row is overwritten.
  auto normalise = [&](Rows& x, const std::string& name) {
    const auto& w = t.at(name + ".weight");
    const auto& b = t.at(name + ".bias");
    for (auto& row : x) {
      double mean = 0, variance = 0;
      for (double v : row) mean += v / double(h);
      for (double v : row) variance += (v - mean) * (v - mean) / double(h);
      for (std::size_t j = 0; j < h; ++j)
        row[j] = (row[j] - mean) / std::sqrt(variance + 1e-12) * w[j] + b[j];
    }
  };
  // Each token starts as the sum of its word, its position and the first token type; one sequence
  // by itself never needs the second type.
  Rows x(n, std::vector<double>(h));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < h; ++j)
      x[i][j] = t.at("embeddings.word_embeddings.weight")[std::size_t(ids[i]) * h + j] +
                t.at("embeddings.position_embeddings.weight")[i * h + j] +
                t.at("embeddings.token_type_embeddings.weight")[j];
  normalise(x, "embeddings.LayerNorm");
  for (int l = 0; l < layers; ++l) {
    const std::string p = "encoder.layer." + std::to_string(l) + ".";
    // All three products read the same x, which stays unchanged until the attention result is
    // added to it further down.
    const Rows q = linear(x, p + "attention.self.query"), k = linear(x, p + "attention.self.key"),
               v = linear(x, p + "attention.self.value");
    // Each head fills its own columns and no others: with d = 4, head 1 writes columns 4 to 7. The
    // zeros matter because the values are added up over j.
    Rows context(n, std::vector<double>(h, 0.0));
    for (std::size_t head = 0; head < std::size_t(heads); ++head) {
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> weights(n);
        double top = -1e300, sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
          double dot = 0;
          for (std::size_t c = head * d; c < (head + 1) * d; ++c) dot += q[i][c] * k[j][c];
          weights[j] = dot / std::sqrt(double(d));
          top = std::max(top, weights[j]);
        }
        // Subtracting the largest score first makes the largest term exp(0) = 1, so the sum can't
        // overflow. The factor cancels in the division by sum and leaves the weights as they would
        // have been.
        for (auto& w : weights) sum += (w = std::exp(w - top));
        for (std::size_t j = 0; j < n; ++j)
          for (std::size_t c = head * d; c < (head + 1) * d; ++c) context[i][c] += weights[j] / sum * v[j][c];
      }
    }
    const Rows attended = linear(context, p + "attention.output.dense");
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < h; ++j) x[i][j] += attended[i][j];
    // The residual goes in before normalisation, here and after the feed-forward step. The other
    // order would be a different model and would no longer match the weights' layout of use.
    normalise(x, p + "attention.output.LayerNorm");
    Rows inner = linear(x, p + "intermediate.dense");
    // GELU in its exact erf form, not the tanh approximation: 1 becomes 0.5 · (1 + erf(1/√2)) ≈
    // 0.841.
    for (auto& row : inner)
      for (auto& value : row) value = 0.5 * value * (1 + std::erf(value / std::sqrt(2.0)));
    const Rows output = linear(inner, p + "output.dense");
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < h; ++j) x[i][j] += output[i][j];
    normalise(x, p + "output.LayerNorm");
  }
  return x;
}

// Sequences short enough for the attention kernel and long enough for the
// matrix-library path, packed into shared passes and each alone, on one
// thread and on several: every token gets the plain encoder's vector, which
// holds only if the fused query, key and value product keeps their order,
// both attention paths read its rows at the right strides and the threads
// of a pass each compute their own blocks of columns, heads and rows (three
// heads in four blocks: one block has none). A pass shared by any number of
// threads gives the same vectors, and after the work space was let go the
// next pass gives what the one before gave.
TEST(MiniLMEncoder, PackedPassesOfMixedLengthsGiveThePlainEncodersVectors) {
  TemporaryModels models;
  // The longest sequence below is 200 ids, just as many as there are positions, so the last row of
  // the position table gets used too.
  constexpr int hidden = 12, heads = 3, layers = 2, positions = 200;
  const Tensors tensors = writeTinyModel(models.snapshot(), hidden, heads, 20, layers, positions);
  MiniLMEncoder encoder({models.root(), "/nonexistent"});
  ASSERT_TRUE(encoder.load());
  std::mt19937 random(11);
  std::vector<std::vector<int>> batch;
  // Lengths are mixed out of order so that long and short sequences meet in one pass and the
  // results must be put back in the caller's order. 47, 48 and 49 are neighbours on purpose, and 1
  // and 2 have no words at all.
  for (int length : {2, 9, 47, 48, 49, 1, 140, 30, 200, 17, 64}) {
    // Builds [CLS], random ids from 4 to 8, then [SEP]. Length 2 gives {2, 3} and length 1 just
    // {2}, as there is no room left for [SEP].
    std::vector<int> ids{2};
    while (int(ids.size()) < length - 1) ids.push_back(4 + int(random() % 5));
    if (length > 1) ids.push_back(3);
    batch.push_back(ids);
  }
  const auto twoThreads = encoder.forwardBatch(batch, 2);
  // 9 asks for more threads than there are heads, so some have no head to work on.
  for (const int threads : {1, 2, 3, 4, 9}) {
    SCOPED_TRACE(threads);
    const auto packed = encoder.forwardBatch(batch, threads);
    ASSERT_EQ(packed.size(), batch.size());
    for (std::size_t s = 0; s < batch.size(); ++s) {
      SCOPED_TRACE(batch[s].size());
      const auto expected = referenceVectors(tensors, batch[s], hidden, heads, layers);
      const auto alone = encoder.forward(batch[s]);
      ASSERT_TRUE(packed[s] && alone);
      ASSERT_EQ(packed[s]->size(), expected.size());
      ASSERT_EQ(alone->size(), expected.size());
      for (std::size_t t = 0; t < expected.size(); ++t) {
        for (std::size_t j = 0; j < std::size_t(hidden); ++j) {
          ASSERT_NEAR((*packed[s])[t][j], expected[t][j], 2e-4) << "token " << t << ", value " << j;
          ASSERT_NEAR((*alone)[t][j], expected[t][j], 2e-4) << "token " << t << ", value " << j;
        }
      }
      // Results from several threads must be equal to the last bit, whatever their number. One
      // thread is held to the tolerance against the reference alone.
      if (threads > 1) EXPECT_EQ(*packed[s], *twoThreads[s]) << "the vectors depend on the number of threads";
    }
  }
  // Exact equality is fair here, since both calls take the same batch and the same default number
  // of threads. A difference would mean that results depend on what the work space held before.
  const auto before = encoder.forwardBatch(batch);
  encoder.releaseWorkSpace();
  const auto after = encoder.forwardBatch(batch);
  for (std::size_t s = 0; s < batch.size(); ++s) EXPECT_EQ(*after[s], *before[s]) << batch[s].size();
}

TEST(MiniLMEncoder, LoadsATinyModelFromTheHubLayoutAndGivesOneVectorPerToken) {
  TemporaryModels models;
  writeTinyModel(models.snapshot(), 8, 2, 16, 2, 16);
  MiniLMEncoder encoder({models.root(), "/nonexistent"});
  ASSERT_TRUE(encoder.hasAvailableAssets());
  auto loaded = encoder.load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(encoder.dimension(), 8);
  // Lower-cased and split, this reads [CLS] hello , world ##s ! [SEP]. "worlds" isn't in the
  // vocabulary, so it becomes the longest known start, "world", and the continuation "##s".
  EXPECT_EQ(encoder.tokenize("Hello, worlds!"), (std::vector<int>{2, 4, 7, 5, 6, 8, 3}));
  // A word that can't be pieced together becomes one [UNK], not one for each failed piece.
  EXPECT_EQ(encoder.tokenize("hello unknownword"), (std::vector<int>{2, 4, 1, 3}));
  auto vectors = encoder.tokenVectors("Hello, worlds!");
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 7u);
  for (const auto& v : *vectors) {
    ASSERT_EQ(v.size(), 8u);
    for (float x : v) EXPECT_TRUE(std::isfinite(x));
  }
  // Cut at the model's 16 positions.
  EXPECT_EQ(encoder.tokenize(std::string(200, 'h')).size(), 3u);  // one [UNK] word
  std::string many;
  for (int i = 0; i < 40; ++i) many += "hello ";
  // Forty words and two special tokens would make 42 ids; the small model's own limit of 16
  // applies here, before any larger one.
  EXPECT_EQ(encoder.tokenize(many).size(), 16u);
  auto longest = encoder.tokenVectors(many);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 16u);

  // A second instance shares the mapped weights and gives the same vectors.
  MiniLMEncoder second({models.root(), "/nonexistent"});
  ASSERT_TRUE(second.load());
  EXPECT_EQ(second.tokenVectors("Hello, worlds!"), vectors);

  // A broken weights file is a load error, not a crash.
  TemporaryModels broken;
  auto folder = broken.snapshot();
  writeTinyModel(folder, 8, 2, 16, 2, 16);
  // The first 8 bytes still promise a header far longer than the 56 bytes left after them, so the
  // loader has to compare that length with the file's size before reading on.
  fs::resize_file(folder / "model.safetensors", 64);
  MiniLMEncoder damaged({broken.root(), "/nonexistent"});
  EXPECT_FALSE(damaged.load());
}

// Vectors kept on disk are reused under this identity, so it must change
// whenever the files the vectors come from do.
TEST(MiniLMEncoder, TheIdentityNamesTheLoadedFilesAndChangesWithThem) {
  TemporaryModels models;
  const auto folder = models.snapshot();
  writeTinyModel(folder, 8, 2, 16, 2, 16);
  // A new instance each time, the last one gone: the mapped weights are
  // read again.
  const auto identity = [&] {
    MiniLMEncoder encoder({models.root(), "/nonexistent"});
    // Before loading there are no files to name, so the identity is empty and can't be mistaken
    // for a real one.
    EXPECT_EQ(encoder.identity(), "");
    EXPECT_TRUE(encoder.load());
    return encoder.identity();
  };
  const std::string first = identity();
  EXPECT_NE(first.find("all-MiniLM-L6-v2 dim=8"), std::string::npos) << first;
  // The canonical path has its symbolic links resolved, so the identity names the file itself and
  // not the link that led to it.
  EXPECT_NE(first.find(fs::canonical(folder / "model.safetensors").string()), std::string::npos) << first;
  EXPECT_EQ(identity(), first);
  const auto weights = folder / "model.safetensors";
  // Moves the time alone and leaves the bytes as they were. A full hour is well beyond the
  // resolution of any file clock.
  fs::last_write_time(weights, fs::last_write_time(weights) - std::chrono::hours(1));
  const std::string touched = identity();
  EXPECT_NE(touched, first);
  fs::last_write_time(folder / "vocab.txt", fs::last_write_time(folder / "vocab.txt") - std::chrono::hours(1));
  const std::string vocabulary = identity();
  // Compared with the identity just before it, not with the first, so that the vocabulary file has
  // to make a difference by itself.
  EXPECT_NE(vocabulary, touched);
  writeTinyModel(folder, 16, 2, 16, 2, 16);
  EXPECT_NE(identity(), vocabulary);
}

TEST(WordPieceTokenizer, BasicTokensSplitPunctuationAndCJKAndStripAccents) {
  // A comma splits words with no space around it, and neither the double space nor the tab leaves
  // an empty token behind.
  EXPECT_EQ(WordPieceTokenizer::basicTokens("Héllo,WORLD!  naïve\tCafé"),
            (std::vector<std::string>{"hello", ",", "world", "!", "naive", "cafe"}));
  EXPECT_EQ(WordPieceTokenizer::basicTokens("中文ab"), (std::vector<std::string>{"中", "文", "ab"}));
  // A zero-width space and a control character are dropped without ending the word. The literal is
  // in two parts because a hex escape takes in each hex digit that follows: "\x01c" would be a
  // single character.
  EXPECT_EQ(WordPieceTokenizer::basicTokens("a\u200bb\x01" "c"), (std::vector<std::string>{"abc"}));
}

// The instruction-set flags the kernel reports for the first processor.
std::set<std::string> processorFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

// Whatever the maker, a processor with AVX2 and FMA runs the vector kernels,
// and one with AVX-512 the widest.
TEST(MiniLMKernels, TheVectorKernelsRunWhereverTheProcessorHasTheirInstructions) {
  const auto flags = processorFlags();
  // Without flags two of the checks below would be skipped, and the test could pass having shown
  // almost nothing.
  ASSERT_FALSE(flags.empty());
  const minilm::KernelSet chosen = minilm::kernelSet();
  SCOPED_TRACE(minilm::kernelSetName(chosen));
  // Not baseline, instead of exactly avx2, because a processor that also has AVX-512 rightly
  // chooses the wider set.
  if (flags.contains("avx2") && flags.contains("fma")) EXPECT_NE(chosen, minilm::KernelSet::baseline);
  if (flags.contains("avx512f")) EXPECT_EQ(chosen, minilm::KernelSet::avx512);
  if (!flags.contains("avx512f")) EXPECT_NE(chosen, minilm::KernelSet::avx512);
}

// Each set the processor runs, not only the one chosen.
TEST(MiniLMKernels, GeluAndSoftmaxMatchTheirDoublePrecisionFormsInEverySet) {
  // Every value from −12 to 12 in steps of 1/1024, then far out where GELU
  // is x or 0 and the exponential is clamped.
  std::vector<float> x;
  // Steps of 1/1024 are exact in a float, so no input is rounded. Zero sits at index 12 * 1024,
  // which the tail check below counts from.
  for (int i = -12 * 1024; i <= 12 * 1024; ++i) x.push_back(float(i) / 1024);
  for (float far : {-1e4f, -90.0f, -40.0f, 40.0f, 90.0f, 1e4f}) x.push_back(far);
  // Rows of several widths, with a large spread (the top term dominates) and
  // equal values.
  const std::vector<std::vector<float>> rows = {
      {0.5f}, {1, 2, 3}, {-30, 0, 30, 4.5f, -2}, std::vector<float>(37, 7.25f), {88, -88, 0, 1e-3f, 60, 59.5f}};

  for (const auto set : {minilm::KernelSet::baseline, minilm::KernelSet::avx2, minilm::KernelSet::avx512}) {
    // Relies on the sets being declared from narrowest to widest: those above the chosen one may
    // use instructions this processor lacks, and running them would stop the program.
    if (set > minilm::kernelSet()) break;
    SCOPED_TRACE(minilm::kernelSetName(set));
    auto y = x;
    minilm::gelu(set, y.data(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double exact = 0.5 * x[i] * (1 + std::erf(double(x[i]) / std::sqrt(2.0)));
      // The tolerance is absolute up to 1 and relative beyond: 1e-6 near zero, but 0.01 at 10,000,
      // where a float can't hold an absolute 1e-6.
      ASSERT_NEAR(y[i], exact, 1e-6 * std::max(1.0, std::fabs(exact))) << x[i];
    }
    // Lengths that leave a tail after the last full vector.
    for (std::size_t length : {std::size_t(1), std::size_t(7), std::size_t(17), std::size_t(33)}) {
      // Starts at x = 0. AVX2 takes 8 floats at once and AVX-512 takes 16, so 1 and 7 are all
      // tail, while 17 and 33 leave one value over for both.
      std::vector<float> part(x.begin() + 12 * 1024, x.begin() + 12 * 1024 + std::ptrdiff_t(length));
      minilm::gelu(set, part.data(), part.size());
      for (std::size_t i = 0; i < length; ++i) {
        const double at = x[12 * 1024 + i];
        ASSERT_NEAR(part[i], 0.5 * at * (1 + std::erf(at / std::sqrt(2.0))), 1e-6) << length << " long, at " << i;
      }
    }

    for (const auto& row : rows) {
      auto soft = row;
      minilm::softmaxRows(set, soft.data(), 1, int(soft.size()));
      const double top = *std::max_element(row.begin(), row.end());
      double sum = 0;
      // Compares against the shifted form, whose largest term is 1. Of the rows above, the one
      // with 88 comes close to the largest exponent a float can take.
      for (float v : row) sum += std::exp(double(v) - top);
      for (std::size_t c = 0; c < row.size(); ++c) {
        ASSERT_NEAR(soft[c], std::exp(double(row[c]) - top) / sum, 1e-7) << row.size() << " wide, column " << c;
      }
    }
    // Several rows at once: each on its own.
    std::vector<float> two = {1, 2, 3, 3, 2, 1};
    // The second row is the first reversed, so element c has to equal element 5 − c: 0 pairs with
    // 5, the two ones.
    minilm::softmaxRows(set, two.data(), 2, 3);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(two[std::size_t(c)], two[std::size_t(5 - c)]);
  }
  // The chosen set is what the plain calls run.
  auto viaChosen = x, viaPlain = x;
  minilm::gelu(minilm::kernelSet(), viaChosen.data(), viaChosen.size());
  minilm::gelu(viaPlain.data(), viaPlain.size());
  EXPECT_EQ(viaPlain, viaChosen);
}

// Each set the processor runs, on the model's own head shape and an odd one,
// at lengths that leave tails after full vectors and past the 64 scores the
// kernel keeps in registers: it reads each head's query, key and value at the
// row stride given and writes only its context columns.
TEST(MiniLMKernels, AttentionMatchesItsDoublePrecisionFormInEverySet) {
  struct Shape {
    int heads, headWidth;
  };
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0, 1);
  for (const auto set : {minilm::KernelSet::baseline, minilm::KernelSet::avx2, minilm::KernelSet::avx512}) {
    if (set > minilm::kernelSet()) break;
    for (const Shape shape : {Shape{12, 32}, Shape{3, 5}}) {
      for (int length : {1, 2, 7, 26, 64, 70}) {
        SCOPED_TRACE(std::string(minilm::kernelSetName(set)) + ", " + std::to_string(shape.heads) +
                     " heads of " + std::to_string(shape.headWidth) + ", " + std::to_string(length) +
                     " long");
        // A row holds query, key and value side by side, each width floats, then three spare ones.
        // For 3 heads of 5 that makes width 15, stride 48 and context stride 17. The spares make a
        // kernel that assumes tightly packed rows read or write in the wrong place.
        const int width = shape.heads * shape.headWidth, stride = 3 * width + 3, contextStride = width + 2;
        std::vector<float> qkv(std::size_t(length * stride));
        for (auto& value : qkv) value = normal(random);
        // Filled with a marker so that columns the kernel must not touch can be recognised
        // afterwards.
        std::vector<float> context(std::size_t(length * contextStride), -7.0f);
        // The caller provides the kernel's work space, so this size has to follow whatever the
        // kernel needs. At length 70 and head width 32 it is 77 × 33 = 2541 floats.
        std::vector<float> scratch(std::size_t((length + 7) * (shape.headWidth + 1)));
        const float scale = 1.0f / std::sqrt(float(shape.headWidth));
        minilm::attention(set, qkv.data(), length, stride, shape.heads, shape.headWidth, scale,
                          context.data(), contextStride, scratch.data());
        // Part 0 is the query, 1 the key and 2 the value. With 3 heads of 5, row 1, part 2, column
        // 3 is 48 + 30 + 3 = 81.
        auto at = [&](int row, int part, int column) {
          return double(qkv[std::size_t(row * stride + part * width + column)]);
        };
        for (int i = 0; i < length; ++i) {
          for (int head = 0; head < shape.heads; ++head) {
            const int first = head * shape.headWidth, last = first + shape.headWidth;
            std::vector<double> weights(static_cast<std::size_t>(length));
            double sum = 0;
            for (int j = 0; j < length; ++j) {
              double dot = 0;
              for (int c = first; c < last; ++c) dot += at(i, 0, c) * at(j, 1, c);
              // No largest score is subtracted here: scores from unit normals, scaled by the head
              // width, stay far below what exp can take in double precision.
              sum += weights[std::size_t(j)] = std::exp(dot * scale);
            }
            for (int c = first; c < last; ++c) {
              double expected = 0;
              for (int j = 0; j < length; ++j) expected += weights[std::size_t(j)] / sum * at(j, 2, c);
              ASSERT_NEAR(context[std::size_t(i * contextStride + c)], expected, 1e-4)
                  << "row " << i << ", column " << c;
            }
          }
          for (int c = width; c < contextStride; ++c)
            ASSERT_EQ(context[std::size_t(i * contextStride + c)], -7.0f);
        }
        // A run of heads alone writes exactly those heads' columns as the
        // whole call does, and leaves the others as they were.
        const int firstHead = shape.heads / 3, headCount = shape.heads - firstHead - 1;
        std::vector<float> part(context.size(), -7.0f);
        // scratch still holds what the call before left in it, so this also shows that the kernel
        // doesn't count on cleared work space.
        minilm::attentionHeads(set, qkv.data(), length, stride, shape.heads, shape.headWidth, firstHead, headCount,
                               scale, part.data(), contextStride, scratch.data());
        for (int i = 0; i < length; ++i) {
          for (int c = 0; c < contextStride; ++c) {
            const bool inRun = c >= firstHead * shape.headWidth && c < (firstHead + headCount) * shape.headWidth;
            const std::size_t k = std::size_t(i * contextStride + c);
            ASSERT_EQ(part[k], inRun ? context[k] : -7.0f) << "row " << i << ", column " << c;
          }
        }
      }
    }
  }
}

// Rows far from zero (where one pass of sums of squares would cancel), a
// residual added or not, and widths that leave tails after full vectors.
TEST(MiniLMKernels, LayerNormMatchesItsDoublePrecisionFormInEverySet) {
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0, 1);
  for (const auto set : {minilm::KernelSet::baseline, minilm::KernelSet::avx2, minilm::KernelSet::avx512}) {
    if (set > minilm::kernelSet()) break;
    // A width of 1 has no variance: the value less its mean is 0, the epsilon keeps the division
    // from being 0/0, and the result is the bias alone.
    for (int width : {1, 7, 33, 384}) {
      // At 300 the squares are near 90,000 while the variance is near 1, which leaves a float few
      // digits for the difference.
      for (float offset : {0.0f, 300.0f}) {
        for (bool withResidual : {false, true}) {
          SCOPED_TRACE(std::string(minilm::kernelSetName(set)) + ", " + std::to_string(width) +
                       " wide, offset " + std::to_string(offset) + (withResidual ? ", residual" : ""));
          constexpr int rows = 3;
          std::vector<float> values(std::size_t(rows * width)), residual(values.size()),
              weight(static_cast<std::size_t>(width)), bias(static_cast<std::size_t>(width));
          for (auto& v : values) v = offset + normal(random);
          for (auto& v : residual) v = normal(random);
          for (auto& v : weight) v = 1 + 0.3f * normal(random);
          for (auto& v : bias) v = 0.3f * normal(random);
          // The kernel works in place, so it gets a copy and the reference below is computed from
          // the untouched values.
          auto normalised = values;
          // A null residual means that nothing is added. Otherwise it is added before the mean is
          // taken, as the reference does.
          minilm::layerNormRows(set, normalised.data(), withResidual ? residual.data() : nullptr, rows, width,
                                weight.data(), bias.data(), 1e-12f);
          for (int r = 0; r < rows; ++r) {
            std::vector<double> row(static_cast<std::size_t>(width));
            double mean = 0, variance = 0;
            for (int c = 0; c < width; ++c) {
              const std::size_t at = std::size_t(r * width + c);
              row[std::size_t(c)] = double(values[at]) + (withResidual ? double(residual[at]) : 0.0);
              mean += row[std::size_t(c)] / width;
            }
            for (double v : row) variance += (v - mean) * (v - mean) / width;
            for (int c = 0; c < width; ++c) {
              const double expected =
                  (row[std::size_t(c)] - mean) / std::sqrt(variance + 1e-12) * weight[std::size_t(c)] +
                  bias[std::size_t(c)];
              // Looser at offset 300, where neighbouring floats are about 3e-5 apart and the
              // inputs themselves are that coarse.
              ASSERT_NEAR(normalised[std::size_t(r * width + c)], expected, offset == 0 ? 1e-4 : 1e-3)
                  << "row " << r << ", column " << c;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane
