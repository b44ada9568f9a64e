#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/ContextualEmbeddingModel.h"

namespace orvane {

// The all-MiniLM-L6-v2 sentence encoder: a BERT encoder (6 layers, 384 wide,
// 12 heads) run on the CPU with OpenBLAS, over the model's own safetensors
// weights and vocab.txt. It gives one vector per output token, [CLS] and
// [SEP] included, so their mean is the model's mean pooling. Weights are mapped
// once per folder and shared read-only by every instance; each instance has
// its own work buffers and serves one thread at a time.
class MiniLMEncoder final : public ContextualEmbeddingModel {
 public:
  static constexpr const char* hubFolderName = "models--sentence-transformers--all-MiniLM-L6-v2";
  static constexpr const char* engine = "all-MiniLM-L6-v2";

  // Where the files may be, in order: the models directory's hub-layout
  // folder (files at its top or in snapshots/<revision>/), then
  // `installedFolder` (share/orvane/all-MiniLM-L6-v2 beside the executable's
  // folder, where `make install` copies them; empty: not looked in), then
  // `packageFolder` (the folder scripts/setup-deps fills; empty: the one this
  // build records).
  struct Locations {
    std::filesystem::path modelsDirectory;
    std::filesystem::path packageFolder;
    std::filesystem::path installedFolder;
  };
  static constexpr const char* installedFolderName = "all-MiniLM-L6-v2";

  explicit MiniLMEncoder(Locations locations);
  // The app's locations: the models directory, the installed folder and the
  // recorded package folder.
  static Locations defaultLocations();
  ~MiniLMEncoder() override;

  // The first folder holding model.safetensors, vocab.txt and config.json;
  // none when no folder does, with one info line per process naming the
  // folders looked in.
  static std::optional<std::filesystem::path> locate(const Locations& locations);

  std::string engineName() const override { return engine; }
  // The engine, its width and the path, size and modification time of each
  // file it was loaded from; empty before a successful load.
  std::string identity() const override;
  int dimension() const override;
  bool hasAvailableAssets() override;
  std::expected<void, std::string> load() override;
  std::expected<std::vector<std::vector<float>>, std::string> tokenVectors(const std::string& text) override;
  // Several texts in as few forward passes as fit `passTokens` each.
  std::vector<std::expected<std::vector<std::vector<float>>, std::string>> tokenVectorsOfBatch(
      const std::vector<std::string>& texts) override;
  // The same with each pass shared by `threads` threads (sharedPassBlocks
  // at most do work).
  std::vector<std::expected<std::vector<std::vector<float>>, std::string>> tokenVectorsOfBatchShared(
      const std::vector<std::string>& texts, int threads) override;

  // The work buffers go; the weights stay mapped.
  void releaseWorkSpace() override;

  // A pass shared by several threads cuts each matrix product into this
  // many blocks of output columns (the attention into as many groups of
  // heads, the normalisations into as many groups of rows), whatever the
  // number of threads: its vectors are then the same for any number of them.
  // Cut by columns, each thread reads only its share of the weights, which
  // a short pass spends most of its time on.
  static constexpr int sharedPassBlocks = 4;

  // The most tokens one forward pass takes: two of the longest texts. Each
  // instance, one per embedder slot, keeps work buffers for a pass this long
  // (about 15 KB a token, 8 MB here) for as long as it lives.
  static constexpr std::size_t passTokens = 512;

  // The vectors of already tokenised ids (with [CLS] and [SEP]).
  std::expected<std::vector<std::vector<float>>, std::string> forward(const std::vector<int>& ids);
  // The same for several id lists, in the order given; with `threads` above
  // one, each pass is shared by that many threads.
  std::vector<std::expected<std::vector<std::vector<float>>, std::string>> forwardBatch(
      const std::vector<std::vector<int>>& batch, int threads = 1);
  // The ids of a text as this encoder cuts it.
  std::vector<int> tokenize(const std::string& text) const;

  struct Model;

 private:
  struct Buffers;
  // Where each sequence starts once they are laid end to end, their rows in
  // all, and the score room one block of heads has.
  struct Packing {
    std::vector<int> starts;
    int rows = 0;
    std::size_t scoresPerBlock = 0;
  };

  // Sizes the work buffers for `sequences` end to end, with room for the
  // scores of `scoreBlocks` blocks of heads, and writes their embeddings.
  Packing pack(const std::vector<const std::vector<int>*>& sequences, int scoreBlocks);
  // Each sequence's vectors, from the rows a pass left.
  std::vector<std::vector<std::vector<float>>> unpack(const std::vector<const std::vector<int>*>& sequences,
                                                      const Packing& packing) const;

  std::vector<std::vector<std::vector<float>>> forwardPacked(const std::vector<const std::vector<int>*>& sequences);
  std::vector<std::vector<std::vector<float>>> forwardShared(const std::vector<const std::vector<int>*>& sequences,
                                                             int threads);

  Locations locations_;
  std::shared_ptr<const Model> model_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace orvane
