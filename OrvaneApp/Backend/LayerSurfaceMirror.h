#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include "OrvaneKit/Geometry/Rect.h"

class QWidget;

namespace orvane {

class WaylandLayerSurface;

// Shows an overlay widget of ours on a layer-shell surface of its own instead
// of a window, for a Wayland compositor (sway) that lets no client place its
// own windows above the others. The widget is never mapped (it is marked as
// not shown on screen before its first show): whenever it is shown, moved,
// resized or repainted, it is drawn off screen, as it would paint in its
// window, and the picture goes to the surface at the widget's geometry. It
// takes no click unless told otherwise (setInputPassesThrough); clicks it
// takes come back to the widget under the pointer as mouse events. Main thread.
class LayerSurfaceMirror final : public QObject {
 public:
  // Attaches to `window`, a top-level widget not shown yet; the mirror is its child.
  explicit LayerSurfaceMirror(QWidget& window);
  ~LayerSurfaceMirror() override;

  // The mirror of `window`, if it has one.
  static LayerSurfaceMirror* of(const QWidget& window);

  // Whether the clicks over the widget go to the windows below it (the default).
  void setInputPassesThrough(bool passesThrough);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void schedule();
  void refresh();
  void deliverButton(QPoint global, bool pressed);
  // Where the surface takes the pointer: the widget's geometry unless clicks pass through.
  std::vector<Rect> inputRegion() const;

  QPointer<QWidget> window_;
  QTimer refresh_;
  bool passesThrough_ = true;
  std::unique_ptr<WaylandLayerSurface> surface_;
  bool surfaceFailed_ = false;
  QPointer<QWidget> pressed_;  // the widget a press went to, for its release
};

}  // namespace orvane
