/*
 * Shows the results of a window search and turns what the user does into one outcome: pick, retry
 * or cancel. present() cancels a pending request, then builds the list, detail pane and buttons,
 * or leaves an empty result to presentNoMatch(). List rows, rows_ and seenTexts_ share one index,
 * and selection_ points into them for both refreshDetail() and commit(). Buttons, double-click,
 * Escape and the close button end in finish(), which takes the callback out, hides the window and
 * then delivers the outcome.
 */
#include "OrvaneApp/WindowSearch/WindowPickerPanel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneApp/WindowSearch/WindowPickerViews.h"

namespace orvane {
namespace {

void requireMainThread() {
  if (QThread::currentThread() != qApp->thread()) qFatal("OrvaneApp/WindowPickerPanel: called off the main thread");
}

QRect visibleFrame() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) return NativeWindows::availableGeometry(screen);
  return QRect(0, 0, 1440, 900);
}

}  // namespace

// The window of one presentation. Escape and the close button answer cancel.
class WindowPickerPanel::PickerWindow final : public QDialog {
 public:
  PickerWindow(WindowPickerPanel& owner) : QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(owner) {
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    // Deletion is left to finish() and the panel's destructor.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // QDialog::reject() is not called; finish() does the hiding.
  void reject() override { owner_.finish(WindowPickerOutcome::cancel()); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    owner_.finish(WindowPickerOutcome::cancel());
  }

 private:
  WindowPickerPanel& owner_;
};

WindowPickerPanel::WindowPickerPanel() = default;

WindowPickerPanel::~WindowPickerPanel() {
  // Deleted at once, not deferred, because the window holds a reference to this panel.
  if (window_) delete window_.data();
}

QSize WindowPickerPanel::panelSize(QSize visible) {
  // The limits beat the fraction: 1440 × 900 gives 950 × 666 and is raised to 1100 × 680, while
  // 1920 × 1080 gives 1267 × 799 unchanged.
  const int width = std::min(std::max(static_cast<int>(std::round(visible.width() * 0.66)), 1100), 1700);
  int height = std::max(static_cast<int>(std::round(visible.height() * 0.74)), 680);
  // Applied after the minimum of 680 and therefore stronger: a work area 700 high gives 620.
  height = std::min(height, visible.height() - 80);
  return {width, height};
}

void WindowPickerPanel::present(const WindowSearchPickerViewState& state,
                                const std::map<std::uint32_t, std::vector<std::uint8_t>>& thumbnails,
                                WindowSearchInput input, Resolve resolve) {
  requireMainThread();
  // A presentation still pending is answered first.
  finish(WindowPickerOutcome::cancel());
  if (state.rows.empty()) {
    presentNoMatch(state.query, input, std::move(resolve));
    return;
  }
  onResolve_ = std::move(resolve);
  // Copied, because the signal handlers use the rows long after `state` may be gone.
  rows_ = state.rows;
  // One reading of the clock for all rows, so their relative times agree with each other. The
  // texts are not refreshed while the window is open.
  const auto now = std::chrono::system_clock::now();
  seenTexts_.clear();
  // One text per row in the same order; refreshDetail() indexes both with the same number.
  for (const auto& row : rows_) seenTexts_.push_back(WindowPickerText::relativeSeen(row.detail.lastSeen, now));
  selection_ = WindowSearchPickerSelection(static_cast<int>(rows_.size()), 0);

  auto* window = new PickerWindow(*this);
  const QString query = state.query.empty() ? QStringLiteral("(empty query)") : QString::fromStdString(state.query);
  window->setWindowTitle(QStringLiteral("Results for \u201C") + query + QStringLiteral("\u201D"));

  auto* list = new QListWidget();
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setSpacing(4);
  list->setMinimumWidth(320);
  for (const auto& row : rows_) {
    // Creating the item with the list as parent appends it, which makes the list's row number
    // equal to the index in rows_.
    auto* item = new QListWidgetItem(list);
    auto* cell = new WindowPickerCellView();
    std::optional<QPixmap> thumbnail;
    // With no image for this window, or with bytes that cannot be decoded, `thumbnail` stays empty
    // and the row is shown all the same.
    if (auto it = thumbnails.find(row.windowID); it != thumbnails.end()) {
      QPixmap pixmap;
      if (pixmap.loadFromData(it->second.data(), static_cast<uint>(it->second.size()))) thumbnail = pixmap;
    }
    cell->configure(row, thumbnail);
    item->setSizeHint(QSize(0, std::max(116, cell->sizeHint().height())));
    // The list takes ownership of the cell, and the item has to be in the list already.
    list->setItemWidget(item, cell);
  }

  // The widgets made without a parent here get one when the splitter or a layout takes them in.
  auto* detail = new WindowPickerDetailPane();
  auto* split = new QSplitter(Qt::Horizontal);
  split->setHandleWidth(1);
  split->setChildrenCollapsible(false);
  split->addWidget(list);
  split->addWidget(detail);
  split->setStretchFactor(0, 0);  // resizing keeps the list's width
  split->setStretchFactor(1, 1);

  auto* bar = new QWidget();
  bar->setFixedHeight(56);
  auto* separator = new QFrame(bar);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* retry = new QPushButton(input == WindowSearchInput::voice ? QStringLiteral("Speak again")
                                                                   : QStringLiteral("Search again"));
  auto* bring = new QPushButton(QStringLiteral("Bring to front"));
  bring->setDefault(true);  // Return
  // Keeps Return with "Bring to front"; an auto-default button would claim the key once it had the
  // focus.
  cancel->setAutoDefault(false);
  retry->setAutoDefault(false);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(16, 0, 16, 0);
  buttons->setSpacing(8);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(retry);
  buttons->addWidget(bring);
  auto* barLayout = new QVBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(0);
  barLayout->addWidget(separator);
  barLayout->addLayout(buttons, 1);

  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->addWidget(split, 1);
  content->addWidget(bar);

  NativeWindows::fitIntoWorkArea(*window, panelSize(visibleFrame().size()), QSize(632, 260),
                                 QGuiApplication::primaryScreen());

  // Set before the first applySelection() below: refreshDetail() does nothing while detailPane_ is
  // null.
  window_ = window;
  list_ = list;
  split_ = split;
  detailPane_ = detail;

  // The first layout gives the list 60 % of the width, within its limits.
  const int handle = split->handleWidth();
  // Read after fitIntoWorkArea(), so the split follows the width the window really has.
  const int w = window->width();
  // The detail pane keeps 300 pixels unless the list is down to its own 320. With a handle of 1, a
  // width of 1100 gives min(799, 660) = 660; 700 gives min(399, 420) = 399, leaving 300; 600 gives
  // 320, leaving 279.
  const int listWidth = std::max(std::min(std::max(w - handle - 300, 320), static_cast<int>(std::round(w * 0.6))), 320);
  split->setSizes({listWidth, std::max(w - handle - listWidth, 0)});

  QObject::connect(bring, &QPushButton::clicked, this, [this] { commit(); });
  QObject::connect(retry, &QPushButton::clicked, this, [this] { finish(WindowPickerOutcome::retry()); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { finish(WindowPickerOutcome::cancel()); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this, list](QListWidgetItem* item) {
    const int row = list->row(item);
    // Answers with the clicked row itself and does not go through selection_.
    if (row >= 0 && row < static_cast<int>(rows_.size())) finish(WindowPickerOutcome::pick(rows_[row].windowID));
  });
  auto applySelection = [this, list](int row) {
    // Qt reports -1 when no row is current; select() gets 0 in that case.
    selection_ = selection_.select(row < 0 ? 0 : row);
    for (int i = 0; i < list->count(); ++i) {
      // An item without a widget yields null, which the cast passes through and the test skips.
      if (auto* cell = dynamic_cast<WindowPickerCellView*>(list->itemWidget(list->item(i)))) cell->setSelected(i == row);
    }
    refreshDetail();
  };
  QObject::connect(list, &QListWidget::currentRowChanged, this, applySelection);

  list->setCurrentRow(0);
  // currentRowChanged fires only on a change, so this call makes sure the highlight and the detail
  // pane are filled even if row 0 was already current.
  applySelection(0);
  window->show();
  window->raise();
  window->activateWindow();
  // Lets the arrow keys move through the results straight away.
  list->setFocus();
}

void WindowPickerPanel::presentNoMatch(const std::string& query, WindowSearchInput input, Resolve resolve) {
  onResolve_ = std::move(resolve);
  // Clears what an earlier presentation left, since finish() keeps the rows. list_ and detailPane_
  // are already null, because present() calls finish() before coming here.
  rows_.clear();
  seenTexts_.clear();
  selection_ = WindowSearchPickerSelection(0, 0);

  auto* window = new PickerWindow(*this);
  const QString shownQuery = query.empty() ? QStringLiteral("(empty query)") : QString::fromStdString(query);
  window->setWindowTitle(QStringLiteral("Results for \u201C") + shownQuery + QStringLiteral("\u201D"));
  auto* message = new QLabel(QString::fromStdString(WindowSearchPickerViewState::noMatchText(query)));
  // The message is made from the query; without this, QLabel could take typed markup for rich
  // text.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* retry = new QPushButton(input == WindowSearchInput::voice ? QStringLiteral("Speak again")
                                                                   : QStringLiteral("Search again"));
  retry->setDefault(true);  // Return searches again
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  buttons->addWidget(retry);
  auto* content = new QVBoxLayout(window);
  content->setContentsMargins(24, 24, 16, 16);
  content->setSpacing(20);
  content->addWidget(message, 1);
  content->addLayout(buttons);
  NativeWindows::fitIntoWorkArea(*window, QSize(460, 160), QSize(0, 0), QGuiApplication::primaryScreen());
  window_ = window;
  noMatch_ = message;
  QObject::connect(retry, &QPushButton::clicked, this, [this] { finish(WindowPickerOutcome::retry()); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { finish(WindowPickerOutcome::cancel()); });
  window->show();
  window->raise();
  window->activateWindow();
  retry->setFocus();
}

void WindowPickerPanel::commit() {
  // Without a list there is nothing to pick from, so the answer is cancel.
  if (!list_) {
    finish(WindowPickerOutcome::cancel());
    return;
  }
  const auto* row = selection_.row(rows_);
  // The outcome is built from the row's id before finish() runs, so a callback that presents again
  // and replaces rows_ cannot disturb it.
  finish(row ? WindowPickerOutcome::pick(row->windowID) : WindowPickerOutcome::cancel());
}

void WindowPickerPanel::refreshDetail() {
  if (!detailPane_) return;
  const auto* row = selection_.row(rows_);
  // Past this check a selected index is taken for granted: it is dereferenced below without a
  // further test.
  if (!row) {
    detailPane_->configure(nullptr, "", "");
    return;
  }
  detailPane_->configure(&row->detail, WindowPickerText::displayTitle(*row),
                         seenTexts_[static_cast<std::size_t>(*selection_.selectedIndex)]);
}

void WindowPickerPanel::finish(WindowPickerOutcome outcome) {
  requireMainThread();
  Resolve resolve = std::move(onResolve_);
  // Emptied explicitly, since moving from a std::function does not promise to. A second call then
  // finds no callback and answers nothing.
  onResolve_ = nullptr;
  if (window_) {
    QDialog* window = window_;
    window_ = nullptr;
    window->hide();  // ordering out is not closing: no second answer
    // Deferred, because the call usually comes from a signal or event of this very window, which
    // must survive until that returns.
    window->deleteLater();
  }
  // Cleared now, since the widgets themselves live on until the deferred deletion.
  list_ = nullptr;
  split_ = nullptr;
  detailPane_ = nullptr;
  noMatch_ = nullptr;
  // Runs last, so a callback that calls present() again does not have its new window and pointers
  // cleared here.
  if (resolve) resolve(outcome);
}

}  // namespace orvane
