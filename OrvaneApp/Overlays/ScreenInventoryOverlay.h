#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OrvaneApp/ScreenInventoryPresenting.h"

class QPainter;
class QTimer;
class QWidget;

namespace orvane {

class ScreenInventoryOverlayWindow;

// The numbered boxes of a screen inventory, drawn on the screen itself for a
// few seconds: a coloured rounded outline around every item with a badge of
// its number and label, and a header with the profile name and item count.
//
// One window over the snapshot's displayBounds, made like the snap preview's:
// frameless and override-redirect (above normal windows, on every desktop, out
// of window cycling), never focused, and with an empty input region, so
// clicks reach the windows below. With a compositing manager the transparent
// parts blend; without one the window is cut to the outlines, badges and
// header, which would otherwise sit on a black sheet.
//
// Main thread; a QApplication must exist.
class ScreenInventoryOverlay final : public ScreenInventoryOverlayPresenting {
 public:
  // The shortest time the marks stay up.
  static constexpr double minimumSeconds = 0.5;

  ScreenInventoryOverlay();
  ~ScreenInventoryOverlay() override;

  // Shows the snapshot's marks over its displayBounds and hides them after
  // `seconds` (at least minimumSeconds). Another show restarts the countdown.
  void show(const ScreenInventorySnapshot& snapshot, double seconds) override;
  // Cancels the countdown and hides at once; harmless while hidden.
  void hide() override;

  bool isVisible() const;
  // A window of ours the marks never cover, such as the inventory panel: its
  // frame is cut out of the overlay while both are shown, wherever it moves.
  // `window` is asked each time the marks are shown; it may answer null.
  void keepClearOf(std::function<QWidget*()> window);
  // The snapshot shown last; hide() keeps it.
  const std::optional<ScreenInventorySnapshot>& snapshot() const;
  // The top-level widget, for tests that look at the X window.
  QWidget* widget() const;

  // One item's mark in view coordinates (top-left of displayBounds at 0, 0).
  struct Mark {
    int number = 0;
    QRectF box;
    double lineWidth = 0;
    QColor color;
    QRectF badge;
    QString badgeText;
    QPointF textOrigin;  // top-left of the badge text
  };
  // The marks of the items, in number order; items whose box is 1 point or
  // less wide or high have none, and the others keep their colours.
  static std::vector<Mark> marks(const ScreenInventorySnapshot& snapshot, QSizeF viewSize);
  struct Header {
    QRectF background;
    QString text;
    QPointF textOrigin;
  };
  static Header header(const ScreenInventorySnapshot& snapshot);
  // Green, blue, orange, pink, teal, yellow: item 1 green, item 7 green again.
  static const std::array<QColor, 6>& colorCycle();
  // Draws every mark and then the header over them.
  static void paint(QPainter& painter, const ScreenInventorySnapshot& snapshot, QSizeF viewSize);

 private:
  std::unique_ptr<ScreenInventoryOverlayWindow> window_;
  std::unique_ptr<QTimer> hideTimer_;
  std::function<QWidget*()> keptClear_;
};

}  // namespace orvane
