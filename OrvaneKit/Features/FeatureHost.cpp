/*
 * Holds the feature descriptors, the latest configuration and the latest permission status, and
 * brings the set of live runtimes into line with them. A new configuration or status is stored
 * first and then reconciled, which starts or stops runtimes as needed. The runtimes map is the
 * record of what runs: an entry is added only after a successful start. There is no locking, so
 * callers must stay on one thread.
 */
#include "OrvaneKit/Features/FeatureHost.h"

#include <string>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// How long quitting waits for the features' background work to end.
constexpr auto shutdownGrace = std::chrono::seconds(5);

// The raw names of the missing permissions, joined by "," in the set's order.
std::string joined(const std::set<Permission>& permissions) {
  std::string out;
  for (auto permission : permissions) {
    if (!out.empty()) out += ",";
    out += toString(permission);
  }
  return out;
}

// Keeps the first descriptor of each id and the original order: ids A, B, A give A, B. The order
// matters because reconciliation starts features in it.
std::vector<FeatureDescriptor> withoutRepeats(std::vector<FeatureDescriptor> descriptors) {
  std::vector<FeatureDescriptor> out;
  std::set<FeatureID> seen;
  for (auto& d : descriptors) {
    if (seen.insert(d.id).second) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

FeatureHost::FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration,
                         PermissionStatus permissions)
    : descriptors_(withoutRepeats(std::move(descriptors))),
      configuration_(std::move(configuration)),
      status_(permissions) {}

// The pointer refers into descriptors_, which does not change after construction, so it stays
// valid as long as the host.
const FeatureDescriptor* FeatureHost::descriptor(FeatureID id) const {
  for (const auto& d : descriptors_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::set<Permission> FeatureHost::missingFor(const FeatureDescriptor& descriptor) const {
  std::set<Permission> missing;
  for (auto permission : descriptor.requiredPermissions) {
    if (!status_.isGranted(permission)) missing.insert(permission);
  }
  return missing;
}

std::set<FeatureID> FeatureHost::registeredFeatures() const {
  std::set<FeatureID> ids;
  for (const auto& d : descriptors_) ids.insert(d.id);
  return ids;
}

bool FeatureHost::isRunning(FeatureID id) const { return runtimes_.contains(id); }

// The caller shares ownership, so a runtime it keeps can outlive its stop and removal here.
std::shared_ptr<FeatureRuntime> FeatureHost::runtime(FeatureID id) const {
  auto it = runtimes_.find(id);
  return it == runtimes_.end() ? nullptr : it->second;
}

// The order of the tests decides the answer. A live runtime counts as running even if the stored
// settings no longer allow it, and a switched-off feature is disabled even when permissions are
// missing too. With two permissions required and one granted, an enabled feature is gated with the
// other one in the set.
FeatureRunState FeatureHost::runState(FeatureID id) const {
  const auto* d = descriptor(id);
  if (d == nullptr) return FeatureRunState::disabled();
  if (isRunning(id)) return FeatureRunState::running();
  if (!d->isEnabled(configuration_)) return FeatureRunState::disabled();
  auto missing = missingFor(*d);
  if (missing.empty()) return FeatureRunState::failedToStart();
  return FeatureRunState::gated(std::move(missing));
}

std::map<FeatureID, FeatureRunState> FeatureHost::runStates() const {
  std::map<FeatureID, FeatureRunState> states;
  for (const auto& d : descriptors_) states.emplace(d.id, runState(d.id));
  return states;
}

std::set<Permission> FeatureHost::missingPermissions(FeatureID id) const {
  const auto* d = descriptor(id);
  return d == nullptr ? std::set<Permission>{} : missingFor(*d);
}

void FeatureHost::apply(const Configuration& configuration) {
  configuration_ = configuration;
  // Running runtimes hear of the change first, also those the new
  // configuration is about to stop.
  for (const auto& [id, runtime] : runtimes_) runtime->apply(configuration_);
  reconcile();
}

void FeatureHost::permissionsChanged(const PermissionStatus& status) {
  status_ = status;
  reconcile();
}

// Safe to repeat: a feature already in its wanted state is left untouched, though a gated one is
// logged again on each pass.
void FeatureHost::reconcile() {
  for (const auto& d : descriptors_) {
    const auto name = toString(d.id);
    const bool enabled = d.isEnabled(configuration_);
    const auto missing = missingFor(d);
    const bool shouldRun = enabled && missing.empty();

    if (auto it = runtimes_.find(d.id); it != runtimes_.end()) {
      if (shouldRun) continue;
      auto runtime = std::move(it->second);
      runtime->stop();
      runtimes_.erase(it);
      Log::features().info("feature {}: STOPPED", name);
      continue;
    }

    if (shouldRun) {
      // A fresh runtime every time: a stopped one is never reused.
      auto runtime = d.makeRuntime(configuration_);
      if (runtime && runtime->start()) {
        runtimes_.emplace(d.id, std::move(runtime));
        Log::features().info("feature {}: STARTED", name);
      } else {
        // A runtime whose start failed is still stopped, then dropped without an entry, so the
        // next reconciliation tries again with a new one.
        if (runtime) runtime->stop();
        Log::features().error("feature {}: start FAILED (runtime/tap unavailable)", name);
      }
    } else if (enabled) {
      Log::features().info("feature {}: GATED \u2014 missing permission(s): {}", name, joined(missing));
    }
  }
}

// All runtimes are told to stop before the first wait, so they can wind down side by side. They
// share one deadline: three slow features get 5 seconds together, not 5 each. One that is still
// busy is logged and its reference released all the same.
void FeatureHost::shutdown() {
  for (const auto& [id, runtime] : runtimes_) runtime->stop();
  const auto deadline = std::chrono::steady_clock::now() + shutdownGrace;
  for (const auto& [id, runtime] : runtimes_) {
    if (!runtime->waitUntilStopped(deadline)) Log::features().warn("feature {}: still busy at shutdown", toString(id));
  }
  runtimes_.clear();
}

}  // namespace orvane
