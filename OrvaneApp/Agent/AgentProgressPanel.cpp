#include "OrvaneApp/Agent/AgentProgressPanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace orvane {
namespace {

constexpr int panelWidth = 340;
constexpr int margin = 16;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AgentProgressPanel::AgentProgressPanel() = default;
AgentProgressPanel::~AgentProgressPanel() = default;

void AgentProgressPanel::build() {
  // A tool window that asks the window manager for no focus (WM_HINTS input
  // false) and is shown without activation.
  window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                   Qt::WindowDoesNotAcceptFocus);
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->setObjectName(QStringLiteral("agentProgressPanel"));
  window_->setWindowTitle(QStringLiteral("Agent"));
  window_->setFixedWidth(panelWidth);
  window_->setStyleSheet(QStringLiteral("#agentProgressPanel { border: 1px solid palette(mid); }"));

  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(4);
  auto* heading = new QLabel(QStringLiteral("<b>Agent running</b>"), window_.get());
  goal_ = new QLabel(window_.get());
  goal_->setObjectName(QStringLiteral("goal"));
  goal_->setWordWrap(true);
  step_ = new QLabel(window_.get());
  step_->setObjectName(QStringLiteral("step"));
  step_->setWordWrap(true);
  status_ = new QLabel(window_.get());
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  abort_ = new QPushButton(QStringLiteral("Abort"), window_.get());
  abort_->setObjectName(QStringLiteral("abort"));
  abort_->setFocusPolicy(Qt::NoFocus);
  abort_->setToolTip(QStringLiteral("Stop the goal now; no more input is sent"));
  QObject::connect(abort_, &QPushButton::clicked, [this] {
    if (onAbort) onAbort();
  });
  layout->addWidget(heading);
  layout->addWidget(goal_);
  layout->addWidget(step_);
  layout->addWidget(status_);
  layout->addWidget(abort_, 0, Qt::AlignRight);
}

void AgentProgressPanel::place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  window_->adjustSize();
  const QRect area = screen->availableGeometry();
  window_->move(area.right() - window_->width() - margin, area.bottom() - window_->height() - margin);
}

void AgentProgressPanel::show(const AgentProgress& progress) {
  if (!window_) build();
  goal_->setText(QStringLiteral("Goal: ") + qs(progress.goal));
  step_->setText(qs(progress.stepLine()));
  status_->setText(qs(progress.status));
  abort_->setEnabled(!progress.finished);
  place();
  if (!window_->isVisible()) window_->show();
}

void AgentProgressPanel::hide() {
  if (window_) window_->hide();
}

}  // namespace orvane
