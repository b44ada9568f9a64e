/*
 * Inserts text at the caret or over the selection of the focused editable element, and reads the
 * few characters before that point. Both public methods run a job on the AT-SPI worker and wait
 * for it. Each job looks up the element afresh, so the two calls share no position and focus may
 * move between them.
 */
#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"

#include <algorithm>

#include "OrvanePlatform/ATSPI/AtspiSession.h"

namespace orvane {
namespace {

bool isEditable(AtspiAccessible* element) {
  AtspiRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
  return static_cast<bool>(editable);
}

// The focused editable element of the active window's application.
Accessible focusedEditable(AtspiSession& session, const std::string& displayName) {
  const auto active = session.activeWindow(displayName);
  if (!active || !active->pid) return {};
  for (auto& app : session.applications(*active->pid)) {
    // Each application gets a full budget of its own. The search starts at the application itself,
    // at depth 0, and passes over focused elements that isEditable refuses.
    int budget = AtspiFocusedTextSetter::maxVisitedElements;
    if (auto found = findFocused(app.p, 0, AtspiFocusedTextSetter::maxSearchDepth, budget, isEditable)) return found;
  }
  return {};
}

bool insert(AtspiSession& session, const std::string& displayName, const std::string& text) {
  Accessible element = focusedEditable(session, displayName);
  if (!element) return false;
  AtspiRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element.p));
  AtspiRef<AtspiText> textIface(atspi_accessible_get_text_iface(element.p));
  if (!editable || !textIface) return false;
  AtspiErrorSink e;
  // A value of -1 means no insertion point yet; it stays so when there is no usable selection, and
  // the caret is then asked for.
  gint position = -1;
  const gint selections = atspi_text_get_n_selections(textIface.p, &e);
  if (!e.failed() && selections > 0) {
    AtspiRange* range = atspi_text_get_selection(textIface.p, 0, &e);
    // An empty range, such as 5 to 5, is no selection: it is freed below and the caret is used.
    if (!e.failed() && range != nullptr && range->end_offset > range->start_offset) {
      const gint start = range->start_offset, end = range->end_offset;
      g_free(range);
      const gboolean deleted = atspi_editable_text_delete_text(editable.p, start, end, &e);
      if (e.failed() || !deleted) return false;
      // Deleting characters 5 to 9 closes the gap at 5, so the new text goes in at the old start.
      // The caret need not be asked for again.
      position = start;
    } else if (range != nullptr) {
      g_free(range);
    }
  }
  if (position < 0) {
    position = atspi_text_get_caret_offset(textIface.p, &e);
    if (e.failed() || position < 0) return false;
  }
  // The length counts characters, as screen readers send it: Qt takes that
  // many characters, padding a byte count with NULs.
  const auto length = static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  // For "né", three bytes in UTF-8, the length passed is 2.
  const gboolean inserted = atspi_editable_text_insert_text(editable.p, position, text.c_str(), length, &e);
  return !e.failed() && inserted;
}

// A few characters before the caret, or before the selection that the text
// will replace; none when the element does not show its text.
std::optional<std::string> textBefore(AtspiSession& session, const std::string& displayName) {
  Accessible element = focusedEditable(session, displayName);
  if (!element) return std::nullopt;
  AtspiRef<AtspiText> textIface(atspi_accessible_get_text_iface(element.p));
  if (!textIface) return std::nullopt;
  AtspiErrorSink e;
  gint position = atspi_text_get_caret_offset(textIface.p, &e);
  if (e.failed() || position < 0) return std::nullopt;
  if (atspi_text_get_n_selections(textIface.p, &e) > 0 && !e.failed()) {
    AtspiRange* range = atspi_text_get_selection(textIface.p, 0, &e);
    // Text before a selection ends at its start, which is where insert would put the replacement;
    // the caret may stand at either end.
    if (!e.failed() && range != nullptr && range->end_offset > range->start_offset) position = range->start_offset;
    if (range != nullptr) g_free(range);
  }
  // At the very start the answer is an empty string, which callers can tell from nothing, the
  // answer for unreadable text.
  if (position == 0) return std::string();
  // With the position at 10 this reads characters 6 to 10; at 2 the lower bound is held at 0,
  // giving 0 to 2.
  gchar* text = atspi_text_get_text(textIface.p, std::max(0, position - 4), position, &e);
  if (e.failed() || text == nullptr) {
    if (text) g_free(text);
    return std::nullopt;
  }
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

AtspiFocusedTextSetter::AtspiFocusedTextSetter(std::string displayName, std::shared_ptr<AtspiWorker> worker)
    : displayName_(std::move(displayName)), worker_(worker ? std::move(worker) : AtspiWorker::shared()) {}

bool AtspiFocusedTextSetter::setFocusedSelectedText(const std::string& text) {
  // With a length given, g_utf8_validate also refuses embedded NULs, so the later c_str() calls
  // cover the whole text.
  if (text.empty() || !g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return false;
  bool done = false;
  worker_->run([&](AtspiSession& session) { done = insert(session, displayName_, text); });
  return done;
}

std::optional<std::string> AtspiFocusedTextSetter::textBeforeCaret() {
  std::optional<std::string> before;
  worker_->run([&](AtspiSession& session) { before = textBefore(session, displayName_); });
  return before;
}

}  // namespace orvane
