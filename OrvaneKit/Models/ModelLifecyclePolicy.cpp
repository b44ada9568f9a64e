#include "OrvaneKit/Models/ModelLifecyclePolicy.h"

namespace orvane {
namespace {

double secondsBetween(ModelLifecyclePolicy::Date from, ModelLifecyclePolicy::Date to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool ModelLifecyclePolicy::shouldUnload(bool loaded, std::optional<Date> lastUsed, Date now) const {
  if (!loaded || !lastUsed) return false;
  return secondsBetween(*lastUsed, now) >= idleUnloadAfter;
}

bool ModelLifecyclePolicy::isRecheckDue(std::optional<Date> lastChecked, Date now) const {
  if (!lastChecked) return true;
  return secondsBetween(*lastChecked, now) >= endpointRecheckEvery;
}

}  // namespace orvane
