#include "OrvaneKit/WindowSearch/Embedding.h"

namespace orvane {

std::vector<std::vector<float>> Embedding::embed(const std::vector<std::string>& texts, std::stop_token stop) {
  std::vector<std::vector<float>> vectors;
  if (texts.empty()) return vectors;
  vectors.reserve(texts.size());
  for (const std::string& text : texts) vectors.push_back(embed(text, stop));
  return vectors;
}

}  // namespace orvane
