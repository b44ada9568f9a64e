/*
 * Converts rectangles between native root pixels and Qt's coordinates by picking one screen and
 * scaling distances from its origin by its ratio. The overloads without a list fetch the current
 * screens and pass them on. Both directions pick the screen by the rectangle's centre, so one
 * straddling two screens gets a single ratio throughout.
 */
#include "OrvaneApp/Overlays/CoordinateSpace.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>
#include <vector>

namespace orvane {
namespace {

std::vector<CoordinateSpace::Screen> currentScreens() {
  std::vector<CoordinateSpace::Screen> screens;
  for (QScreen* screen : QGuiApplication::screens()) {
    screens.push_back({screen->geometry(), screen->devicePixelRatio()});
  }
  return screens;
}

// The screen's extent in native pixels.
QRectF nativeRect(const CoordinateSpace::Screen& s) {
  const QPointF origin = s.geometry.topLeft();
  return QRectF(origin, QSizeF(s.geometry.size()) * s.devicePixelRatio);
}

// The screen holding `point` (native pixels when `native`, else
// device-independent), else the one whose centre is nearest.
const CoordinateSpace::Screen* screenFor(QPointF point, std::span<const CoordinateSpace::Screen> screens, bool native) {
  const CoordinateSpace::Screen* nearest = nullptr;
  double best = std::numeric_limits<double>::infinity();
  // Squared distances rank the centres just as well, and a tie keeps the earlier screen. An empty
  // list returns null, which callers turn into ratio 1 and origin (0, 0).
  for (const auto& s : screens) {
    const QRectF area = native ? nativeRect(s) : QRectF(s.geometry);
    if (area.contains(point)) return &s;
    const QPointF d = area.center() - point;
    const double distance = d.x() * d.x() + d.y() * d.y();
    if (distance < best) {
      best = distance;
      nearest = &s;
    }
  }
  return nearest;
}

}  // namespace

QRect CoordinateSpace::toolkitFromTopLeft(const Rect& rect) { return toolkitFromTopLeft(rect, currentScreens()); }

Rect CoordinateSpace::topLeftFromToolkit(const QRect& rect) { return topLeftFromToolkit(rect, currentScreens()); }

QRect CoordinateSpace::toolkitFromTopLeft(const Rect& rect, std::span<const Screen> screens) {
  const Screen* screen = screenFor(QPointF(rect.midX(), rect.midY()), screens, true);
  const double ratio = screen ? screen->devicePixelRatio : 1;
  const QPointF origin = screen ? QPointF(screen->geometry.topLeft()) : QPointF();
  // With a screen at x 1920 and ratio 2, native x 2120 to 2520 becomes 1920 + 200 / 2 = 2020 to
  // 1920 + 600 / 2 = 2220.
  const QPointF topLeft = origin + (QPointF(rect.minX(), rect.minY()) - origin) / ratio;
  const QPointF bottomRight = origin + (QPointF(rect.maxX(), rect.maxY()) - origin) / ratio;
  // Rounds the edges, not the size, so rectangles sharing an edge on one screen still meet. With
  // origin 0 and ratio 2, x 1 to 4 gives 0.5 and 2, rounded to 1 and 2: width 1.
  const QPoint a(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
  const QPoint b(int(std::lround(bottomRight.x())), int(std::lround(bottomRight.y())));
  return QRect(a, QSize(b.x() - a.x(), b.y() - a.y()));
}

Rect CoordinateSpace::topLeftFromToolkit(const QRect& rect, std::span<const Screen> screens) {
  const Screen* screen = screenFor(QRectF(rect).center(), screens, false);
  const double ratio = screen ? screen->devicePixelRatio : 1;
  const QPointF origin = screen ? QPointF(screen->geometry.topLeft()) : QPointF();
  const QPointF topLeft = origin + (QPointF(rect.topLeft()) - origin) * ratio;
  // Scales width() and height(), since QRect::right() is one less than left plus width.
  return Rect(topLeft.x(), topLeft.y(), rect.width() * ratio, rect.height() * ratio);
}

}  // namespace orvane
