#pragma once

#include <functional>
#include <memory>

#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Support/Executor.h"
#include "OrvaneSearch/WindowSearchRuntime.h"

namespace orvane {

// Presents window search to the feature host and wires the runtime to the
// shell's callbacks.
struct SearchFeature {
  SearchFeature() = delete;

  using RuntimeMaker = std::function<std::shared_ptr<WindowSearchRuntime>(const WindowSearchConfiguration&,
                                                                          const InferenceTransportFactory&)>;

  // The descriptor: id windowSearch, its permissions, enabled by the
  // section's flag. makeRuntime builds a runtime (by default through
  // WindowSearchAssembly) and sets all six callbacks before the host starts
  // it. Model statuses are posted to `mainThread` and reach the context's
  // status sink there; with no `forward` set they are dropped.
  static FeatureDescriptor descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                      RuntimeMaker makeRuntime = {});
};

}  // namespace orvane
