/*
 * Keeps makers in a map for lookup and their ids in a separate list for order, both guarded by one
 * mutex. Lookups copy the makers under the lock and run them after releasing it.
 */
#include "OrvaneKit/Adapters/AdapterRegistry.h"

#include "OrvaneKit/Adapters/DescribeAdapter.h"
#include "OrvaneKit/Adapters/PlannerAdapters.h"

namespace orvane {

void AdapterRegistry::registerMaker(Maker maker, const std::string& id) {
  std::lock_guard lock(mutex_);
  // Must come before the assignment below, which inserts the id and would make every id look
  // already registered.
  if (!makers_.contains(id)) order_.push_back(id);
  makers_[id] = std::move(maker);
}

std::unique_ptr<ModelAdapter> AdapterRegistry::adapter(const std::string& id) const {
  Maker maker;
  {
    std::lock_guard lock(mutex_);
    const auto it = makers_.find(id);
    if (it == makers_.end()) return nullptr;
    // The copy keeps this maker alive if another thread replaces it while it runs.
    maker = it->second;
  }
  return maker();
}

std::unique_ptr<ModelAdapter> AdapterRegistry::firstAdapter(CapabilitySet required) const {
  std::vector<Maker> makers;
  {
    std::lock_guard lock(mutex_);
    // at() finds every id because registerMaker fills both containers under the same lock.
    for (const std::string& id : order_) makers.push_back(makers_.at(id));
  }
  for (const Maker& maker : makers) {
    std::unique_ptr<ModelAdapter> adapter = maker();
    // A maker that returns null is passed over.
    if (adapter && required.isSubset(adapter->spec().capabilities)) return adapter;
  }
  return nullptr;
}

std::vector<std::string> AdapterRegistry::ids() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::shared_ptr<AdapterRegistry> AdapterRegistry::withBuiltInAdapters() {
  auto registry = std::make_shared<AdapterRegistry>();
  registry->registerMaker([] { return std::make_unique<DescribeAdapter>(); }, DescribeAdapter::staticSpec().id);
  // Order matters to firstAdapter: the JSON and native planners list the same capabilities, so the
  // earlier one is found first.
  registry->registerMaker([] { return std::make_unique<JSONToolPlannerAdapter>(); },
                          JSONToolPlannerAdapter::staticSpec().id);
  registry->registerMaker([] { return std::make_unique<NativeToolPlannerAdapter>(); },
                          NativeToolPlannerAdapter::staticSpec().id);
  registry->registerMaker([] { return std::make_unique<HoloAgentLoopAdapter>(); },
                          HoloAgentLoopAdapter::staticSpec().id);
  return registry;
}

}  // namespace orvane
