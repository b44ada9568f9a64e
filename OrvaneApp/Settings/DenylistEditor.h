#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class SettingsModel;

// The privacy denylist of window search: one row per listed application id
// with its name and a remove button ("No apps excluded." when there is none),
// then "Add running app…", a menu of the running applications not yet
// listed, and a field for typing an id. It keeps no list of its own: every
// change goes through the settings model. Main thread only.
class DenylistEditor : public QWidget {
  Q_OBJECT

 public:
  // `apps` may be empty: no running application is offered then, and every
  // id is shown as its own name.
  DenylistEditor(SettingsModel& settings, std::shared_ptr<RunningApplicationListing> apps,
                 QWidget* parent = nullptr);

  // Rebuilds the rows when the list changed since they were built.
  void refresh();

  // What the menu offers, in its order: `running` without ids on `denylist`,
  // the first of each id, sorted by name (locale-aware, ignoring case, ties
  // in their running order).
  static std::vector<RunningApplication> addableApps(const std::vector<RunningApplication>& running,
                                                     const std::vector<std::string>& denylist);
  // The same over the desktop's running applications now.
  std::vector<RunningApplication> addableApps() const;
  // The installed application's name for `appID`, else the id.
  std::string appName(const std::string& appID) const;
  // A menu entry's text: the name, two spaces, a middle dot, two spaces, the id.
  static QString menuTitle(const RunningApplication& app);

  // Fills the menu afresh; runs each time it is about to show.
  void fillMenu();

  struct Row {
    std::string appID;
    QLabel* name;
    QLabel* id;
    QToolButton* remove;
  };
  const std::vector<Row>& rows() const { return rows_; }
  QLabel* emptyText() const { return empty_; }
  QPushButton* addButton() const { return add_; }
  QMenu* addMenu() const { return menu_; }
  QLineEdit* manualField() const { return manual_; }

 private:
  SettingsModel& settings_;
  std::shared_ptr<RunningApplicationListing> apps_;
  QVBoxLayout* rowsLayout_;
  QLabel* empty_;
  QPushButton* add_;
  QMenu* menu_;
  QLineEdit* manual_;
  std::vector<Row> rows_;
  std::vector<std::string> shownList_;
  bool built_ = false;
};

}  // namespace orvane
