#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

// BERT's uncased tokenizer over a vocab.txt: control characters dropped,
// white space unified, spaces put around CJK ideographs, lower-cased with
// accents stripped (NFD without non-spacing marks), split on white space and
// punctuation, then cut into word pieces by greedy longest match. Texts are
// not padded; they are cut at `maxTokens` including [CLS] and [SEP].
class WordPieceTokenizer {
 public:
  static constexpr int defaultMaxTokens = 256;
  // Words longer than this become [UNK] whole.
  static constexpr std::size_t maxCharactersPerWord = 100;

  static std::expected<WordPieceTokenizer, std::string> load(const std::filesystem::path& vocabFile);
  // From the vocabulary lines themselves (token i on line i).
  static std::expected<WordPieceTokenizer, std::string> fromTokens(std::vector<std::string> tokens);

  // The ids of [CLS], the text's pieces and [SEP], at most `maxTokens`.
  std::vector<int> encode(const std::string& text, int maxTokens = defaultMaxTokens) const;
  // The words of the text before they are cut into pieces.
  static std::vector<std::string> basicTokens(const std::string& text);

  std::size_t vocabularySize() const { return tokens_.size(); }

 private:
  void pieces(const std::string& word, std::vector<int>& out) const;

  std::vector<std::string> tokens_;
  std::unordered_map<std::string, int> ids_;
  int cls_ = 0, sep_ = 0, unk_ = 0;
};

}  // namespace orvane
