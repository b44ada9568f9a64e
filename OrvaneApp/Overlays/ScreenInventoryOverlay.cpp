/*
 * Draws numbered outlines, badges and a header over the screen and takes them down again when a
 * single-shot timer fires. A show stops the countdown, asks which window to keep clear, hands the
 * snapshot to the overlay window and starts the timer anew. The window places itself over the
 * snapshot's bounds, works out its shape and repaints. Layout is computed by static functions from
 * the snapshot and view size alone, and the same paint routine serves the screen and the
 * off-screen image behind the mask, so shape and drawing agree.
 */
#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"

#include <QApplication>
#include <QBitmap>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneApp/Overlays/Compositor.h"
#include "OrvaneApp/Overlays/CoordinateSpace.h"
#include "OrvaneApp/Overlays/SystemColors.h"

namespace orvane {
namespace {

constexpr double kOutlineAlpha = 0.92;
constexpr double kBadgeAlpha = 0.95;
constexpr double kHeaderAlpha = 0.72;

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

QFont badgeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  return font;
}

QFont headerFont() {
  QFont font = QApplication::font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

void drawTextAt(QPainter& painter, const QFont& font, QPointF topLeft, const QString& text) {
  painter.setFont(font);
  // drawText puts the baseline at the given point, so adding the ascent brings the top of the text
  // to topLeft.
  painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(font).ascent()), text);
}

}  // namespace

// The overlay's top-level window; it draws the snapshot it was given last.
class ScreenInventoryOverlayWindow final : public QWidget {
 public:
  ScreenInventoryOverlayWindow() {
    makeClickThroughOverlay(*this);
    // Under sway, above every window on a layer-shell surface of ours.
    NativeWindows::showOnLayerSurface(*this);
  }

  // Moves the event filter from the previous window to the new one, so that only the current one
  // triggers mask updates. Null ends the cut-out, and the QPointer turns null by itself when the
  // window is destroyed.
  void keepClearOf(QWidget* window) {
    if (keptClear_) keptClear_->removeEventFilter(this);
    keptClear_ = window;
    if (window) window->installEventFilter(this);
    if (isVisible()) updateMask();
  }

  void present(const ScreenInventorySnapshot& snapshot) {
    snapshot_ = snapshot;
    // updateMask() reads the snapshot, this flag and the window's geometry, so all three are set
    // before it runs. It is called on every present because new items can change the shape while
    // the size stays the same.
    blended_ = compositorRunning();
    setGeometry(CoordinateSpace::toolkitFromTopLeft(snapshot.displayBounds));
    updateMask();
    update();
    if (!isVisible()) QWidget::show();
    raise();
  }

  const std::optional<ScreenInventorySnapshot>& snapshot() const { return snapshot_; }

 protected:
  // The kept-clear window moved, changed size, or came or went.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == keptClear_ && isVisible()) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: updateMask(); break;
        default: break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Source mode overwrites the old pixels with transparent ones; under SourceOver, filling with
    // transparent would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (snapshot_) ScreenInventoryOverlay::paint(painter, *snapshot_, QSizeF(size()));
  }

 private:
  // Without blending, the window is cut to what is drawn: the marks are drawn
  // once off screen and every pixel they cover stays in the shape.
  // The window kept clear is cut out either way.
  void updateMask() {
    if (width() <= 0 || height() <= 0) {
      clearMask();
      return;
    }
    QRegion shape;
    if (blended_ || !snapshot_) {
      shape = QRegion(rect());
    } else {
      QImage drawn(size(), QImage::Format_ARGB32_Premultiplied);
      drawn.fill(Qt::transparent);
      {
        // This painter ends with its block, before the image is read for its alpha mask.
        QPainter painter(&drawn);
        ScreenInventoryOverlay::paint(painter, *snapshot_, QSizeF(size()));
      }
      shape = QRegion(QBitmap::fromImage(drawn.createAlphaMask()));
    }
    if (keptClear_ && keptClear_->isVisible()) {
      // frameGeometry() is in global coordinates but a mask is relative to the window: with the
      // overlay at (100, 50), a panel framed at (300, 250) is cut out at (200, 200).
      shape -= QRegion(keptClear_->frameGeometry().translated(-geometry().topLeft()));
    }
    // A full rectangle needs no mask; clearing it also removes the hole left by a kept-clear
    // window that has since been hidden.
    if (shape == QRegion(rect())) {
      clearMask();
    } else {
      setMask(shape);
    }
  }

  std::optional<ScreenInventorySnapshot> snapshot_;
  // The answer of compositorRunning() at the last present; a compositor that starts or stops later
  // counts from the next one.
  bool blended_ = false;
  QPointer<QWidget> keptClear_;
};

const std::array<QColor, 6>& ScreenInventoryOverlay::colorCycle() {
  static const std::array<QColor, 6> colors = {SystemColors::green(), SystemColors::blue(),
                                               SystemColors::orange(), SystemColors::pink(),
                                               SystemColors::teal(),  SystemColors::yellow()};
  return colors;
}

std::vector<ScreenInventoryOverlay::Mark> ScreenInventoryOverlay::marks(const ScreenInventorySnapshot& snapshot,
                                                                        QSizeF viewSize) {
  std::vector<Mark> marks;
  marks.reserve(snapshot.items.size());
  // Must be the font that paint() draws the badges with, or the text would not match the measured
  // badge.
  const QFontMetricsF metrics(badgeFont());
  const double originX = snapshot.displayBounds.minX();
  const double originY = snapshot.displayBounds.minY();
  for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
    const ScreenInventoryItem& item = snapshot.items[i];
    const QRectF box(item.desktopBox.minX() - originX, item.desktopBox.minY() - originY, item.desktopBox.width(),
                     item.desktopBox.height());
    // Written as negations so that a NaN size is skipped too; a plain `<= 1` test would let it
    // through.
    if (!(box.width() > 1) || !(box.height() > 1)) continue;
    Mark mark;
    // Number and colour come from the item's index, not from the marks made so far: if item 2 is
    // skipped, the rest are still 1 in green and 3 in orange.
    mark.number = int(i) + 1;
    mark.box = box;
    // A sixteenth of the box width, held between 2 and 4: width 20 gives 1.25, raised to 2; 48
    // gives 3; 100 gives 6.25, cut to 4.
    mark.lineWidth = std::clamp(box.width() * 0.0625, 2.0, 4.0);
    mark.color = colorCycle()[i % colorCycle().size()];
    mark.badgeText = QString::number(mark.number) + QLatin1Char(' ') + QString::fromStdString(item.label);
    const double textWidth = metrics.horizontalAdvance(mark.badgeText);
    const double textHeight = metrics.height();
    // The badge rests on the top edge of the box. Near the top of the view it slides down over the
    // box instead: top 10 with text height 15 gives -11, raised to 0.
    const double y = std::max(0.0, box.top() - textHeight - 6);
    // The text width plus 6 of padding on either side, cut off 4 short of the view's right edge
    // but never below 28. In a view 800 wide, a box at 700 with text 150 wide wants 162 and gets
    // 96.
    const double width = std::min(std::max(textWidth + 12, 28.0), std::max(viewSize.width() - box.left() - 4, 28.0));
    mark.badge = QRectF(box.left(), y, width, textHeight + 6);
    mark.textOrigin = mark.badge.topLeft() + QPointF(6, 3);
    marks.push_back(std::move(mark));
  }
  return marks;
}

ScreenInventoryOverlay::Header ScreenInventoryOverlay::header(const ScreenInventorySnapshot& snapshot) {
  Header header;
  // Counts all items of the snapshot, including those too small to get a mark.
  header.text = QString::fromStdString(snapshot.profileName) + QStringLiteral(": ") +
                QString::number(qulonglong(snapshot.items.size())) + QStringLiteral(" items");
  const QFontMetricsF metrics(headerFont());
  header.background = QRectF(12, 12, metrics.horizontalAdvance(header.text) + 18, metrics.height() + 10);
  // The background's corner at 12 plus half the padding added to its size: 12 + 18 / 2 = 21 and 12
  // + 10 / 2 = 17, which centres the text.
  header.textOrigin = QPointF(21, 17);
  return header;
}

void ScreenInventoryOverlay::paint(QPainter& painter, const ScreenInventorySnapshot& snapshot, QSizeF viewSize) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QFont badge = badgeFont();
  // Each mark is finished before the next begins, so where items overlap the higher number lies on
  // top.
  for (const Mark& mark : marks(snapshot, viewSize)) {
    painter.setPen(QPen(withAlpha(mark.color, kOutlineAlpha), mark.lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(mark.box, 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(mark.color, kBadgeAlpha));
    painter.drawRoundedRect(mark.badge, 5, 5);
    painter.setPen(Qt::white);
    drawTextAt(painter, badge, mark.textOrigin, mark.badgeText);
  }
  const Header top = header(snapshot);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, int(std::lround(kHeaderAlpha * 255))));
  painter.drawRoundedRect(top.background, 7, 7);
  painter.setPen(Qt::white);
  drawTextAt(painter, headerFont(), top.textOrigin, top.text);
  painter.restore();
}

ScreenInventoryOverlay::ScreenInventoryOverlay()
    : window_(std::make_unique<ScreenInventoryOverlayWindow>()), hideTimer_(std::make_unique<QTimer>()) {
  hideTimer_->setSingleShot(true);
  // Never early: a coarse timer may fire 5 % before its time.
  hideTimer_->setTimerType(Qt::PreciseTimer);
  // The countdown holds the window weakly: an overlay gone meanwhile is not
  // touched.
  QObject::connect(hideTimer_.get(), &QTimer::timeout,
                   [window = QPointer<ScreenInventoryOverlayWindow>(window_.get())] {
                     if (window && window->isVisible()) window->hide();
                   });
}

ScreenInventoryOverlay::~ScreenInventoryOverlay() {
  // Ends the countdown before the members go; the timer, declared after the window, is destroyed
  // before it.
  hideTimer_->stop();
}

void ScreenInventoryOverlay::show(const ScreenInventorySnapshot& snapshot, double seconds) {
  hideTimer_->stop();
  // Asked before present(), so the mask built there already leaves this window out.
  window_->keepClearOf(keptClear_ ? keptClear_() : nullptr);
  window_->present(snapshot);
  // std::max would hand a NaN first argument back unchanged, so NaN is replaced by the minimum
  // first. A request for 0.2 becomes 0.5 and runs 500 ms, while an infinite one is capped below
  // before the cast to int.
  const double wait = std::isnan(seconds) ? minimumSeconds : std::max(seconds, minimumSeconds);
  // QTimer counts in int milliseconds.
  hideTimer_->start(int(std::min(wait * 1000, 2'000'000'000.0)));
}

void ScreenInventoryOverlay::hide() {
  hideTimer_->stop();
  if (window_->isVisible()) window_->hide();
}

bool ScreenInventoryOverlay::isVisible() const { return window_->isVisible(); }

const std::optional<ScreenInventorySnapshot>& ScreenInventoryOverlay::snapshot() const { return window_->snapshot(); }

QWidget* ScreenInventoryOverlay::widget() const { return window_.get(); }

void ScreenInventoryOverlay::keepClearOf(std::function<QWidget*()> window) { keptClear_ = std::move(window); }

}  // namespace orvane
