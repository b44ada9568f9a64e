#include "OrvaneApp/Menu/TrayIcons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace orvane {
namespace {

// Tray hosts ask for 16 to 24 px; 32 and 48 serve high-density panels.
constexpr int kSizes[] = {16, 22, 24, 32, 48};
// The inactive icon at the opacity of a dimmed status item.
constexpr qreal kDimmedOpacity = 0.45;

QColor inkColour() {
  if (!qGuiApp) return Qt::black;
  return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// A window outline with a title bar, inside `frame`.
void drawWindow(QPainter& painter, const QRectF& frame, qreal stroke, const QColor& ink) {
  painter.setPen(QPen(ink, stroke));
  painter.setBrush(Qt::NoBrush);
  const qreal radius = frame.width() * 0.12;
  painter.drawRoundedRect(frame.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), radius, radius);
  QRectF bar(frame.left(), frame.top(), frame.width(), frame.height() * 0.28);
  QPainterPath clip;
  clip.addRoundedRect(frame, radius, radius);
  painter.save();
  painter.setClipPath(clip);
  painter.fillRect(bar, ink);
  painter.restore();
}

// The outline's colour: the opposite of the ink, so the icon reads on a panel
// of either lightness whichever of them the tray host paints.
QColor haloColour(const QColor& ink) { return ink.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black); }

// The glyph in `ink` on a transparent image.
QImage drawGlyph(int size, bool active, const QColor& ink) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal stroke = std::max<qreal>(1.0, size / 14.0);
  if (active) {
    // The rectangle behind: a filled block offset to the lower right.
    const QRectF back(size * 0.30, size * 0.34, size * 0.64, size * 0.52);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(back, size * 0.06, size * 0.06);
    // The window in front, cut out of the block with a clear border.
    const QRectF front(size * 0.06, size * 0.14, size * 0.62, size * 0.52);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(front.adjusted(-stroke, -stroke, stroke, stroke), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawWindow(painter, front, stroke, ink);
  } else {
    drawWindow(painter, QRectF(size * 0.10, size * 0.18, size * 0.80, size * 0.64), stroke, ink);
  }
  return image;
}

// The glyph over a thin outline of the halo colour: the glyph's shape in that
// colour, spread by `radius` pixels all round.
QPixmap drawIcon(int size, bool active) {
  const QColor ink = inkColour();
  const QImage glyph = drawGlyph(size, active, ink);
  if (glyph.isNull()) return {};
  QImage halo = drawGlyph(size, active, haloColour(ink));
  QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  const int radius = std::max(1, size / 16);
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dx != 0 || dy != 0) painter.drawImage(QPoint(dx, dy), halo);
    }
  }
  painter.drawImage(QPoint(0, 0), glyph);
  painter.end();
  if (!active) {
    // The inactive icon, outline and all, at the opacity of a dimmed item.
    QImage dimmed(size, size, QImage::Format_ARGB32_Premultiplied);
    dimmed.fill(Qt::transparent);
    QPainter dim(&dimmed);
    dim.setOpacity(kDimmedOpacity);
    dim.drawImage(QPoint(0, 0), result);
    dim.end();
    result = dimmed;
  }
  return QPixmap::fromImage(result);
}

}  // namespace

QIcon trayIcon(bool active) {
  if (!qGuiApp) return {};
  QIcon icon;
  for (int size : kSizes) {
    QPixmap pixmap = drawIcon(size, active);
    if (pixmap.isNull()) return {};
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon letterIcon(QChar letter) {
  if (!qGuiApp) return {};
  QIcon icon;
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    if (pixmap.isNull()) continue;
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPixelSize(int(size * 0.8));
    painter.setFont(font);
    painter.setPen(inkColour());
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(letter));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace orvane
