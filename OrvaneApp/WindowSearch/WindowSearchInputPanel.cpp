#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>

namespace orvane {
namespace {

void requireMainThread() {
  if (QThread::currentThread() != qApp->thread()) qFatal("OrvaneApp/WindowSearchInputPanel: called off the main thread");
}

}  // namespace

class WindowSearchInputPanel::InputWindow final : public QDialog {
 public:
  explicit InputWindow(WindowSearchInputPanel& owner)
      : QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint), owner_(owner) {}
  void reject() override { owner_.finish(std::nullopt); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    owner_.finish(std::nullopt);
  }

 private:
  WindowSearchInputPanel& owner_;
};

WindowSearchInputPanel::WindowSearchInputPanel() = default;

WindowSearchInputPanel::~WindowSearchInputPanel() {
  if (panel_) delete panel_.data();
}

void WindowSearchInputPanel::show(const std::string& title, const std::string& placeholder,
                                  const std::string& initial, const std::string& submitTitle, Submit onSubmit) {
  requireMainThread();
  finish(std::nullopt);
  onSubmit_ = std::move(onSubmit);

  auto* panel = new InputWindow(*this);
  panel->setWindowTitle(QString::fromStdString(title));
  panel->setFixedSize(460, 116);
  // Frames as the layout gives them, measured from the top.
  auto* prompt = new QLabel(QStringLiteral("Describe the window to bring to the front."), panel);
  prompt->setTextFormat(Qt::PlainText);
  QFont promptFont = prompt->font();
  promptFont.setPixelSize(12);
  prompt->setFont(promptFont);
  QPalette palette = prompt->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  prompt->setPalette(palette);
  prompt->setGeometry(16, 18, 428, 16);
  auto* field = new QLineEdit(panel);
  field->setPlaceholderText(QString::fromStdString(placeholder));
  field->setText(QString::fromStdString(initial));
  field->setGeometry(16, 46, 428, 24);
  auto* submitButton = new QPushButton(QString::fromStdString(submitTitle), panel);
  submitButton->setGeometry(348, 76, 96, 28);
  submitButton->setDefault(true);
  auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), panel);
  cancelButton->setGeometry(252, 76, 88, 28);
  cancelButton->setAutoDefault(false);
  QObject::connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
  QObject::connect(submitButton, &QPushButton::clicked, this, [this] { submit(); });
  QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { finish(std::nullopt); });

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect visible = screen->availableGeometry();
    panel->move(visible.x() + visible.width() / 2 - 230, visible.y() + 120);
  }
  panel_ = panel;
  field_ = field;
  panel->show();
  panel->raise();
  panel->activateWindow();
  field->setFocus();
}

void WindowSearchInputPanel::submit() {
  const QString text = field_ ? field_->text().trimmed() : QString();
  finish(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

void WindowSearchInputPanel::finish(std::optional<std::string> text) {
  Submit submit = std::move(onSubmit_);
  onSubmit_ = nullptr;
  if (panel_) {
    QDialog* panel = panel_;
    panel_ = nullptr;
    panel->hide();
    panel->deleteLater();
  }
  field_ = nullptr;
  if (submit) submit(std::move(text));
}

}  // namespace orvane
