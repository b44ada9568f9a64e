#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/Settings/SettingsPane.h"
#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"

class QAction;
class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QToolBar;

namespace orvane {

class ModelManagerModel;
class SettingsModel;
class SettingsNavigationModel;

// The Settings window's content: a toolbar, then a sidebar listing the panes
// the registered features call for beside the selected pane's content under
// its title. The toolbar holds "Refresh" and "Show in File Manager" while the
// Models pane is listed, nothing otherwise. A selection that is not listed
// shows the General pane with no row highlighted, and keeps the selection.
// Every pane is built once, with the view. Main thread only.
class SettingsView : public QWidget {
  Q_OBJECT

 public:
  SettingsView(SettingsModel& settings, ModelManagerModel& models, SettingsNavigationModel& navigation,
               std::function<void()> onModelsAppear, std::shared_ptr<AlertPresenting> alerts,
               std::shared_ptr<RunningApplicationListing> apps, QWidget* parent = nullptr);

  // Follows the registered features and the selection.
  void refresh();

  std::vector<SettingsPane> visiblePanes() const;
  bool hasModels() const;
  // The pane whose content is shown.
  SettingsPane shownPane() const;
  QWidget* paneView(SettingsPane pane) const;

  QToolBar* toolbar() const { return toolbar_; }
  QAction* refreshAction() const { return refresh_; }
  QAction* revealAction() const { return reveal_; }
  QListWidget* sidebar() const { return sidebar_; }
  QStackedWidget* detail() const { return stack_; }
  QLabel* titleLabel() const { return title_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildSidebar();

  SettingsModel& settings_;
  ModelManagerModel& models_;
  SettingsNavigationModel& navigation_;
  std::function<void()> onModelsAppear_;
  QToolBar* toolbar_;
  QAction* refresh_;
  QAction* reveal_;
  QListWidget* sidebar_;
  QLabel* title_;
  QStackedWidget* stack_;
  std::map<SettingsPane, QScrollArea*> pages_;
  std::vector<SettingsPane> listed_;
};

}  // namespace orvane
