/*
 * Builds the descriptor through which the app creates the window-search feature. The descriptor
 * carries the permissions, the enabled check and a factory; the factory makes a runtime from the
 * configuration it is given, then connects it to the app's callbacks.
 */
#include "OrvaneSearchFeature/SearchFeature.h"

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"

namespace orvane {

FeatureDescriptor SearchFeature::descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                            RuntimeMaker makeRuntime) {
  // A caller's own maker takes precedence; the default captures only the desktop part of the
  // context.
  if (!makeRuntime) {
    makeRuntime = [desktop = context.desktop](const WindowSearchConfiguration& section,
                                              const InferenceTransportFactory& transportFactory) {
      return WindowSearchAssembly::makeRuntime(section, transportFactory, desktop);
    };
  }
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::windowSearch;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::windowSearch);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.windowSearch.enabled; };
  // Captured by value, since the factory may run after this call's references have ended.
  descriptor.makeRuntime = [context, mainThread, makeRuntime](const Configuration& configuration) {
    auto runtime = makeRuntime(configuration.windowSearch, context.transportFactory);
    // Each status becomes its own job on the main thread; the caller never waits.
    runtime->onModelStatusChanged = [context, mainThread](ModelStatus status) {
      // Without a main-thread executor the status is dropped, not delivered on the calling thread.
      if (!mainThread) return;
      mainThread->post([context, status] {
        if (context.statusSink && context.statusSink->forward) {
          context.statusSink->forward(FeatureID::windowSearch, status);
        }
      });
    };
    // The callbacks are set before the runtime is handed out, because they must be in place before
    // start().
    runtime->onEvent = context.onSearchEvent;
    runtime->chooseHit = context.chooseHit;
    runtime->reacquire = context.reacquire;
    runtime->onTextSearchHotkey = context.onTextHotkey;
    runtime->onVoiceTrigger = context.onVoiceTrigger;
    runtime->ownWindows = context.ownWindows;
    return std::static_pointer_cast<FeatureRuntime>(runtime);
  };
  return descriptor;
}

}  // namespace orvane
