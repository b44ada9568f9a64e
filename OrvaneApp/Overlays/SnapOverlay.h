#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "OrvaneKit/Geometry/GestureStart.h"
#include "OrvaneKit/Geometry/SnapZone.h"

class QWidget;

namespace orvane {

class SnapOverlayWindow;

// The preview of a pending snap: a rounded, coloured rectangle exactly over
// the zone's frame with the zone's name in its middle. It never takes clicks
// (its input region is empty, so clicks reach the window below) or focus, and
// it is an override-redirect window, so the window manager leaves it alone and
// it shows on every desktop. With a compositing manager the fill is
// translucent; without one X11 cannot blend, so only the border and the label
// are drawn and the window being snapped stays visible inside.
//
// Created once by the application shell; every call on the main thread (a
// QApplication must exist).
class SnapOverlay {
 public:
  SnapOverlay();
  ~SnapOverlay();
  SnapOverlay(const SnapOverlay&) = delete;
  SnapOverlay& operator=(const SnapOverlay&) = delete;

  // Shows the zone's preview at its frame (top-left global points), or moves,
  // recolours and relabels the one already shown.
  void show(const ZonePreview& preview);
  // Hides the overlay; nothing happens when it is hidden already.
  void hide();

  bool isVisible() const;
  // The label and colour of the zone shown last (empty before the first show).
  QString labelText() const;
  QColor color() const;
  // The top-level widget, for tests that look at the X window.
  QWidget* widget() const;

  // A sink for the window engine's pending-zone callback: callable from any
  // thread; it moves to the main thread and there shows the preview, or hides
  // the overlay for nothing. Calls arriving after the overlay is gone do nothing.
  std::function<void(const std::optional<ZonePreview>&)> pendingZoneHandler();

  // The text and colour each zone is previewed with.
  struct ZoneStyle {
    QString text;
    QColor color;
  };
  static ZoneStyle style(SnapZone zone);

 private:
  std::unique_ptr<SnapOverlayWindow> window_;
};

}  // namespace orvane
