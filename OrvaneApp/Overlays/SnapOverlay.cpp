/*
 * Shows a coloured, labelled rectangle over the frame of a pending snap zone. Each preview passes
 * through the window's present(), which looks up the zone's style, checks for blending, places the
 * window and then sets its shape. Painting and masking both follow the blending flag: a
 * translucent fill with no mask, or a border ring and label plate with the rest cut away. Calls
 * come either directly on the main thread or through the pending-zone handler, which queues them
 * there.
 */
#include "OrvaneApp/Overlays/SnapOverlay.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "OrvaneApp/Overlays/Compositor.h"
#include "OrvaneApp/Overlays/CoordinateSpace.h"
#include "OrvaneApp/Overlays/SystemColors.h"

namespace orvane {
namespace {

constexpr int kBorderWidth = 2;
constexpr int kCornerRadius = 10;
constexpr int kLabelPixelSize = 22;
constexpr double kFillAlpha = 0.22;
constexpr double kBorderAlpha = 0.95;

// The system colours of the zone families.
const QColor kBlue = SystemColors::blue();
const QColor kTeal = SystemColors::teal();
const QColor kGreen = SystemColors::green();
const QColor kPurple = SystemColors::purple();

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

}  // namespace

// The overlay's top-level window.
class SnapOverlayWindow final : public QWidget {
 public:
  SnapOverlayWindow() {
    makeClickThroughOverlay(*this);
    // Kept as a member because painting, the label plate and the mask must all measure the same
    // font.
    font_ = font();
    font_.setPixelSize(kLabelPixelSize);
    font_.setWeight(QFont::DemiBold);
  }

  void present(const ZonePreview& preview) {
    const SnapOverlay::ZoneStyle style = SnapOverlay::style(preview.zone);
    // Style and blending are set before setGeometry(), which on a visible window can run
    // resizeEvent() and so updateMask() at once. The explicit updateMask() is still needed: going
    // from the left half to the right half may keep the size, yet the plate must fit the new
    // label.
    style_ = style;
    blended_ = compositorRunning();
    setGeometry(CoordinateSpace::toolkitFromTopLeft(preview.frame));
    updateMask();
    update();
    if (!isVisible()) QWidget::show();
    raise();
  }

  const SnapOverlay::ZoneStyle& zoneStyle() const { return style_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // A pen is centred on its path, so the box is inset by half the border: a width of 2 on a path
    // 1 inside covers 0 to 2 from the edge, the band the mask keeps.
    const QRectF box = QRectF(rect()).adjusted(kBorderWidth / 2.0, kBorderWidth / 2.0, -kBorderWidth / 2.0,
                                               -kBorderWidth / 2.0);
    painter.setPen(QPen(withAlpha(style_.color, kBorderAlpha), kBorderWidth));
    painter.setBrush(blended_ ? QBrush(withAlpha(style_.color, kFillAlpha)) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);

    if (!blended_) {
      // Without blending the label sits on a plate of the border colour.
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(style_.color, kBorderAlpha));
      painter.drawRoundedRect(labelPlate(), kCornerRadius, kCornerRadius);
    }
    painter.setFont(font_);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, style_.text);
  }

  void resizeEvent(QResizeEvent*) override { updateMask(); }

 private:
  QRect labelPlate() const {
    const QFontMetrics metrics(font_);
    const QSize text = metrics.size(Qt::TextSingleLine, style_.text);
    // Adds 22 on the left and right and 11 above and below: text of 60 by 26 gets a plate of 104
    // by 48.
    QRect plate(QPoint(), text + QSize(2 * kLabelPixelSize, kLabelPixelSize));
    plate.moveCenter(rect().center());
    return plate;
  }

  // Without blending, the window is cut to its border ring and label plate so
  // the pixels inside show the windows below.
  void updateMask() {
    if (blended_) {
      // Needed when a compositor has appeared since an earlier show, whose ring-shaped mask would
      // still cut the fill away.
      clearMask();
      return;
    }
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    QPainterPath inner;
    // The inner radius is 10 - 2 = 8, so both curves share a centre and the ring stays equally
    // thick around the corners.
    inner.addRoundedRect(QRectF(rect()).adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth),
                         kCornerRadius - kBorderWidth, kCornerRadius - kBorderWidth);
    QRegion ring = QRegion(outer.toFillPolygon().toPolygon()).subtracted(QRegion(inner.toFillPolygon().toPolygon()));
    QPainterPath plate;
    plate.addRoundedRect(QRectF(labelPlate()), kCornerRadius, kCornerRadius);
    // The plate is added to the ring because painting outside the mask does not show, and the
    // label would vanish.
    setMask(ring.united(QRegion(plate.toFillPolygon().toPolygon())));
  }

  SnapOverlay::ZoneStyle style_;
  QFont font_;
  bool blended_ = false;
};

SnapOverlay::ZoneStyle SnapOverlay::style(SnapZone zone) {
  switch (zone) {
    case SnapZone::leftHalf: return {"Left", kBlue};
    case SnapZone::rightHalf: return {"Right", kBlue};
    case SnapZone::topHalf: return {"Top", kBlue};
    case SnapZone::bottomHalf: return {"Bottom", kBlue};
    case SnapZone::topLeft: return {"Top-Left Quarter", kTeal};
    case SnapZone::topRight: return {"Top-Right Quarter", kTeal};
    case SnapZone::bottomLeft: return {"Bottom-Left Quarter", kTeal};
    case SnapZone::bottomRight: return {"Bottom-Right Quarter", kTeal};
    case SnapZone::maximize: return {"Maximize", kGreen};
    case SnapZone::center: return {"Center", kPurple};
  }
  // Reached only by a value that is none of the enumerators; it yields an empty label and an
  // invalid colour. Having no default case lets compilers warn when a new zone is not handled.
  return {};
}

SnapOverlay::SnapOverlay() : window_(std::make_unique<SnapOverlayWindow>()) {}

SnapOverlay::~SnapOverlay() = default;

void SnapOverlay::show(const ZonePreview& preview) { window_->present(preview); }

void SnapOverlay::hide() {
  if (window_->isVisible()) window_->hide();
}

bool SnapOverlay::isVisible() const { return window_->isVisible(); }

QString SnapOverlay::labelText() const { return window_->zoneStyle().text; }

QColor SnapOverlay::color() const { return window_->zoneStyle().color; }

QWidget* SnapOverlay::widget() const { return window_.get(); }

std::function<void(const std::optional<ZonePreview>&)> SnapOverlay::pendingZoneHandler() {
  // The pointer is only looked at on the main thread, where the window is
  // also destroyed; other threads merely carry it along.
  auto target = std::make_shared<const QPointer<SnapOverlayWindow>>(window_.get());
  return [target](const std::optional<ZonePreview>& preview) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main event loop to post to, so the call is
    // dropped.
    if (!app) return;
    // Queued even when called on the main thread, so the handler returns before the overlay
    // changes. The preview is captured by value, because the caller's reference may be gone when
    // the job runs.
    QMetaObject::invokeMethod(
        app,
        [target, preview] {
          SnapOverlayWindow* window = target->data();
          // The overlay may have been destroyed between posting and running, so the window is
          // looked up only here.
          if (!window) return;
          if (preview) {
            window->present(*preview);
          } else if (window->isVisible()) {
            window->hide();
          }
        },
        Qt::QueuedConnection);
  };
}

}  // namespace orvane
