#include "OrvaneKit/WindowSearch/RecentEmbeddings.h"

#include <algorithm>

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
  if (kept_.contains(text)) return vector;
  order_.push_front(text);
  kept_.emplace(text, Kept{vector, order_.begin()});
  if (kept_.size() > capacity_) {
    kept_.erase(order_.back());
    order_.pop_back();
  }
  return vector;
}

}  // namespace orvane
