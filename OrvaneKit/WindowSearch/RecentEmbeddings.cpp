#include "OrvaneKit/WindowSearch/RecentEmbeddings.h"

#include <algorithm>
#include <unordered_map>

namespace orvane {

RecentEmbeddings::RecentEmbeddings(std::shared_ptr<Embedding> embedder, std::size_t capacity)
    : embedder_(std::move(embedder)), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::vector<float> RecentEmbeddings::embed(const std::string& text, std::stop_token stop) {
  {
    std::lock_guard hold(lock_);
    if (auto found = kept_.find(text); found != kept_.end()) {
      order_.splice(order_.begin(), order_, found->second.place);
      return found->second.vector;
    }
  }
  // Embedded without the lock: two threads asking for one new text both
  // embed it, and neither waits for the other's texts.
  std::vector<float> vector = embedder_->embed(text, stop);
  if (vector.empty() || stop.stop_requested()) return vector;
  std::lock_guard hold(lock_);
  keep(text, vector);
  return vector;
}

std::vector<std::vector<float>> RecentEmbeddings::embed(const std::vector<std::string>& texts, std::stop_token stop) {
  return embedAll(texts, stop, [&](const std::vector<std::string>& missing) { return embedder_->embed(missing, stop); });
}

std::vector<std::vector<float>> RecentEmbeddings::embedOnSpareCores(const std::vector<std::string>& texts,
                                                                    std::stop_token stop) {
  return embedAll(texts, stop,
                  [&](const std::vector<std::string>& missing) { return embedder_->embedOnSpareCores(missing, stop); });
}

template <class EmbedMissing>
std::vector<std::vector<float>> RecentEmbeddings::embedAll(const std::vector<std::string>& texts, std::stop_token stop,
                                                           EmbedMissing embedMissing) {
  std::vector<std::vector<float>> vectors(texts.size());
  std::vector<std::string> missing;
  std::unordered_map<std::string, std::size_t> missingAt;  // each text not kept once
  {
    std::lock_guard hold(lock_);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (auto found = kept_.find(texts[i]); found != kept_.end()) {
        order_.splice(order_.begin(), order_, found->second.place);
        vectors[i] = found->second.vector;
      } else if (missingAt.emplace(texts[i], missing.size()).second) {
        missing.push_back(texts[i]);
      }
    }
  }
  if (missing.empty()) return vectors;
  const std::vector<std::vector<float>> embedded = embedMissing(missing);
  std::lock_guard hold(lock_);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!vectors[i].empty()) continue;
    const std::size_t at = missingAt.at(texts[i]);
    if (at >= embedded.size() || embedded[at].empty()) continue;
    vectors[i] = embedded[at];
    if (!stop.stop_requested()) keep(texts[i], embedded[at]);
  }
  return vectors;
}

void RecentEmbeddings::keep(const std::string& text, const std::vector<float>& vector) {
  if (kept_.contains(text)) return;
  order_.push_front(text);
  kept_.emplace(text, Kept{vector, order_.begin()});
  if (kept_.size() > capacity_) {
    kept_.erase(order_.back());
    order_.pop_back();
  }
}

}  // namespace orvane
