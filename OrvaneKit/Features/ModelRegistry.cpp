/*
 * Holds the model catalogue, the probes and their last results, and hands out copies so that no
 * reference escapes the lock. Registration fills the descriptor map and the order list together. A
 * probe copies its inputs under the lock, runs without it, then locks again to store the result.
 */
#include "OrvaneKit/Features/ModelRegistry.h"

namespace orvane {

void ModelRegistry::registerDescriptor(ModelDescriptor descriptor) {
  std::lock_guard lock(mutex_);
  auto it = descriptors_.find(descriptor.id);
  if (it == descriptors_.end()) {
    order_.push_back(descriptor.id);
    // The key is copied first, so it does not depend on when the descriptor is moved from.
    std::string id = descriptor.id;
    descriptors_.emplace(std::move(id), std::move(descriptor));
  } else {
    it->second = std::move(descriptor);
  }
}

void ModelRegistry::registerDescriptors(const std::vector<ModelDescriptor>& descriptors) {
  for (const auto& descriptor : descriptors) registerDescriptor(descriptor);
}

void ModelRegistry::replaceCatalog(const std::vector<ModelDescriptor>& descriptors) {
  {
    // The lock must end with this block: registering takes the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard lock(mutex_);
    descriptors_.clear();
    order_.clear();
  }
  registerDescriptors(descriptors);
}

void ModelRegistry::setProbe(ModelProbe probe, BackendCategory category) {
  std::lock_guard lock(mutex_);
  probes_[category] = std::move(probe);
}

std::vector<ModelDescriptor> ModelRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<ModelDescriptor> out;
  out.reserve(order_.size());
  // The unchecked lookup relies on every id in the order list having a descriptor; both containers
  // change under one lock.
  for (const auto& id : order_) out.push_back(descriptors_.find(id)->second);
  return out;
}

std::vector<ModelDescriptor> ModelRegistry::descriptors(ModelModality modality) const {
  std::vector<ModelDescriptor> out;
  // This loop owns the copies, so moving from them leaves the registry intact.
  for (auto& descriptor : all()) {
    if (descriptor.modality == modality) out.push_back(std::move(descriptor));
  }
  return out;
}

std::optional<ModelInfo> ModelRegistry::cached(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(id); it != cache_.end()) return it->second;
  return std::nullopt;
}

std::optional<ModelInfo> ModelRegistry::probe(std::string_view id, std::stop_token stop) {
  ModelDescriptor descriptor;
  ModelProbe probe;
  {
    std::lock_guard lock(mutex_);
    auto it = descriptors_.find(id);
    if (it == descriptors_.end()) return std::nullopt;
    descriptor = it->second;
    if (auto found = probes_.find(descriptor.category); found != probes_.end()) probe = found->second;
  }
  ModelInfo result;
  // Also true when an empty function was set for the category. The unknown result is cached like
  // any other.
  if (!probe) {
    result = ModelInfo{descriptor, ModelStatus::unknown(), 0};
  } else {
    // The probe runs without the lock, so the registry stays usable while it waits.
    result = withTimeout<ModelInfo>(
        timeout_, ModelInfo{descriptor, ModelStatus::failed("probe timeout"), 0},
        [&](std::stop_token probeStop) { return probe(descriptor, probeStop); }, stop);
  }
  std::lock_guard lock(mutex_);
  cache_.insert_or_assign(descriptor.id, result);
  return result;
}

std::vector<ModelInfo> ModelRegistry::probeAll(std::stop_token stop) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    // A snapshot, because probe takes the lock itself for each id.
    ids = order_;
  }
  std::vector<ModelInfo> results;
  results.reserve(ids.size());
  for (const auto& id : ids) {
    // Results gathered before the stop are still returned.
    if (stop.stop_requested()) break;
    if (auto info = probe(id, stop)) results.push_back(std::move(*info));
  }
  return results;
}

}  // namespace orvane
