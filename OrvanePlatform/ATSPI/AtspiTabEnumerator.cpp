/*
 * Lists the page tabs of a desktop window and presses one on request, by walking the application's
 * accessible tree. Both calls run as one blocking job on the AT-SPI worker and look the window's
 * accessible up afresh, so no accessible is kept between them. The lookup narrows by process id,
 * title and extents, with the client rectangle coming from the given lookup or from X11
 * properties. Selecting matches titles again before it presses, because the strip may have changed
 * since it was listed.
 */
#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"

#include <X11/Xatom.h>

#include <cmath>
#include <optional>

#include "OrvaneKit/Support/Whitespace.h"
#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvanePlatform/ATSPI/AtspiSession.h"

namespace orvane {
namespace {

// An element without the component interface, a failed call and a null rectangle all give nothing,
// which windowElement treats as no match. The rectangle is libatspi's allocation, so it is copied
// out and freed here.
std::optional<Rect> extentsOf(AtspiAccessible* element) {
  AtspiRef<AtspiComponent> component(atspi_accessible_get_component_iface(element));
  if (!component) return std::nullopt;
  AtspiErrorSink e;
  AtspiRect* rect = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &e);
  if (e.failed() || rect == nullptr) return std::nullopt;
  const Rect out(rect->x, rect->y, rect->width, rect->height);
  g_free(rect);
  return out;
}

// All four numbers must agree, each on its own and with the limit included: at a tolerance of 2, a
// left edge of 100 matches 102 but not 103.
bool near(const Rect& a, const Rect& b, double tolerance) {
  return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
         std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

// The first page-tab list at or below `element`, depth first.
Accessible findTabList(AtspiAccessible* element, int depth) {
  // The role is tested before the depth, so a list one level below the last searched parent is
  // still found: with a limit of 5, children of an element at depth 5 are visited at depth 6. The
  // result takes its own reference because the vector of children that holds this one is gone once
  // the caller's loop returns.
  if (roleOf(element) == ATSPI_ROLE_PAGE_TAB_LIST) return Accessible::retained(element);
  if (depth > AtspiTabEnumerator::maxSearchDepth) return {};
  for (auto& child : childrenOf(element)) {
    if (auto found = findTabList(child.p, depth + 1)) return found;
  }
  return {};
}

// The page tabs of a list, in order; other children are no positions.
std::vector<Accessible> tabButtons(AtspiAccessible* list) {
  std::vector<Accessible> out;
  for (auto& child : childrenOf(list)) {
    if (roleOf(child.p) == ATSPI_ROLE_PAGE_TAB) out.push_back(std::move(child));
  }
  return out;
}

std::string tabTitle(AtspiAccessible* tab) {
  AtspiErrorSink e;
  auto name = takeAtspiString(atspi_accessible_get_name(tab, &e));
  // An empty name counts as missing, so a tab labelled through its description still gets a title.
  // When neither gives text the title is empty, and the tab stays in the list so that later tabs
  // keep their positions.
  if (!e.failed() && name && !name->empty()) return *name;
  auto description = takeAtspiString(atspi_accessible_get_description(tab, &e));
  if (!e.failed() && description) return *description;
  return name.value_or("");
}

// The tab's own action (click, press or activate), else the list's selection.
bool press(AtspiAccessible* tab, AtspiAccessible* list, int index) {
  if (AtspiRef<AtspiAction> action(atspi_accessible_get_action_iface(tab)); action) {
    AtspiErrorSink e;
    const gint count = atspi_action_get_n_actions(action.p, &e);
    // An action that answers false without an error lets the loop try the next one. An error ends
    // the loop, and the list's selection below is tried instead.
    for (gint i = 0; !e.failed() && i < count; ++i) {
      auto name = takeAtspiString(atspi_action_get_action_name(action.p, i, &e));
      if (e.failed() || !name) continue;
      const std::string lower = asciiLowercased(*name);  // Qt names it "Press"
      if (lower == "click" || lower == "press" || lower == "activate") {
        const gboolean done = atspi_action_do_action(action.p, i, &e);
        if (!e.failed() && done) return true;
      }
    }
  }
  if (AtspiRef<AtspiSelection> selection(atspi_accessible_get_selection_iface(list)); selection) {
    AtspiErrorSink e;
    const gboolean done = atspi_selection_select_child(selection.p, index, &e);
    return !e.failed() && done;
  }
  return false;
}

// Reads tab strips inside jobs of the AT-SPI worker.
struct TabReader {
  // The reader holds references only, so it is built and used inside one worker job and must not
  // outlive it.
  AtspiSession& session;
  const std::string& displayName;
  const AtspiTabEnumerator::ClientAreaLookup& clientArea;
  AtspiTabEnumerator::ExtentsOrigin origin;

  // The client rectangle: the compositor's word where it gives one, else the
  // outer frame less the window manager's frame extents.
  std::optional<Rect> clientRect(const WindowInfo& window) {
    // A given lookup has the last word: when it answers nothing, the X11 property is not tried in
    // its place.
    if (clientArea) return clientArea(window);
    Display* display = session.display(displayName);
    if (!display) return std::nullopt;
    const Atom extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    auto extents = readLongProperty(display, window.windowID, extentsAtom, XA_CARDINAL);
    if (!extents || extents->size() < 4) return std::nullopt;
    // The property lists left, right, top, bottom. A frame at (100,100) of 800×600 with extents 1,
    // 1, 30, 1 gives a client area at (101,130) of 798×569.
    const double left = (*extents)[0], right = (*extents)[1], top = (*extents)[2], bottom = (*extents)[3];
    return Rect(window.frame.origin.x + left, window.frame.origin.y + top, window.frame.size.width - left - right,
                window.frame.size.height - top - bottom);
  }

  // The accessible of the window: its application by process id, then a
  // frame, window or dialog child with the same title and extents.
  Accessible windowElement(const WindowInfo& window) {
    // Applications are looked up by process id, so a window without one cannot be matched.
    if (window.pid <= 0) return {};
    const std::optional<Rect> client = clientRect(window);
    for (auto& app : session.applications(window.pid)) {
      for (auto& child : childrenOf(app.p)) {
        const auto role = roleOf(child.p);
        if (role != ATSPI_ROLE_FRAME && role != ATSPI_ROLE_WINDOW && role != ATSPI_ROLE_DIALOG) continue;
        // A window without a title is matched by extents alone. With a title, a name that cannot
        // be read is an empty optional, differs from the title and rules the child out.
        if (window.title && !window.title->empty()) {
          AtspiErrorSink nameError;
          if (takeAtspiString(atspi_accessible_get_name(child.p, &nameError)) != window.title) continue;
        }
        const auto reported = extentsOf(child.p);
        const auto extents =
            reported ? AtspiTabEnumerator::globalExtents(*reported, client, origin) : std::optional<Rect>();
        if (!extents) continue;
        // Either rectangle will do, because applications differ in whether they report the client
        // area or the outer frame. A missing client area still leaves the frame test for extents
        // measured from the screen.
        if ((client && near(*extents, *client, AtspiTabEnumerator::frameTolerance)) ||
            near(*extents, window.frame, AtspiTabEnumerator::frameTolerance)) {
          // The child is a reference into the vector, so it needs the explicit move to hand its
          // ownership out.
          return std::move(child);
        }
      }
    }
    return {};
  }

  std::vector<TabInfo> read(const WindowInfo& window) {
    Accessible element = windowElement(window);
    if (!element) return {};
    Accessible list = findTabList(element.p, 0);
    if (!list) return {};
    const auto buttons = tabButtons(list.p);
    std::vector<TabInfo> out;
    bool anySelected = false;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const bool selected = hasState(buttons[i].p, ATSPI_STATE_SELECTED);
      anySelected = anySelected || selected;
      out.push_back(TabInfo{window.windowID, static_cast<int>(i), tabTitle(buttons[i].p), selected});
    }
    // Qt marks the current tab focused, never selected; without any selected
    // tab the focused one is the current one.
    if (!anySelected) {
      // Every flag is rewritten from the focused state, so with no focused tab either, none is
      // marked as selected.
      for (std::size_t i = 0; i < buttons.size(); ++i) out[i].isSelected = hasState(buttons[i].p, ATSPI_STATE_FOCUSED);
    }
    return out;
  }
};

}  // namespace

AtspiTabEnumerator::AtspiTabEnumerator(std::shared_ptr<WindowFocusing> focuser, std::string displayName,
                                       std::shared_ptr<AtspiWorker> worker)
    : focuser_(std::move(focuser)),
      displayName_(std::move(displayName)),
      worker_(worker ? std::move(worker) : AtspiWorker::shared()) {}

// The display name stays empty here; it matters only when the lookup is empty too and the frame
// extents are read from X11. A null worker means the shared one.
AtspiTabEnumerator::AtspiTabEnumerator(std::shared_ptr<WindowFocusing> focuser, ClientAreaLookup clientArea,
                                       ExtentsOrigin origin, std::shared_ptr<AtspiWorker> worker)
    : focuser_(std::move(focuser)),
      clientArea_(std::move(clientArea)),
      origin_(origin),
      worker_(worker ? std::move(worker) : AtspiWorker::shared()) {}

std::optional<Rect> AtspiTabEnumerator::globalExtents(Rect reported, const std::optional<Rect>& clientArea,
                                                      ExtentsOrigin origin) {
  if (origin == ExtentsOrigin::screen) return reported;
  if (!clientArea) return std::nullopt;
  // Only the origin moves: extents (0,0) 800×600 in a client area at (50,80) become (50,80)
  // 800×600.
  return Rect(reported.origin.x + clientArea->origin.x, reported.origin.y + clientArea->origin.y,
              reported.size.width, reported.size.height);
}

std::vector<TabInfo> AtspiTabEnumerator::tabs(const WindowInfo& window, std::stop_token) {
  std::vector<TabInfo> out;
  worker_->run([&](AtspiSession& session) { out = TabReader{session, displayName_, clientArea_, origin_}.read(window); });
  return out;
}

bool AtspiTabEnumerator::selectTab(const TabInfo& wanted, const WindowInfo& window) {
  bool pressed = false;
  worker_->run([&](AtspiSession& session) {
    Accessible element = TabReader{session, displayName_, clientArea_, origin_}.windowElement(window);
    // Without a matching accessible the window is not raised either, and the result stays false.
    if (!element) return;
    // The window comes forward first, so a failed selection still shows it.
    if (focuser_) focuser_->raise(window);
    Accessible list = findTabList(element.p, 0);
    if (!list) return;
    auto buttons = tabButtons(list.p);
    // The stored tab list may be old: press the stored position only while it
    // still shows the stored title, else the first tab with that title.
    const std::string title = SearchRanker::fold(wanted.title);
    std::optional<std::size_t> target;
    // Trying the stored position first tells tabs with equal titles apart. If "Mail" was stored at
    // 2 and an earlier tab has closed, position 2 no longer shows it and the scan finds it at 1.
    if (wanted.index >= 0 && static_cast<std::size_t>(wanted.index) < buttons.size() &&
        SearchRanker::fold(tabTitle(buttons[wanted.index].p)) == title) {
      target = static_cast<std::size_t>(wanted.index);
    } else {
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (SearchRanker::fold(tabTitle(buttons[i].p)) == title) {
          target = i;
          break;
        }
      }
    }
    if (target) pressed = press(buttons[*target].p, list.p, static_cast<int>(*target));
  });
  return pressed;
}

}  // namespace orvane
