#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvane {

// Applies `transform(item, stop)` to every item with at most
// max(1, min(items, maxConcurrency)) transforms running at once, on that many
// worker threads, and returns the results in input order. Items are claimed in
// index order; each is transformed exactly once. The caller's stop token is
// handed to every transform: the map itself never stops early or drops a
// result, so it ends as soon as the transforms react to it. With a limit of 1
// the items run on the calling thread, one after another.
template <class T, class Transform>
auto concurrentMap(const std::vector<T>& items, int maxConcurrency, Transform&& transform,
                   std::stop_token stop = {}) -> std::vector<std::invoke_result_t<Transform&, const T&, std::stop_token>> {
  using R = std::invoke_result_t<Transform&, const T&, std::stop_token>;
  std::vector<R> results;
  if (items.empty()) return results;
  const std::size_t limit =
      std::max<std::size_t>(1, std::min<std::size_t>(items.size(), maxConcurrency > 0 ? maxConcurrency : 0));
  results.reserve(items.size());
  if (limit == 1) {
    for (const T& item : items) results.push_back(transform(item, stop));
    return results;
  }
  std::vector<std::optional<R>> slots(items.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    workers.reserve(limit);
    for (std::size_t w = 0; w < limit; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
          slots[i].emplace(transform(items[i], stop));
        }
      });
    }
  }  // the workers join here
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace orvane
