#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowSearchTrace.h"

class QLabel;
class QPushButton;
class QWidget;

namespace orvane {

// The live trace of a running search: a translucent strip at the top centre
// of the screen, one line per pipeline stage, on every desktop and above other
// windows, never taking focus. A Cancel button shows while the search runs;
// a finished trace hides itself 0.8 s later. Main thread only.
class WindowSearchTraceOverlay final : public QObject {
 public:
  static constexpr int hideDelayMs = 800;

  WindowSearchTraceOverlay();
  ~WindowSearchTraceOverlay() override;

  // Shows or refreshes the overlay for the trace's current state.
  void update(const WindowSearchTraceViewState& state);
  // Hides it at once.
  void hide();

  // Called when Cancel is pressed; the overlay stays up.
  std::function<void()> onCancel;

  // The row's text: glyph, title, detail and elapsed time.
  static QString rowText(const WindowSearchTraceViewState::Row& row);

  QWidget* window() const { return window_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  const std::vector<QLabel*>& rowLabels() const { return rowLabels_; }
  QLabel* titleLabel() const { return titleLabel_; }

 private:
  void setIgnoresMouse(bool ignores);
  void positionTopCenter();

  QWidget* window_;
  QLabel* titleLabel_;
  QPushButton* cancelButton_;
  std::vector<QLabel*> rowLabels_;
  QTimer hideTimer_;
  double lastHeight_ = -1;
};

}  // namespace orvane
