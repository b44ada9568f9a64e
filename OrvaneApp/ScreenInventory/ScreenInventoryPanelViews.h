#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelModel.h"

class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvane {

// The text styles of the panel. Sizes are in points, as the rest of the
// panel's geometry, so they are set as pixel sizes.
namespace ScreenInventoryTextStyle {
QFont title3();    // 15, semibold
QFont headline();  // 13, semibold
QFont body();      // 13
QFont caption();   // 10
QFont caption2();  // 10, semibold
// The secondary foreground: the palette's placeholder-text colour.
QColor secondary(const QWidget* widget);
}  // namespace ScreenInventoryTextStyle

// A label cut to one line with an ellipsis where it does not fit; text()
// keeps the whole text.
class OneLineLabel final : public QLabel {
 public:
  explicit OneLineLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An indeterminate spinner: an arc turning while it is shown.
class BusySpinner final : public QWidget {
 public:
  enum class Size { small, regular };
  explicit BusySpinner(Size size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isSpinning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int angle_ = 0;
  QTimer timer_;
};

// The preview thumbnail of one item: an 86 × 54 dark rounded box holding the
// crop scaled to fit, or a dashed-rectangle symbol when there is no crop or
// it does not decode. The bytes are decoded on every paint.
class ScreenInventoryPreviewView final : public QWidget {
 public:
  explicit ScreenInventoryPreviewView(std::optional<std::vector<std::uint8_t>> data, QWidget* parent = nullptr);
  // Whether the data decodes, so the image is drawn instead of the symbol.
  bool showsImage() const;
  // Where the dashed symbol goes in a box of `size`.
  static QRectF symbolRect(QSizeF size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::vector<std::uint8_t>> data_;
};

// What is shown while an inventory is built: the spinner with the step's
// title and detail, the progress bar and step or the waiting line, and the
// elapsed time with the item count so far. It redraws once a second while it
// is shown, reading the time from the model's clock.
class ScreenInventoryLoadingView final : public QWidget {
 public:
  explicit ScreenInventoryLoadingView(const Clock& clock, QWidget* parent = nullptr);

  void setState(const std::optional<ScreenInventoryProgress>& progress, const std::optional<Clock::WallTime>& startedAt);
  // Redraws with the clock's time now (what every tick does).
  void tick();
  bool isTicking() const { return timer_.isActive(); }

  // "Step 4 of 5" for 3 of 5 done; empty without a known total.
  static std::string stepText(const std::optional<ScreenInventoryProgress>& progress);
  // Whole seconds since `startedAt` and "s", "0s" without a start or before it.
  static std::string elapsedText(const std::optional<Clock::WallTime>& startedAt, Clock::WallTime now);
  // "1 item so far", "3 items so far"; empty without a count.
  static std::string itemCountText(const std::optional<ScreenInventoryProgress>& progress);

  QLabel* titleLabel() const { return title_; }
  QLabel* detailLabel() const { return detail_; }
  QProgressBar* bar() const { return bar_; }
  QLabel* stepLabel() const { return step_; }
  QLabel* waitingLabel() const { return waiting_; }
  QLabel* elapsedLabel() const { return elapsed_; }
  QLabel* itemCountLabel() const { return itemCount_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  const Clock& clock_;
  std::optional<ScreenInventoryProgress> progress_;
  std::optional<Clock::WallTime> startedAt_;
  QTimer timer_;
  QLabel* title_;
  QLabel* detail_;
  QProgressBar* bar_;
  QLabel* step_;
  QLabel* waiting_;
  QLabel* elapsed_;
  QLabel* itemCount_;
};

// One numbered row: the number, the thumbnail, the label with its source
// badge, the point and bounds, and the four action buttons.
class ScreenInventoryRowView final : public QWidget {
 public:
  ScreenInventoryRowView(const ScreenInventoryPanelRow& row, ScreenInventoryPanelModel& model, QWidget* parent = nullptr);

  // Enables the buttons unless the model is loading.
  void updateEnabled();

  const ScreenInventoryPanelRow& row() const { return row_; }
  QLabel* numberLabel() const { return number_; }
  QLabel* label() const { return label_; }
  QLabel* badge() const { return badge_; }
  QLabel* placeLabel() const { return place_; }
  ScreenInventoryPreviewView* preview() const { return preview_; }
  // Move, Click, Double Click, Right Click.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  ScreenInventoryPanelRow row_;
  ScreenInventoryPanelModel& model_;
  QLabel* number_;
  QLabel* label_;
  QLabel* badge_;
  QLabel* place_;
  ScreenInventoryPreviewView* preview_;
  std::vector<QPushButton*> buttons_;
};

// The whole content of the panel: header (title, subtitle, Refresh), a
// divider, the content area (loading view, list of rows or empty notice) and
// the status line. It follows the model's changes.
class ScreenInventoryPanelView final : public QWidget {
 public:
  explicit ScreenInventoryPanelView(ScreenInventoryPanelModel& model, QWidget* parent = nullptr);

  // Redraws from the model (called on every change).
  void showModel();

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QPushButton* refreshButton() const { return refresh_; }
  ScreenInventoryLoadingView* loadingView() const { return loading_; }
  QScrollArea* list() const { return list_; }
  QWidget* emptyNotice() const { return empty_; }
  QWidget* statusLine() const { return statusLine_; }
  BusySpinner* statusSpinner() const { return statusSpinner_; }
  QLabel* statusLabel() const { return status_; }
  // The widget the content area shows now: the loading view, the list or the
  // empty notice.
  QWidget* currentContent() const;
  const std::vector<ScreenInventoryRowView*>& rowViews() const { return rowViews_; }

 private:
  void rebuildRows(const std::vector<ScreenInventoryPanelRow>& rows);

  ScreenInventoryPanelModel& model_;
  QLabel* title_;
  QLabel* subtitle_;
  QPushButton* refresh_;
  QStackedWidget* content_;
  ScreenInventoryLoadingView* loading_;
  QScrollArea* list_;
  QWidget* listBody_;
  QWidget* empty_;
  QWidget* statusLine_;
  BusySpinner* statusSpinner_;
  QLabel* status_;
  std::vector<ScreenInventoryPanelRow> shownRows_;
  std::vector<ScreenInventoryRowView*> rowViews_;
};

}  // namespace orvane
