#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Desktop/TabInfo.h"
#include "OrvaneKit/WindowSearch/WindowEmbeddings.h"

namespace orvane {

// One labelled piece of what is known about a window: trimmed, never empty.
struct Chunk {
  EmbeddingView::Kind kind = EmbeddingView::Kind::fullText;
  std::string text;
  bool operator==(const Chunk&) const = default;
};

struct ChunkSet {
  std::vector<Chunk> chunks;

  bool isEmpty() const { return chunks.empty(); }
  std::size_t count() const { return chunks.size(); }
  auto begin() const { return chunks.begin(); }
  auto end() const { return chunks.end(); }

  bool operator==(const ChunkSet&) const = default;
};

// Cuts recognised text into pieces of one kind.
class ChunkStrategy {
public:
  virtual ~ChunkStrategy() = default;
  virtual EmbeddingView::Kind kind() const = 0;
  virtual std::vector<std::string> split(std::string_view text) const = 0;
};

// The text itself as the only piece.
class WholeTextStrategy : public ChunkStrategy {
public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::fullText; }
  std::vector<std::string> split(std::string_view text) const override;
};

// Pieces between blank lines (two line feeds), each trimmed; a blank line
// written as CR LF does not split.
class ParagraphStrategy : public ChunkStrategy {
public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::paragraph; }
  std::vector<std::string> split(std::string_view text) const override;
};

// Pieces ending after ".", "!", "?" or a line feed, each trimmed (the line
// feed goes, the punctuation stays).
class SentenceStrategy : public ChunkStrategy {
public:
  EmbeddingView::Kind kind() const override { return EmbeddingView::Kind::sentence; }
  std::vector<std::string> split(std::string_view text) const override;
};

// Makes the bounded set of chunks a window's embeddings are built from: title,
// description, whole text, paragraphs, sentences and tabs, without duplicates.
class ChunkCreator {
public:
  struct Limits {
    int maxParagraphs = 6;
    int maxSentences = 10;
    int maxTabs = 12;
    int minChars = 12;  // for the three text kinds only
    bool operator==(const Limits&) const = default;
  };

  // The whole text, paragraphs and sentences, in that order.
  static std::vector<std::shared_ptr<const ChunkStrategy>> defaultStrategies();

  // The default limits and strategies.
  ChunkCreator();
  explicit ChunkCreator(Limits limits);
  ChunkCreator(Limits limits, std::vector<std::shared_ptr<const ChunkStrategy>> strategies);

  const Limits& limits() const { return limits_; }

  // Caps apply to accepted pieces, before duplicates (by folded, trimmed text,
  // whatever the kind) are removed; the earlier chunk wins.
  ChunkSet chunks(std::string_view appName, const std::optional<std::string>& title, std::string_view ocrText,
                  const std::optional<std::string>& description, const std::vector<TabInfo>& tabs) const;

private:
  std::optional<int> cap(EmbeddingView::Kind kind) const;
  bool appendIfUseful(std::vector<Chunk>& chunks, EmbeddingView::Kind kind, std::string_view text) const;

  Limits limits_;
  std::vector<std::shared_ptr<const ChunkStrategy>> strategies_;
};

}  // namespace orvane
