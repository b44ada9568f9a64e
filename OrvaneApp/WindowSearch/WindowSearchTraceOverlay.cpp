#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "OrvaneApp/Overlays/SystemColors.h"
#include "OrvaneApp/Backend/NativeWindows.h"

namespace orvane {
namespace {

void requireMainThread() {
  if (QThread::currentThread() != qApp->thread()) qFatal("OrvaneApp/WindowSearchTraceOverlay: called off the main thread");
}

// The strip: black at alpha 0.66 with round corners (opaque without a
// compositor, which is acceptable).
class TraceContainer final : public QWidget {
 public:
  TraceContainer()
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.66 * 255)));
    painter.drawRoundedRect(rect(), 16, 16);
  }
};

// On every desktop, above the others, out of the taskbar and pager, typed as
// a notification: what "status level, all spaces, not in window cycling" means
// to an EWMH window manager. Set before the window is mapped.
void markAsStatusWindow(QWidget* window) {
  NativeWindows::markAsStatusWindow(*window, /*allDesktops=*/false, /*notification=*/true);
}

QFont pixelFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QColor statusColour(const std::string& status) {
  if (status == "done") return SystemColors::green();
  if (status == "active") return QColor(255, 255, 255, int(0.95 * 255));
  if (status == "failed") return SystemColors::orange();
  return QColor(255, 255, 255, int(0.4 * 255));
}

}  // namespace

WindowSearchTraceOverlay::WindowSearchTraceOverlay() {
  requireMainThread();
  window_ = new TraceContainer();
  window_->resize(480, 120);
  titleLabel_ = new QLabel(window_);
  titleLabel_->setTextFormat(Qt::PlainText);
  titleLabel_->setFont(pixelFont(QApplication::font(), 14, QFont::DemiBold));
  QPalette white = titleLabel_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  titleLabel_->setPalette(white);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), window_);
  cancelButton_->setFont(pixelFont(QApplication::font(), 11));
  cancelButton_->setFocusPolicy(Qt::NoFocus);
  cancelButton_->hide();
  QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] {
    if (onCancel) onCancel();
  });
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(hideDelayMs);
  QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { hide(); });
  // Under sway, above every window on a layer-shell surface of ours.
  NativeWindows::showOnLayerSurface(*window_);
  markAsStatusWindow(window_);
  setIgnoresMouse(true);
}

WindowSearchTraceOverlay::~WindowSearchTraceOverlay() { delete window_; }

QString WindowSearchTraceOverlay::rowText(const WindowSearchTraceViewState::Row& row) {
  QString text = QString::fromStdString(row.glyph) + "  " + QString::fromStdString(row.title);
  if (!row.detail.empty()) text += "  \u00B7  " + QString::fromStdString(row.detail);
  if (!row.elapsedText.empty()) text += "   " + QString::fromStdString(row.elapsedText);
  return text;
}

void WindowSearchTraceOverlay::update(const WindowSearchTraceViewState& state) {
  requireMainThread();
  hideTimer_.stop();
  QString title = QStringLiteral("Window search");
  if (!state.query.empty()) title += "  \u00B7  \u201C" + QString::fromStdString(state.query) + "\u201D";
  titleLabel_->setText(title);

  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  while (rowLabels_.size() < state.rows.size()) {
    auto* label = new QLabel(window_);
    label->setTextFormat(Qt::PlainText);
    label->setFont(mono);
    rowLabels_.push_back(label);
  }
  titleLabel_->setGeometry(16, 16, 364, 22);
  cancelButton_->setGeometry(388, 14, 76, 26);
  for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
    QLabel* label = rowLabels_[i];
    if (i >= state.rows.size()) {
      label->hide();
      continue;
    }
    label->setGeometry(16, 44 + 20 * int(i), 448, 20);
    label->setText(rowText(state.rows[i]));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, statusColour(state.rows[i].status));
    label->setPalette(palette);
    label->show();
  }
  const double height = 58 + 20 * double(state.rows.size());
  if (std::abs(height - lastHeight_) > 0.5) {
    lastHeight_ = height;
    window_->setFixedSize(480, int(height));
    positionTopCenter();
  }
  if (!state.isFinished) {
    cancelButton_->show();
    setIgnoresMouse(false);
    window_->show();
    window_->raise();
    return;
  }
  cancelButton_->hide();
  setIgnoresMouse(true);
  // A finished state for a hidden overlay leaves it hidden.
  if (window_->isVisible()) hideTimer_.start();
}

void WindowSearchTraceOverlay::hide() {
  requireMainThread();
  hideTimer_.stop();
  cancelButton_->hide();
  setIgnoresMouse(true);
  window_->hide();
}

void WindowSearchTraceOverlay::setIgnoresMouse(bool ignores) {
  // Qt's transparent-for-input flag cannot be changed without a new window.
  NativeWindows::setInputPassesThrough(*window_, ignores);
}

void WindowSearchTraceOverlay::positionTopCenter() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect visible = NativeWindows::availableGeometry(screen);
  window_->move(visible.x() + visible.width() / 2 - window_->width() / 2, visible.y() + 8);
}

}  // namespace orvane
