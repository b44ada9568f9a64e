/*
 * Reads the focused element's text in one job on the AT-SPI worker. The read method goes from the
 * active window to its process id, then to the applications with that id, and takes the first
 * focused element found there. The withheld and password checks both come before the text is
 * requested, and that order must stay.
 */
#include "OrvanePlatform/ATSPI/AtspiFocus.h"

#include "OrvanePlatform/ATSPI/AtspiSession.h"

namespace orvane {
namespace {

// The focused element of an application: under its active window first.
Accessible focusedIn(AtspiAccessible* app) {
  auto windows = childrenOf(app);
  // One budget covers both passes, so a large active window leaves fewer visits for the others.
  // Windows start at depth 1 because they are the application's children.
  int budget = AtspiFocus::maxVisitedElements;
  for (auto& window : windows) {
    if (!hasState(window.p, ATSPI_STATE_ACTIVE)) continue;
    if (auto found = findFocused(window.p, 1, AtspiFocus::maxSearchDepth, budget)) return found;
  }
  for (auto& window : windows) {
    if (hasState(window.p, ATSPI_STATE_ACTIVE)) continue;
    if (auto found = findFocused(window.p, 1, AtspiFocus::maxSearchDepth, budget)) return found;
  }
  return {};
}

std::optional<std::string> textOf(AtspiAccessible* element) {
  AtspiRef<AtspiText> text(atspi_accessible_get_text_iface(element));
  if (!text) return std::nullopt;
  AtspiErrorSink e;
  const gint count = atspi_text_get_character_count(text.p, &e);
  if (!e.failed() && count >= 0) {
    // The sink clears its old error whenever its address is taken, so each check concerns the
    // latest call only.
    auto whole = takeAtspiString(atspi_text_get_text(text.p, 0, count, &e));
    if (!e.failed() && whole) return whole;
  }
  // The value could not be read: the first selection's text instead.
  const gint selections = atspi_text_get_n_selections(text.p, &e);
  if (e.failed() || selections <= 0) return std::nullopt;
  AtspiRange* range = atspi_text_get_selection(text.p, 0, &e);
  if (e.failed() || range == nullptr) return std::nullopt;
  // The offsets are copied out because the range is freed before they are used.
  const gint start = range->start_offset, end = range->end_offset;
  g_free(range);
  auto selected = takeAtspiString(atspi_text_get_text(text.p, start, end, &e));
  if (e.failed()) return std::nullopt;
  return selected;
}

}  // namespace

AtspiFocus::AtspiFocus(std::string displayName, std::shared_ptr<AtspiWorker> worker)
    : displayName_(std::move(displayName)), worker_(worker ? std::move(worker) : AtspiWorker::shared()) {}

std::optional<std::string> AtspiFocus::focusedText(const Withheld& withheld) {
  std::optional<std::string> out;
  // The job writes to a local by reference, which works because run blocks until the job is over.
  worker_->run([&](AtspiSession& session) { out = read(session, withheld); });
  return out;
}

std::optional<std::string> AtspiFocus::read(AtspiSession& session, const Withheld& withheld) const {
  const auto active = session.activeWindow(displayName_);
  if (!active) return std::nullopt;
  // A withheld application is not asked anything, not even for its tree.
  if (withheld && active->appID && withheld(*active->appID)) return std::nullopt;
  if (!active->pid) return std::nullopt;
  for (auto& app : session.applications(*active->pid)) {
    Accessible element = focusedIn(app.p);
    if (!element) continue;
    // A role that cannot be read might be a password field's.
    const auto role = roleOf(element.p);
    if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    // The first application with a focused element decides the result, even when its text cannot
    // be read.
    return textOf(element.p);
  }
  return std::nullopt;
}

}  // namespace orvane
