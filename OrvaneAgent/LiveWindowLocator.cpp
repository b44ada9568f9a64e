/*
 * Answers a goal by running one complete window search for it: a runtime is made from a
 * switched-on copy of the configuration, started, asked once and stopped, and its hits are then
 * filtered and cut to the limit. The constructor settles which runtime maker is used, so locate
 * follows the same path for a given maker and for the default one. Hits stay in the order the
 * runtime returned them; nothing here sorts.
 */
#include "OrvaneAgent/LiveWindowLocator.h"

#include "OrvaneKit/Support/UnicodeText.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"

namespace orvane {

namespace {

// Shorter goals ("mail") would drop every window that merely mentions them.
constexpr std::size_t selfMatchMinimumCharacters = 8;

}  // namespace

LiveWindowLocator::LiveWindowLocator(WindowSearchConfiguration config,
                                     std::function<void(const WindowSearchEvent&)> onSearchEvent,
                                     InferenceTransportFactory transportFactory, RuntimeMaker makeRuntime,
                                     DesktopServices desktop)
    : config_(std::move(config)),
      onSearchEvent_(std::move(onSearchEvent)),
      transportFactory_(std::move(transportFactory)),
      makeRuntime_(std::move(makeRuntime)) {
  // Only the default maker needs the desktop services, so it takes them over; with a maker passed
  // in, `desktop` goes unused.
  if (!makeRuntime_) {
    makeRuntime_ = [desktop = std::move(desktop)](const WindowSearchConfiguration& section,
                                                  const InferenceTransportFactory& transportFactory) {
      return WindowSearchAssembly::makeRuntime(section, transportFactory, desktop);
    };
  }
}

bool LiveWindowLocator::isSelfMatch(const std::string& goal, const WindowIndexEntry& entry) {
  const auto query = unicode::lowercased(goal);
  // Counted in graphemes, not bytes: "mail" (4) never matches, while "send mail" (9) goes on to
  // the text test.
  if (unicode::graphemeCount(query) < selfMatchMinimumCharacters) return false;
  const auto text = unicode::lowercased(entry.ocrText + " " + entry.description.value_or(""));
  return text.find(query) != std::string::npos;
}

std::string LiveWindowLocator::snippet(const WindowInfo& window) {
  if (window.title && !window.title->empty()) return window.appName + " \u2014 " + *window.title;
  return window.appName;
}

std::vector<LocatedWindow> LiveWindowLocator::locate(const std::string& goal, std::int64_t limit) {
  if (limit <= 0) return {};
  auto config = config_;
  // Lets the locator search even when the configuration has window search switched off.
  config.enabled = true;
  config = config.validated();
  auto runtime = makeRuntime_(config, transportFactory_);
  if (!runtime) return {};
  // Attached before start, so events raised while starting are not missed.
  if (onSearchEvent_) runtime->onEvent = onSearchEvent_;
  runtime->start();
  const auto hits = runtime->search(goal);
  runtime->stop();
  runtime->waitUntilIdle();

  std::vector<LocatedWindow> located;
  for (const auto& hit : hits) {
    // Counts kept windows only: with limit 2 and the hits A, self-match, B, the result is A and B.
    if (static_cast<std::int64_t>(located.size()) >= limit) break;
    if (isSelfMatch(goal, hit.entry)) continue;
    located.push_back({hit.entry.ref, hit.score, snippet(hit.entry.ref)});
  }
  return located;
}

}  // namespace orvane
