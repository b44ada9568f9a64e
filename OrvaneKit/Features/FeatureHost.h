#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Accessibility/PermissionStatus.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Features/FeatureRuntime.h"

namespace orvane {

// Why a feature is or is not running:
//   gated          enabled, but the permissions in `missing` are not granted
//   running        a runtime of the feature is running
//   disabled       not registered, or the configuration switches it off
//   failedToStart  enabled and permitted, yet not running (its last start
//                  failed, or no reconciliation has run yet)
struct FeatureRunState {
  enum class Kind { gated, running, disabled, failedToStart };

  Kind kind = Kind::disabled;
  std::set<Permission> missing;  // only for gated

  static FeatureRunState gated(std::set<Permission> missing) { return {Kind::gated, std::move(missing)}; }
  static FeatureRunState running() { return {Kind::running, {}}; }
  static FeatureRunState disabled() { return {Kind::disabled, {}}; }
  static FeatureRunState failedToStart() { return {Kind::failedToStart, {}}; }

  bool operator==(const FeatureRunState& other) const {
    return kind == other.kind && (kind != Kind::gated || missing == other.missing);
  }
};

// Runs exactly the optional features that the configuration switches on and
// whose permissions are all granted. Lives on the main thread; every call,
// including those into the runtimes, runs there synchronously.
class FeatureHost {
public:
  // Stores the three values; starts nothing until the first reconciliation.
  // A descriptor whose id repeats an earlier one is ignored: every lookup uses
  // the first descriptor of an id.
  FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration,
              PermissionStatus permissions);
  FeatureHost(const FeatureHost&) = delete;
  FeatureHost& operator=(const FeatureHost&) = delete;

  std::set<FeatureID> registeredFeatures() const;
  bool isRunning(FeatureID id) const;
  // The running runtime, or none. Callers use it as WindowSearchControlling or
  // AgentControlling through a dynamic cast.
  std::shared_ptr<FeatureRuntime> runtime(FeatureID id) const;
  FeatureRunState runState(FeatureID id) const;
  // One entry per registered feature.
  std::map<FeatureID, FeatureRunState> runStates() const;
  // The required permissions not granted now; empty for an unregistered id.
  std::set<Permission> missingPermissions(FeatureID id) const;

  // Hands the configuration to every running runtime first, then reconciles.
  void apply(const Configuration& configuration);
  // Stores the status and reconciles, whether or not it changed.
  void permissionsChanged(const PermissionStatus& status);
  // Stops what may no longer run and starts what now may, in descriptor order.
  void reconcile();
  // Stops every running runtime and waits, a few seconds at most, for what
  // they left running in the background. Descriptors, configuration and status
  // stay.
  void shutdown();

private:
  const FeatureDescriptor* descriptor(FeatureID id) const;
  std::set<Permission> missingFor(const FeatureDescriptor& descriptor) const;

  std::vector<FeatureDescriptor> descriptors_;
  Configuration configuration_;
  PermissionStatus status_;
  std::map<FeatureID, std::shared_ptr<FeatureRuntime>> runtimes_;
};

}  // namespace orvane
