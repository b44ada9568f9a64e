#pragma once

#include <QTextEdit>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>

#include "OrvaneApp/TranscriptChooser/TranscriptChooser.h"

class QTextDocument;

namespace orvane {

// One row of the chooser. Clicks on its text box and label fall through to
// it (plain widgets ignore presses, so Qt hands them to the parent); the
// radio button, the edit button and an open editor keep their own.
class ChoiceRow final : public QWidget {
 public:
  ChoiceRow(std::size_t index, QWidget* parent);

  std::size_t index() const { return index_; }
  std::function<void(std::size_t)> onSingleClick;
  std::function<void(std::size_t)> onDoubleClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::size_t index_;
};

// The framed area around a row's text.
class ChooserTextBox final : public QWidget {
 public:
  explicit ChooserTextBox(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row's styled text, wrapped to the label's width.
class ChooserRowLabel final : public QWidget {
 public:
  ChooserRowLabel(const StyledText& text, QWidget* parent);
  ~ChooserRowLabel() override;

  void setText(const StyledText& text);
  QString plainText() const;
  QTextDocument* document() const { return document_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<QTextDocument> document_;
};

// The in-place editor of a row: plain text; Ctrl+Return or Ctrl+Enter
// submits (a plain Return starts a new line), Escape ends the edit.
class ChooserEditTextView final : public QTextEdit {
 public:
  explicit ChooserEditTextView(QWidget* parent);

  std::function<void()> onSubmit;
  std::function<void()> onCancelOperation;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orvane
