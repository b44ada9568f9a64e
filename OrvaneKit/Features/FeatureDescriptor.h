#pragma once

#include <functional>
#include <memory>
#include <set>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Features/FeatureRuntime.h"

namespace orvane {

// What an optional feature module hands to the application: which feature it
// is, what it needs, whether a configuration switches it on, and how to build
// a runtime. Only speech, search and agent have one.
struct FeatureDescriptor {
  FeatureID id;
  // Permissions that must all be granted before the feature may run.
  std::set<Permission> requiredPermissions;
  // Whether the configuration switches the feature on. Any thread.
  std::function<bool(const Configuration&)> isEnabled;
  // A new, not yet started runtime for the configuration. Main thread.
  std::function<std::shared_ptr<FeatureRuntime>(const Configuration&)> makeRuntime;
};

}  // namespace orvane
