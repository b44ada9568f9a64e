#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"

#include <cblas.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/MiniLM/MiniLMKernels.h"
#include "OrvanePlatform/MiniLM/WordPieceTokenizer.h"
#include "OrvanePlatform/Safetensors/SafetensorsFile.h"

#ifndef ORVANE_MINILM_PACKAGE_DIR
#define ORVANE_MINILM_PACKAGE_DIR ""
#endif

namespace orvane {

namespace {

std::shared_ptr<spdlog::logger> embeddingLog() { return Log::category("windowsearch.embedding"); }

struct Layer {
  const float *queryW, *queryB, *keyW, *keyB, *valueW, *valueB;
  const float *attentionOutW, *attentionOutB, *attentionNormW, *attentionNormB;
  const float *intermediateW, *intermediateB, *outputW, *outputB, *outputNormW, *outputNormB;
};

bool hasModelFiles(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / "model.safetensors", error) &&
         std::filesystem::is_regular_file(folder / "vocab.txt", error) &&
         std::filesystem::is_regular_file(folder / "config.json", error);
}

// Y[n×out] = X[n×in] · W[out×in]ᵀ + b, Y's rows `ldy` apart.
void linear(const float* x, int n, int in, const float* w, const float* b, int out, float* y, int ldy) {
  for (int i = 0; i < n; ++i) std::copy(b, b + out, y + static_cast<std::size_t>(i) * ldy);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, out, in, 1.0f, x, in, w, in, 1.0f, y, ldy);
}

void linear(const float* x, int n, int in, const float* w, const float* b, int out, float* y) {
  linear(x, n, in, w, b, out, y, out);
}

// Up to this many tokens a sequence's attention runs in the vector kernel;
// longer ones go through the matrix library, whose products then outrun the
// kernel's by more than their calls cost.
constexpr int shortAttention = 48;

// Each file the vectors depend on, by path, size and modification time,
// through the hub's links to the blob itself: a replaced file changes them,
// without reading 90 MB of weights at every launch to hash them. A file
// that cannot be read makes the whole identity empty.
std::string filesIdentity(const std::filesystem::path& folder) {
  std::string out;
  for (const char* name : {"model.safetensors", "vocab.txt", "config.json"}) {
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(folder / name, error);
    if (error) return {};
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return {};
    out += fmt::format("|{}:{}:{}", path.string(), size, modified.time_since_epoch().count());
  }
  return out;
}

}  // namespace

// The mapped weights and the tokenizer of one model folder.
struct MiniLMEncoder::Model {
  SafetensorsFile file;
  WordPieceTokenizer tokenizer;
  int hidden = 0, heads = 0, intermediate = 0, maxPositions = 0, vocabulary = 0;
  float eps = 1e-12f;
  const float *wordEmbeddings = nullptr, *positionEmbeddings = nullptr, *typeEmbeddings = nullptr;
  const float *embeddingNormW = nullptr, *embeddingNormB = nullptr;
  std::vector<Layer> layers;
  // The files it was read from, as MiniLMEncoder::identity() gives them.
  std::string identity;

  static std::expected<std::shared_ptr<const Model>, std::string> open(const std::filesystem::path& folder) {
    std::ifstream configFile(folder / "config.json");
    const auto config = nlohmann::json::parse(configFile, nullptr, false);
    if (!config.is_object()) return std::unexpected("unreadable config.json in " + folder.string());
    auto file = SafetensorsFile::open(folder / "model.safetensors");
    if (!file) return std::unexpected(file.error());
    auto tokenizer = WordPieceTokenizer::load(folder / "vocab.txt");
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto model = std::make_shared<Model>(Model{std::move(*file), std::move(*tokenizer), 0, 0, 0, 0, 0, 1e-12f, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, {}});
    Model& m = *model;
    m.hidden = config.value("hidden_size", 0);
    m.heads = config.value("num_attention_heads", 0);
    m.intermediate = config.value("intermediate_size", 0);
    m.maxPositions = config.value("max_position_embeddings", 0);
    m.vocabulary = config.value("vocab_size", 0);
    m.eps = config.value("layer_norm_eps", 1e-12f);
    const int layerCount = config.value("num_hidden_layers", 0);
    if (m.hidden <= 0 || m.heads <= 0 || m.hidden % m.heads != 0 || m.intermediate <= 0 || m.maxPositions < 2 ||
        layerCount <= 0 || m.vocabulary <= 0)
      return std::unexpected("config.json in " + folder.string() + " does not describe a BERT encoder");
    if (static_cast<int>(m.tokenizer.vocabularySize()) != m.vocabulary)
      return std::unexpected("vocab.txt does not match the model's vocabulary size");

    std::string failure;
    auto get = [&](const std::string& name, std::vector<std::int64_t> shape) -> const float* {
      auto tensor = m.file.floats(name, std::move(shape));
      if (!tensor && failure.empty()) failure = tensor.error();
      return tensor ? *tensor : nullptr;
    };
    const std::int64_t h = m.hidden, i = m.intermediate;
    m.wordEmbeddings = get("embeddings.word_embeddings.weight", {m.vocabulary, h});
    m.positionEmbeddings = get("embeddings.position_embeddings.weight", {m.maxPositions, h});
    m.typeEmbeddings = get("embeddings.token_type_embeddings.weight", {config.value("type_vocab_size", 2), h});
    m.embeddingNormW = get("embeddings.LayerNorm.weight", {h});
    m.embeddingNormB = get("embeddings.LayerNorm.bias", {h});
    for (int l = 0; l < layerCount; ++l) {
      const std::string p = "encoder.layer." + std::to_string(l) + ".";
      m.layers.push_back(Layer{
          get(p + "attention.self.query.weight", {h, h}), get(p + "attention.self.query.bias", {h}),
          get(p + "attention.self.key.weight", {h, h}), get(p + "attention.self.key.bias", {h}),
          get(p + "attention.self.value.weight", {h, h}), get(p + "attention.self.value.bias", {h}),
          get(p + "attention.output.dense.weight", {h, h}), get(p + "attention.output.dense.bias", {h}),
          get(p + "attention.output.LayerNorm.weight", {h}), get(p + "attention.output.LayerNorm.bias", {h}),
          get(p + "intermediate.dense.weight", {i, h}), get(p + "intermediate.dense.bias", {i}),
          get(p + "output.dense.weight", {h, i}), get(p + "output.dense.bias", {h}),
          get(p + "output.LayerNorm.weight", {h}), get(p + "output.LayerNorm.bias", {h})});
    }
    if (!failure.empty()) return std::unexpected(failure);
    model->identity = filesIdentity(folder);
    return std::shared_ptr<const Model>(std::move(model));
  }
};

// One instance's work space, grown to the longest text seen.
struct MiniLMEncoder::Buffers {
  std::vector<float> x, queryKeyValue, context, scores, attention, inner;
};

namespace {

// Weights are mapped once per folder; instances (one per embedder slot)
// share them while any of them lives.
std::expected<std::shared_ptr<const MiniLMEncoder::Model>, std::string> sharedModel(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<const MiniLMEncoder::Model>> models;
  std::lock_guard lock(mutex);
  if (auto existing = models[folder].lock()) return existing;
  auto opened = MiniLMEncoder::Model::open(folder);
  if (opened) models[folder] = *opened;
  return opened;
}

}  // namespace

MiniLMEncoder::MiniLMEncoder(Locations locations) : locations_(std::move(locations)) {
  if (locations_.packageFolder.empty()) locations_.packageFolder = ORVANE_MINILM_PACKAGE_DIR;
}

MiniLMEncoder::~MiniLMEncoder() = default;

MiniLMEncoder::Locations MiniLMEncoder::defaultLocations() {
  Locations locations{ModelStorage::directory(), ORVANE_MINILM_PACKAGE_DIR, {}};
  if (const auto share = base_folders::besideExecutable()) locations.installedFolder = *share / installedFolderName;
  return locations;
}

std::optional<std::filesystem::path> MiniLMEncoder::locate(const Locations& locations) {
  std::vector<std::filesystem::path> looked;
  if (!locations.modelsDirectory.empty()) {
    const auto hub = locations.modelsDirectory / hubFolderName;
    looked.push_back(hub);
    if (hasModelFiles(hub)) return hub;
    std::error_code error;
    const auto snapshots = hub / "snapshots";
    looked.push_back(snapshots / "*");
    if (std::filesystem::is_directory(snapshots, error)) {
      std::vector<std::filesystem::path> revisions;
      for (const auto& entry : std::filesystem::directory_iterator(snapshots, error)) revisions.push_back(entry.path());
      std::sort(revisions.begin(), revisions.end());
      for (const auto& revision : revisions) {
        if (hasModelFiles(revision)) return revision;
      }
    }
  }
  if (!locations.installedFolder.empty()) {
    looked.push_back(locations.installedFolder);
    if (hasModelFiles(locations.installedFolder)) return locations.installedFolder;
  }
  if (!locations.packageFolder.empty()) {
    looked.push_back(locations.packageFolder);
    if (hasModelFiles(locations.packageFolder)) return locations.packageFolder;
  }
  // Said once per set of folders, however often the embedder asks.
  std::string folders;
  for (const auto& folder : looked) folders += (folders.empty() ? "" : ", ") + folder.string();
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(folders).second) embeddingLog()->info("{} files not found; looked in {}", engine, folders);
  return std::nullopt;
}

std::string MiniLMEncoder::identity() const {
  if (!model_ || model_->identity.empty()) return {};
  return fmt::format("{} dim={}{}", engine, model_->hidden, model_->identity);
}

int MiniLMEncoder::dimension() const { return model_ ? model_->hidden : 384; }

bool MiniLMEncoder::hasAvailableAssets() { return model_ || locate(locations_).has_value(); }

std::expected<void, std::string> MiniLMEncoder::load() {
  if (model_) return {};
  auto folder = locate(locations_);
  if (!folder) return std::unexpected(std::string("no model files"));
  auto model = sharedModel(*folder);
  if (!model) return std::unexpected(model.error());
  // The embedder's slots already run in parallel: one BLAS thread each.
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
  model_ = *model;
  buffers_ = std::make_unique<Buffers>();
  return {};
}

void MiniLMEncoder::releaseWorkSpace() {
  if (buffers_) *buffers_ = Buffers{};
}

std::vector<int> MiniLMEncoder::tokenize(const std::string& text) const {
  if (!model_) return {};
  return model_->tokenizer.encode(text, std::min(WordPieceTokenizer::defaultMaxTokens, model_->maxPositions));
}

std::expected<std::vector<std::vector<float>>, std::string> MiniLMEncoder::tokenVectors(const std::string& text) {
  if (!model_) return std::unexpected(std::string("the model is not loaded"));
  return forward(tokenize(text));
}

std::expected<std::vector<std::vector<float>>, std::string> MiniLMEncoder::forward(const std::vector<int>& ids) {
  auto results = forwardBatch({ids});
  return std::move(results.front());
}

std::vector<std::expected<std::vector<std::vector<float>>, std::string>> MiniLMEncoder::forwardBatch(
    const std::vector<std::vector<int>>& batch, int threads) {
  using Result = std::expected<std::vector<std::vector<float>>, std::string>;
  std::vector<Result> results(batch.size(), std::unexpected(std::string("the model is not loaded")));
  if (!model_) return results;
  const Model& m = *model_;
  // Texts the model cannot take answer with their error; the others run
  // shortest first, packed into passes of at most `passTokens` tokens, so
  // texts of like length share one.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& ids = batch[i];
    if (ids.empty() || static_cast<int>(ids.size()) > m.maxPositions) {
      results[i] = std::unexpected(std::string("token count out of range"));
    } else if (std::any_of(ids.begin(), ids.end(), [&](int id) { return id < 0 || id >= m.vocabulary; })) {
      results[i] = std::unexpected(std::string("token id out of range"));
    } else {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return batch[a].size() < batch[b].size(); });
  std::vector<std::size_t> pass;
  std::size_t tokens = 0;
  auto run = [&] {
    if (pass.empty()) return;
    std::vector<const std::vector<int>*> sequences;
    for (std::size_t i : pass) sequences.push_back(&batch[i]);
    auto vectors = threads > 1 ? forwardShared(sequences, threads) : forwardPacked(sequences);
    for (std::size_t k = 0; k < pass.size(); ++k) results[pass[k]] = std::move(vectors[k]);
    pass.clear();
    tokens = 0;
  };
  for (std::size_t i : order) {
    if (!pass.empty() && tokens + batch[i].size() > passTokens) run();
    pass.push_back(i);
    tokens += batch[i].size();
  }
  run();
  return results;
}

namespace {

// Attention of heads [firstHead, endHead) of one sequence of `len` rows by two
// matrix products a head: scores = Q_h · K_hᵀ / √d, a softmax per row, then
// the scores times V_h into the heads' columns of `context`. `rows` holds
// query, key and value side by side, `stride` apart; `scores` takes len².
void attendByProducts(const float* rows, int len, int stride, int h, int d, int firstHead, int endHead, float scale,
                      float* scores, float* context) {
  for (int head = firstHead; head < endHead; ++head) {
    const float* query = rows + static_cast<std::size_t>(head) * d;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, len, len, d, scale, query, stride, query + h, stride, 0.0f,
                scores, len);
    minilm::softmaxRows(scores, len, len);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, len, d, len, 1.0f, scores, len, query + 2 * h, stride,
                0.0f, context + static_cast<std::size_t>(head) * d, h);
  }
}

}  // namespace

MiniLMEncoder::Packing MiniLMEncoder::pack(const std::vector<const std::vector<int>*>& sequences, int scoreBlocks) {
  const Model& m = *model_;
  Packing packing;
  int longest = 0;
  for (const auto* ids : sequences) {
    packing.starts.push_back(packing.rows);
    packing.rows += static_cast<int>(ids->size());
    longest = std::max(longest, static_cast<int>(ids->size()));
  }
  const int n = packing.rows, h = m.hidden, d = h / m.heads;
  Buffers& b = *buffers_;
  const auto nh = static_cast<std::size_t>(n) * h;
  b.x.resize(nh);
  b.queryKeyValue.resize(3 * nh);
  b.context.resize(nh);
  b.attention.resize(nh);
  // The matrix-library path keeps a sequence's scores for one head; the
  // kernel its transposed keys and one row of scores.
  packing.scoresPerBlock = std::max(static_cast<std::size_t>(longest) * longest,
                                    static_cast<std::size_t>(std::min(longest, shortAttention) + 7) * (d + 1));
  b.scores.resize(packing.scoresPerBlock * static_cast<std::size_t>(scoreBlocks));
  b.inner.resize(static_cast<std::size_t>(n) * m.intermediate);

  // Embeddings: word + position (from 0 in each sequence) + token type 0, normalised.
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    const auto& ids = *sequences[s];
    for (std::size_t t = 0; t < ids.size(); ++t) {
      const float* word = m.wordEmbeddings + static_cast<std::size_t>(ids[t]) * h;
      const float* position = m.positionEmbeddings + t * h;
      float* row = b.x.data() + (static_cast<std::size_t>(packing.starts[s]) + t) * h;
      for (int j = 0; j < h; ++j) row[j] = word[j] + position[j] + m.typeEmbeddings[j];
    }
  }
  minilm::layerNormRows(b.x.data(), nullptr, n, h, m.embeddingNormW, m.embeddingNormB, m.eps);
  return packing;
}

std::vector<std::vector<std::vector<float>>> MiniLMEncoder::unpack(
    const std::vector<const std::vector<int>*>& sequences, const Packing& packing) const {
  const int h = model_->hidden;
  std::vector<std::vector<std::vector<float>>> out(sequences.size());
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    auto& vectors = out[s];
    vectors.resize(sequences[s]->size());
    for (std::size_t t = 0; t < vectors.size(); ++t) {
      const float* row = buffers_->x.data() + (static_cast<std::size_t>(packing.starts[s]) + t) * h;
      vectors[t].assign(row, row + h);
    }
  }
  return out;
}

// One forward pass over several token sequences laid end to end. Every step
// but attention works row by row, so the rows of all sequences go through
// each matrix product together; attention runs per sequence over its own
// rows only, which is what a padded batch's attention mask achieves, without
// computing padding. Each sequence's vectors are what it alone would give.
std::vector<std::vector<std::vector<float>>> MiniLMEncoder::forwardPacked(
    const std::vector<const std::vector<int>*>& sequences) {
  const Model& m = *model_;
  const Packing packing = pack(sequences, 1);
  const std::vector<int>& starts = packing.starts;
  const int n = packing.rows;
  const int h = m.hidden, heads = m.heads, d = h / heads, inner = m.intermediate;
  Buffers& b = *buffers_;

  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const int stride = 3 * h;
  for (const Layer& layer : m.layers) {
    // Query, key and value side by side in each row, as attention reads them;
    // three products into one buffer rather than one over a copy of their
    // weights, which would keep 10 MB more per model for no measurable gain.
    linear(b.x.data(), n, h, layer.queryW, layer.queryB, h, b.queryKeyValue.data(), stride);
    linear(b.x.data(), n, h, layer.keyW, layer.keyB, h, b.queryKeyValue.data() + h, stride);
    linear(b.x.data(), n, h, layer.valueW, layer.valueB, h, b.queryKeyValue.data() + 2 * h, stride);
    for (std::size_t s = 0; s < sequences.size(); ++s) {
      const int len = static_cast<int>(sequences[s]->size());
      const float* rows = b.queryKeyValue.data() + static_cast<std::size_t>(starts[s]) * stride;
      float* context = b.context.data() + static_cast<std::size_t>(starts[s]) * h;
      if (len <= shortAttention) {
        minilm::attention(rows, len, stride, heads, d, scale, context, h, b.scores.data());
        continue;
      }
      attendByProducts(rows, len, stride, h, d, 0, heads, scale, b.scores.data(), context);
    }
    linear(b.context.data(), n, h, layer.attentionOutW, layer.attentionOutB, h, b.attention.data());
    minilm::layerNormRows(b.x.data(), b.attention.data(), n, h, layer.attentionNormW, layer.attentionNormB, m.eps);

    linear(b.x.data(), n, h, layer.intermediateW, layer.intermediateB, inner, b.inner.data());
    minilm::gelu(b.inner.data(), b.inner.size());
    linear(b.inner.data(), n, inner, layer.outputW, layer.outputB, h, b.attention.data());
    minilm::layerNormRows(b.x.data(), b.attention.data(), n, h, layer.outputNormW, layer.outputNormB, m.eps);
  }

  return unpack(sequences, packing);
}

// forwardPacked's pass shared by `threads` threads. Every step is cut into
// sharedPassBlocks blocks, block b on thread b mod threads, and the threads
// meet between steps that read what others wrote: query, key and value of a
// group of heads and then its attention (one block: the heads' columns are
// its own), the attention's output columns, the first normalisation by rows,
// the intermediate columns with their GELU, the output columns, the second
// normalisation by rows.
std::vector<std::vector<std::vector<float>>> MiniLMEncoder::forwardShared(
    const std::vector<const std::vector<int>*>& sequences, int threads) {
  const Model& m = *model_;
  constexpr int blocks = sharedPassBlocks;
  threads = std::clamp(threads, 1, blocks);
  // Scores for each block's heads, as forwardPacked keeps them for all.
  const Packing packing = pack(sequences, blocks);
  const std::vector<int>& starts = packing.starts;
  const int n = packing.rows;
  const std::size_t scoresPerBlock = packing.scoresPerBlock;
  const int h = m.hidden, heads = m.heads, d = h / heads, inner = m.intermediate;
  Buffers& b = *buffers_;

  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const int stride = 3 * h;
  // Block `k` of `count` items: [first, last).
  const auto part = [](int count, int k) { return std::pair(count * k / blocks, count * (k + 1) / blocks); };
  std::barrier meet(threads);
  const auto work = [&](int thread) {
    const auto each = [&](auto&& step) {
      for (int k = thread; k < blocks; k += threads) step(k);
      meet.arrive_and_wait();
    };
    for (const Layer& layer : m.layers) {
      each([&](int k) {
        const auto [firstHead, endHead] = part(heads, k);
        const int from = firstHead * d, count = (endHead - firstHead) * d;
        if (count == 0) return;
        float* qkv = b.queryKeyValue.data();
        linear(b.x.data(), n, h, layer.queryW + static_cast<std::size_t>(from) * h, layer.queryB + from, count,
               qkv + from, stride);
        linear(b.x.data(), n, h, layer.keyW + static_cast<std::size_t>(from) * h, layer.keyB + from, count,
               qkv + h + from, stride);
        linear(b.x.data(), n, h, layer.valueW + static_cast<std::size_t>(from) * h, layer.valueB + from, count,
               qkv + 2 * h + from, stride);
        float* scores = b.scores.data() + scoresPerBlock * static_cast<std::size_t>(k);
        for (std::size_t s = 0; s < sequences.size(); ++s) {
          const int len = static_cast<int>(sequences[s]->size());
          const float* rows = qkv + static_cast<std::size_t>(starts[s]) * stride;
          float* context = b.context.data() + static_cast<std::size_t>(starts[s]) * h;
          if (len <= shortAttention) {
            minilm::attentionHeads(rows, len, stride, heads, d, firstHead, endHead - firstHead, scale, context, h,
                                   scores);
            continue;
          }
          attendByProducts(rows, len, stride, h, d, firstHead, endHead, scale, scores, context);
        }
      });
      each([&](int k) {
        const auto [from, to] = part(h, k);
        linear(b.context.data(), n, h, layer.attentionOutW + static_cast<std::size_t>(from) * h,
               layer.attentionOutB + from, to - from, b.attention.data() + from, h);
      });
      each([&](int k) {
        const auto [first, last] = part(n, k);
        const std::size_t at = static_cast<std::size_t>(first) * h;
        minilm::layerNormRows(b.x.data() + at, b.attention.data() + at, last - first, h, layer.attentionNormW,
                              layer.attentionNormB, m.eps);
      });
      each([&](int k) {
        const auto [from, to] = part(inner, k);
        float* out = b.inner.data() + from;
        linear(b.x.data(), n, h, layer.intermediateW + static_cast<std::size_t>(from) * h, layer.intermediateB + from,
               to - from, out, inner);
        for (int row = 0; row < n; ++row) minilm::gelu(out + static_cast<std::size_t>(row) * inner, to - from);
      });
      each([&](int k) {
        const auto [from, to] = part(h, k);
        linear(b.inner.data(), n, inner, layer.outputW + static_cast<std::size_t>(from) * inner, layer.outputB + from,
               to - from, b.attention.data() + from, h);
      });
      each([&](int k) {
        const auto [first, last] = part(n, k);
        const std::size_t at = static_cast<std::size_t>(first) * h;
        minilm::layerNormRows(b.x.data() + at, b.attention.data() + at, last - first, h, layer.outputNormW,
                              layer.outputNormB, m.eps);
      });
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (int thread = 1; thread < threads; ++thread) helpers.emplace_back(work, thread);
    work(0);
  }

  return unpack(sequences, packing);
}

std::vector<std::expected<std::vector<std::vector<float>>, std::string>> MiniLMEncoder::tokenVectorsOfBatch(
    const std::vector<std::string>& texts) {
  return tokenVectorsOfBatchShared(texts, 1);
}

std::vector<std::expected<std::vector<std::vector<float>>, std::string>> MiniLMEncoder::tokenVectorsOfBatchShared(
    const std::vector<std::string>& texts, int threads) {
  if (!model_) {
    return std::vector<std::expected<std::vector<std::vector<float>>, std::string>>(
        texts.size(), std::unexpected(std::string("the model is not loaded")));
  }
  std::vector<std::vector<int>> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) ids.push_back(tokenize(text));
  return forwardBatch(ids, threads);
}

}  // namespace orvane
