#pragma once

#include "OrvaneKit/Session/DesktopServices.h"

#include <functional>
#include <memory>
#include <string>

#include "OrvaneKit/Agent/TaskOrchestrator.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"
#include "OrvaneSearch/WindowSearchRuntime.h"

namespace orvane {

// Finds the windows a goal is about with a window search of its own: every
// call builds, starts, asks, stops and drops a search runtime, so nothing is
// kept between calls and calls may overlap.
class LiveWindowLocator final : public WindowLocating {
public:
  // A new, not started search runtime for a section.
  using RuntimeMaker = std::function<std::shared_ptr<WindowSearchRuntime>(const WindowSearchConfiguration&,
                                                                          const InferenceTransportFactory&)>;

  // `makeRuntime` empty: window search (WindowSearchAssembly) over `desktop`.
  LiveWindowLocator(WindowSearchConfiguration config, std::function<void(const WindowSearchEvent&)> onSearchEvent,
                    InferenceTransportFactory transportFactory, RuntimeMaker makeRuntime = {},
                    DesktopServices desktop = {});

  // At most `limit` windows, best first, each with the snippet "App — Title"
  // (the application alone for an untitled window). A goal of 8 or more
  // characters drops the windows whose own text contains it, so the window
  // where the goal is being typed is not offered. Never fails; blocks.
  std::vector<LocatedWindow> locate(const std::string& goal, std::int64_t limit) override;

  // The self-match rule alone: the goal lower-cased has at least 8 characters
  // and the entry's recognised text, a blank and its description, lower-cased,
  // contain it.
  static bool isSelfMatch(const std::string& goal, const WindowIndexEntry& entry);
  static std::string snippet(const WindowInfo& window);

private:
  WindowSearchConfiguration config_;
  std::function<void(const WindowSearchEvent&)> onSearchEvent_;
  InferenceTransportFactory transportFactory_;
  RuntimeMaker makeRuntime_;
};

}  // namespace orvane
