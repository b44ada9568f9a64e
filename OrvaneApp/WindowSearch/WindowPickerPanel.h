#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowPickerOutcome.h"
#include "OrvaneKit/WindowSearch/WindowSearchInput.h"
#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;

namespace orvane {

class WindowPickerDetailPane;

// The results window of window search: the ranked windows with thumbnails,
// score bars and snippets on the left, every detail of the selected one on the
// right. Each presentation is answered exactly once: pick, retry or cancel.
// Main thread only.
class WindowPickerPanel final : public QObject {
 public:
  using Resolve = std::function<void(WindowPickerOutcome)>;

  WindowPickerPanel();
  ~WindowPickerPanel() override;

  // Shows the rows of `state` and calls `resolve` once with the answer. No
  // rows (no window matches the query): a small window that says so, with
  // "Search again" and "Cancel". A presentation still pending is answered
  // `cancel` first. `thumbnails` are encoded images by window id;
  // `input` names the retry button ("Search again" or "Speak again").
  void present(const WindowSearchPickerViewState& state, const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
               WindowSearchInput input, Resolve resolve);

  // The open window, for tests; null when none is shown.
  QDialog* window() const { return window_; }
  QListWidget* list() const { return list_; }
  QSplitter* splitter() const { return split_; }
  // The no-match message while it is shown; null otherwise.
  QLabel* noMatchLabel() const { return noMatch_; }
  WindowPickerDetailPane* detailPane() const { return detailPane_; }

  // The panel size for a visible (work-area) size.
  static QSize panelSize(QSize visible);

 private:
  class PickerWindow;

  void presentNoMatch(const std::string& query, WindowSearchInput input, Resolve resolve);
  void finish(WindowPickerOutcome outcome);
  void commit();
  void refreshDetail();

  std::vector<WindowSearchPickerViewState::Row> rows_;
  std::vector<std::string> seenTexts_;
  WindowSearchPickerSelection selection_;
  Resolve onResolve_;
  QPointer<QDialog> window_;
  QPointer<QListWidget> list_;
  QPointer<QSplitter> split_;
  QPointer<QLabel> noMatch_;
  QPointer<WindowPickerDetailPane> detailPane_;
};

}  // namespace orvane
