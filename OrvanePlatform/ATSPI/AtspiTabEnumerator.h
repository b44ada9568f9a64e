#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/WindowSearch/TabEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvanePlatform/ATSPI/AtspiWorker.h"

namespace orvane {

// Reads and selects the tabs of a window through AT-SPI. A tab strip is found
// structurally: the first page-tab list in a depth-first search below the
// window's accessible, whose page-tab children are the tabs. The window's
// accessible is found by process id, then by exact title and by extents
// within 2 px of the client area (outer frame less _NET_FRAME_EXTENTS) or of
// the outer frame. Applications expose their tree only when the desktop's
// toolkit accessibility is switched on.
//
// On Wayland a client knows no global position, so the extents it reports
// are measured from its own client area: there the window's client area comes
// from the compositor (a lookup given at construction) and its origin is
// added to the extents before they are compared.
//
// The calls run on the process's AT-SPI worker, with its short call timeout
// so an application that stops answering cannot hold a search. No accessibility
// bus, or an application exposing nothing: no tabs, and no selection.
class AtspiTabEnumerator final : public TabEnumerating {
public:
  // The children of an accessible are searched while its depth is at most this.
  static constexpr int maxSearchDepth = 5;
  static constexpr double frameTolerance = 2;

  // `focuser` brings the window forward when a tab is selected. `displayName`
  // empty: $DISPLAY, for the frame extents.
  explicit AtspiTabEnumerator(std::shared_ptr<WindowFocusing> focuser, std::string displayName = {},
                              std::shared_ptr<AtspiWorker> worker = {});

  // Where the extents an application reports are measured from:
  //   screen  the desktop's top-left corner (X11)
  //   window  the window's own client area (Wayland)
  enum class ExtentsOrigin { screen, window };
  // A window's client area in global points; nothing when the desktop cannot tell.
  using ClientAreaLookup = std::function<std::optional<Rect>(const WindowInfo&)>;
  // The enumerator for a desktop whose client areas come from `clientArea`
  // and whose extents are measured from `origin`.
  AtspiTabEnumerator(std::shared_ptr<WindowFocusing> focuser, ClientAreaLookup clientArea, ExtentsOrigin origin,
                     std::shared_ptr<AtspiWorker> worker = {});

  // Reported extents in global points: as they are from the screen's
  // origin; from the window's, offset by the client area's origin (nothing
  // without a client area, which they cannot then be placed against).
  static std::optional<Rect> globalExtents(Rect reported, const std::optional<Rect>& clientArea,
                                           ExtentsOrigin origin);

  // The tabs in strip order; [] without a strip. Blocks on the worker.
  std::vector<TabInfo> tabs(const WindowInfo& window, std::stop_token stop = {}) override;
  // Raises the window, then presses the tab: the one at the stored index when
  // its title still equals the stored one (folded), else the first tab with
  // that title; false when neither is there. Blocks on the worker.
  bool selectTab(const TabInfo& tab, const WindowInfo& window) override;

private:
  std::shared_ptr<WindowFocusing> focuser_;
  std::string displayName_;
  ClientAreaLookup clientArea_;  // empty: the X11 frame extents
  ExtentsOrigin origin_ = ExtentsOrigin::screen;
  std::shared_ptr<AtspiWorker> worker_;
};

}  // namespace orvane
