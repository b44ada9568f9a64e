#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelViews.h"

namespace orvane {

// The tool window; its close button reports to the panel.
class ScreenInventoryPanelWindow final : public QWidget {
 public:
  explicit ScreenInventoryPanelWindow(std::function<void()> closed)
      : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
        closed_(std::move(closed)) {}

 protected:
  // Closing only hides: an accepted close would also destroy the native
  // window, and the one made anew when the panel comes back can be mapped at
  // 1 × 1 by the window manager.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
    if (closed_) closed_();
  }

 private:
  std::function<void()> closed_;
};

ScreenInventoryPanel::ScreenInventoryPanel(const Clock& clock) : model_(clock) {
  // The owner sets the callbacks on the panel; the views reach them through
  // the model.
  model_.onRefresh = [this] {
    if (onRefresh) onRefresh();
  };
  model_.onCommand = [this](const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot) {
    if (onCommand) onCommand(command, snapshot);
  };
}

ScreenInventoryPanel::~ScreenInventoryPanel() = default;

QWidget* ScreenInventoryPanel::window() {
  if (!window_) {
    window_ = std::make_unique<ScreenInventoryPanelWindow>([this] { windowClosed(); });
    window_->setWindowTitle(QStringLiteral("Screen Inventory"));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ScreenInventoryPanelView(model_, window_.get());
    layout->addWidget(view_);
    window_->setMinimumSize(860, 560);
    window_->resize(980, 640);
  }
  return window_.get();
}

ScreenInventoryPanelView* ScreenInventoryPanel::view() {
  window();
  return view_;
}

bool ScreenInventoryPanel::isVisible() const { return window_ && window_->isVisible(); }

void ScreenInventoryPanel::showLoading(const std::string& status) {
  model_.beginLoading(status);
  showWindow();
}

void ScreenInventoryPanel::showProgress(const ScreenInventoryProgress& progress) {
  model_.applyProgress(progress);
  showWindow();
}

void ScreenInventoryPanel::setStatus(const std::string& status, bool loading) {
  model_.applyStatus(status, loading);
  showWindow();
}

void ScreenInventoryPanel::show(const ScreenInventorySnapshot& snapshot) {
  model_.applySnapshot(snapshot);
  showWindow();
}

void ScreenInventoryPanel::hide() {
  if (window_) window_->hide();
}

void ScreenInventoryPanel::showWindow() {
  QWidget* panel = window();
  if (!panel->isVisible()) {
    // Centred on the screen each time it comes back; a visible panel stays put.
    // Its size as the user left it, within a screen narrower than its minimum.
    NativeWindows::fitIntoWorkArea(*panel, panel->size(), QSize(860, 560), QGuiApplication::primaryScreen());
    panel->show();
  }
  panel->raise();
  panel->activateWindow();
}

void ScreenInventoryPanel::windowClosed() {
  if (onClose) onClose();
}

}  // namespace orvane
