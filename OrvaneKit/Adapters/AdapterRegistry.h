#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane {

// Model adapters by id, for callers that choose an adapter by id or by what it
// can do. Thread-safe; makers are always called outside the lock, so a maker
// may use the registry itself.
class AdapterRegistry {
public:
  // Makes a new adapter; callable from any thread.
  using Maker = std::function<std::unique_ptr<ModelAdapter>()>;

  AdapterRegistry() = default;
  AdapterRegistry(const AdapterRegistry&) = delete;
  AdapterRegistry& operator=(const AdapterRegistry&) = delete;

  // Registers (or replaces) the maker of `id`; an id keeps its first place in the order.
  void registerMaker(Maker maker, const std::string& id);
  // A new adapter from the maker of `id`, or none.
  std::unique_ptr<ModelAdapter> adapter(const std::string& id) const;
  // The first adapter, in registration order, whose capabilities include all of
  // `required`. Earlier makers are each called once and their adapters dropped.
  std::unique_ptr<ModelAdapter> firstAdapter(CapabilitySet required) const;
  // The ids in the order of their first registration.
  std::vector<std::string> ids() const;

  // A registry holding the describe adapter ("vlm.describe") and the three
  // planner adapters ("planner.json", "planner.native-tools", "holo-agent"),
  // in that order.
  static std::shared_ptr<AdapterRegistry> withBuiltInAdapters();

private:
  mutable std::mutex mutex_;
  std::map<std::string, Maker> makers_;
  std::vector<std::string> order_;
};

}  // namespace orvane
