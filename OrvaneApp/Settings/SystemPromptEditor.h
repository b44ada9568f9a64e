#pragma once

#include <QWidget>

#include <string>

#include "OrvaneApp/Settings/Binding.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvane {

// A long system prompt: a title, a "Reset to default" link while the bound
// text differs from the default, a monospaced editor and a caption. Every
// keystroke writes the whole text through the binding; what an empty text
// means is the configuration's. The editor's text is not replaced while the
// user is in it, so the validated value shows when focus leaves. Main thread only.
class SystemPromptEditor : public QWidget {
  Q_OBJECT

 public:
  SystemPromptEditor(QString title, Binding<std::string> prompt, std::string defaultPrompt, QString caption,
                     QWidget* parent = nullptr);

  void refresh();
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* resetButton() const { return reset_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Binding<std::string> prompt_;
  std::string defaultPrompt_;
  QPlainTextEdit* editor_;
  QPushButton* reset_;
};

}  // namespace orvane
