#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The words of a transcript, lower-cased, without punctuation, for comparing
// what was said with what a recogniser heard.
inline std::vector<std::string> transcriptWords(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(std::exchange(word, {}));
    }
  }
  return out;
}

// Word errors of `heard` against `said`: substitutions, insertions and
// deletions (Levenshtein over words), so a doubled text counts every extra word.
inline std::size_t wordErrors(const std::string& said, const std::string& heard) {
  const auto a = transcriptWords(said), b = transcriptWords(heard);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Word errors ÷ words said; 0 when nothing was said.
inline double wordErrorRate(const std::string& said, const std::string& heard) {
  const auto n = transcriptWords(said).size();
  return n == 0 ? 0 : static_cast<double>(wordErrors(said, heard)) / static_cast<double>(n);
}

}  // namespace orvane::test
