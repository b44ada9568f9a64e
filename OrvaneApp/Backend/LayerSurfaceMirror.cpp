/*
 * Paints an unmapped widget into an image and passes it to a Wayland layer surface. The event
 * filter turns show, move, resize and repaint events into a zero-interval timer, whose timeout
 * renders the widget and sends pixels, geometry and input region together; the first such picture
 * also creates the surface. Clicks travel the other way, from the surface's callback through a
 * queued call to the child widget under the pointer. Hiding the widget cancels a pending picture
 * and hides the surface.
 */
#include "OrvaneApp/Backend/LayerSurfaceMirror.h"

#include <linux/input-event-codes.h>

#include <cmath>
#include <cstring>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Wayland/WaylandLayerSurface.h"

namespace orvane {
namespace {

constexpr const char* mirrorProperty = "orvaneLayerSurfaceMirror";

Rect toRect(const QRect& rect) {
  return Rect(double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height()));
}

}  // namespace

LayerSurfaceMirror::LayerSurfaceMirror(QWidget& window) : QObject(&window), window_(&window) {
  // Drawn here, never mapped: Qt keeps painting it and reporting its geometry.
  window.setAttribute(Qt::WA_DontShowOnScreen);
  // Stored as a plain QObject pointer, the type `of` reads back before casting.
  window.setProperty(mirrorProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  window.installEventFilter(this);
  // Every change of one event-loop turn makes one picture.
  refresh_.setSingleShot(true);
  refresh_.setInterval(0);
  QObject::connect(&refresh_, &QTimer::timeout, this, [this] { refresh(); });
}

// Defined here because the unique_ptr member needs the complete WaylandLayerSurface, which the
// header only declares.
LayerSurfaceMirror::~LayerSurfaceMirror() = default;

LayerSurfaceMirror* LayerSurfaceMirror::of(const QWidget& window) {
  return dynamic_cast<LayerSurfaceMirror*>(window.property(mirrorProperty).value<QObject*>());
}

// Before the surface exists only the flag changes; the first refresh then applies it.
void LayerSurfaceMirror::setInputPassesThrough(bool passesThrough) {
  if (passesThrough_ == passesThrough) return;
  passesThrough_ = passesThrough;
  // At once, not with the next picture: a click meanwhile goes where it is told.
  if (surface_ && window_ && window_->isVisible()) surface_->setInputRegion(inputRegion());
}

std::vector<Rect> LayerSurfaceMirror::inputRegion() const {
  if (passesThrough_ || !window_) return {};
  return {toRect(window_->geometry())};
}

bool LayerSurfaceMirror::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    // A repaint of the widget or of any child reaches the top level as this.
    case QEvent::UpdateRequest: schedule(); break;
    case QEvent::Hide:
      refresh_.stop();
      if (surface_) surface_->hide();
      break;
    default: break;
  }
  // The event is only observed, so the widget still handles it as usual.
  return false;
}

void LayerSurfaceMirror::schedule() {
  if (window_ && window_->isVisible() && !refresh_.isActive()) refresh_.start();
}

void LayerSurfaceMirror::refresh() {
  if (!window_ || !window_->isVisible() || window_->width() <= 0 || window_->height() <= 0) return;
  if (!surface_ && !surfaceFailed_) {
    QPointer<LayerSurfaceMirror> self(this);
    auto started = WaylandLayerSurface::start(
        "orvane-overlay", [self](Point at, std::uint32_t button, bool pressed) {
          if (button != BTN_LEFT) return;
          // Floor keeps negative coordinates on the right pixel: -0.5 becomes -1, where a plain
          // cast would give 0.
          const QPoint global(int(std::floor(at.x)), int(std::floor(at.y)));
          // Queued on the application object, so delivery runs in its thread whichever thread
          // reports the click. The guarded pointer is tested there, since the mirror may be gone
          // by then.
          QMetaObject::invokeMethod(
              qApp, [self, global, pressed] {
                if (self) self->deliverButton(global, pressed);
              },
              Qt::QueuedConnection);
        });
    if (!started) {
      // Logged once; the overlay stays unseen rather than a window sway places anywhere.
      surfaceFailed_ = true;
      Log::app().warn("no layer-shell surface for an overlay ({})", started.error());
      return;
    }
    surface_ = std::move(*started);
  }
  if (!surface_) return;
  QScreen* screen = window_->screen();
  // A fractional ratio is rounded up to a whole scale: at 1.25 the scale is 2, and a 300x100
  // widget gets a 600x200 image.
  const int scale = std::max(1, int(std::ceil(screen ? screen->devicePixelRatio() : 1.0)));
  QImage image(window_->size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  // What the widget and its children paint, over nothing: a translucent
  // window's background stays transparent.
  window_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // A window cut to a shape shows nothing outside it.
  if (const QRegion shape = window_->mask(); !shape.isEmpty()) {
    QPainter painter(&image);
    // Painting transparent in the default mode would leave the pixels as they are; Clear erases
    // them.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setClipRegion(QRegion(window_->rect()) - shape);
    painter.fillRect(window_->rect(), Qt::transparent);
  }
  WaylandLayerSurface::Frame frame;
  frame.width = image.width();
  frame.height = image.height();
  frame.scale = scale;
  frame.pixels.resize(std::size_t(frame.width) * std::size_t(frame.height));
  // Rows are copied one at a time into a packed buffer, four bytes a pixel, so the image's own row
  // stride does not matter.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(frame.pixels.data() + std::size_t(y) * std::size_t(frame.width), image.constScanLine(y),
                std::size_t(frame.width) * 4);
  }
  const QRect geometry = window_->geometry();
  // The region is the widget's geometry, so a move or resize has to renew it along with the
  // picture.
  surface_->setInputRegion(inputRegion());
  surface_->show(toRect(geometry), std::move(frame));
}

void LayerSurfaceMirror::deliverButton(QPoint global, bool pressed) {
  if (!window_ || !window_->isVisible() || passesThrough_) return;
  const QPoint local = global - window_->geometry().topLeft();
  // A release goes to the widget that took the press, even if the pointer has left it. If that
  // widget was deleted meanwhile, or no child lies under a press, the top-level window gets the
  // event.
  QWidget* target = pressed ? window_->childAt(local) : pressed_.data();
  if (!target) target = window_;
  if (pressed) pressed_ = target;
  // With the window at (100, 50), a click at (110, 60) is local (10, 10), and a direct child at
  // (4, 4) sees it at (6, 6).
  const QPointF at = target->mapFrom(window_, QPointF(local));
  QMouseEvent event(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at, at, QPointF(global),
                    Qt::LeftButton, pressed ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
  if (!pressed) pressed_.clear();
}

}  // namespace orvane
