#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QLineEdit;

namespace orvane {

// The small window that asks for a typed description of the window to find.
// Each request is answered exactly once: the trimmed text, or nothing when the
// user cancels, closes the window or leaves the field blank. Main thread only.
class WindowSearchInputPanel final : public QObject {
 public:
  using Submit = std::function<void(std::optional<std::string>)>;

  WindowSearchInputPanel();
  ~WindowSearchInputPanel() override;

  // Shows the panel; a request still pending is answered with nothing first.
  void show(const std::string& title, const std::string& placeholder, const std::string& initial,
            const std::string& submitTitle, Submit onSubmit);

  QDialog* window() const { return panel_; }
  QLineEdit* field() const { return field_; }

 private:
  class InputWindow;
  void finish(std::optional<std::string> text);
  void submit();

  QPointer<QDialog> panel_;
  QPointer<QLineEdit> field_;
  Submit onSubmit_;
};

}  // namespace orvane
