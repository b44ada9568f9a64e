/*
 * Keeps a plain-text editor and a reset link in step with a string reached through a Binding.
 * Typing and the link both write through prompt_.set and then call refresh, which reads the value
 * back with prompt_.get. After a keystroke the editor still has focus, so refresh updates only the
 * link; losing focus queues another refresh that may replace the text.
 */
#include "OrvaneApp/Settings/SystemPromptEditor.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "OrvaneApp/Settings/SettingsForm.h"

namespace orvane {

SystemPromptEditor::SystemPromptEditor(QString title, Binding<std::string> prompt, std::string defaultPrompt,
                                       QString caption, QWidget* parent)
    : QWidget(parent), prompt_(std::move(prompt)), defaultPrompt_(std::move(defaultPrompt)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  auto* titleLabel = new QLabel(title, this);
  QFont titleFont = titleLabel->font();
  titleFont.setWeight(QFont::Medium);
  titleLabel->setFont(titleFont);
  header->addWidget(titleLabel, 0, Qt::AlignVCenter);
  header->addStretch(1);
  reset_ = new QPushButton("Reset to default", this);
  reset_->setFlat(true);
  reset_->setCursor(Qt::PointingHandCursor);
  QPalette linkPalette = reset_->palette();
  linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
  reset_->setPalette(linkPalette);
  QFont captionFont = reset_->font();
  // A font sized in pixels reports -1 here and keeps its size.
  if (captionFont.pointSizeF() > 0) captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
  reset_->setFont(captionFont);
  header->addWidget(reset_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  editor_ = new QPlainTextEdit(this);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  editor_->setFont(mono);
  editor_->setMinimumHeight(96);
  editor_->setStyleSheet("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; }");
  // QPlainTextEdit has no signal for the end of editing, so the loss of focus is watched as an
  // event.
  editor_->installEventFilter(this);
  column->addWidget(editor_);

  column->addWidget(SettingsForm::makeFooter(caption, this));

  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    if (prompt_.set) prompt_.set(editor_->toPlainText().toStdString());
    refresh();
  });
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (prompt_.set) prompt_.set(defaultPrompt_);
    refresh();
  });
  refresh();
}

bool SystemPromptEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::FocusOut) {
    // Editing ended: show what the configuration kept.
    QMetaObject::invokeMethod(this, &SystemPromptEditor::refresh, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void SystemPromptEditor::refresh() {
  // Without a getter the text counts as empty, so the link shows whenever the default is not
  // empty.
  std::string text = prompt_.get ? prompt_.get() : std::string();
  reset_->setVisible(text != defaultPrompt_);
  if (editor_->hasFocus()) return;
  QString shown = QString::fromStdString(text);
  if (editor_->toPlainText() != shown) {
    // Otherwise setPlainText would emit textChanged and write the value just read back through the
    // binding.
    QSignalBlocker blocker(editor_);
    editor_->setPlainText(shown);
  }
}

}  // namespace orvane
