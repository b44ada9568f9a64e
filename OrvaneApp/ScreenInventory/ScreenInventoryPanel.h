#pragma once

#include <QPointer>

#include <memory>

#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelModel.h"
#include "OrvaneApp/ScreenInventoryPresenting.h"

class QWidget;

namespace orvane {

class ScreenInventoryPanelView;
class ScreenInventoryPanelWindow;

// The "Screen Inventory" tool window: the user watches a build and then acts
// on its numbered rows. The window is built on first use and kept; the
// operations that change what it shows also bring it forward, centred when it
// was not visible. Its close button calls onClose; hide() does not.
// Main thread; a QApplication must exist.
class ScreenInventoryPanel final : public ScreenInventoryPanelPresenting {
 public:
  // `clock` stamps the start of a build and drives the elapsed time; it must
  // outlive the panel.
  explicit ScreenInventoryPanel(const Clock& clock = Clock::system());
  ~ScreenInventoryPanel() override;

  void showLoading(const std::string& status) override;
  void showProgress(const ScreenInventoryProgress& progress) override;
  void setStatus(const std::string& status, bool loading) override;
  void show(const ScreenInventorySnapshot& snapshot) override;
  void hide() override;

  ScreenInventoryPanelModel& model() { return model_; }
  // The window, built on first call; the view inside it.
  QWidget* window();
  ScreenInventoryPanelView* view();
  bool isWindowBuilt() const { return window_ != nullptr; }
  bool isVisible() const;

 private:
  void showWindow();
  void windowClosed();

  ScreenInventoryPanelModel model_;
  std::unique_ptr<ScreenInventoryPanelWindow> window_;
  ScreenInventoryPanelView* view_ = nullptr;
};

}  // namespace orvane
