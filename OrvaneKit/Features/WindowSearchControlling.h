#pragma once

#include <stop_token>
#include <string>

#include "OrvaneKit/Features/FeatureRuntime.h"
#include "OrvaneKit/WindowSearch/WindowSearchInput.h"

namespace orvane {

// What the shell may ask of the running window-search feature.
class WindowSearchControlling : public FeatureRuntime {
public:
  // Runs one search for the query and acts on the result: raises the best
  // window at once or lets the user pick. True when a window was raised.
  // Blocks; the caller runs it off the main thread and may cancel it through
  // `stop` (or cancelInFlight()).
  virtual bool searchAndAct(const std::string& query, WindowSearchInput input, std::stop_token stop) = 0;

  // Prepares for a search expected shortly (starts or joins an index refresh).
  // Never blocks.
  virtual void warm() = 0;

  // Cancels a search that is under way. Any thread; never blocks.
  virtual void cancelInFlight() = 0;
};

}  // namespace orvane
