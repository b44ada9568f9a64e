/*
 * Shows the model's vision denylist as one row per app id and adds ids from a menu of running apps
 * or a typed field. Adding and removing only write to the settings model; its changed signal leads
 * to refresh(), which rebuilds the rows when the list differs from the one last shown. The app
 * listing may be null: the menu is then empty and rows show the bare id, while typed ids still
 * work.
 */
#include "OrvaneApp/Settings/DenylistEditor.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"

namespace orvane {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A font sized in pixels reports a point size of -1 and comes back unscaled. A 10 point font with
// factor 0.85 becomes 8.5 points.
QFont scaled(QFont font, double factor) {
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
  return font;
}

}  // namespace

DenylistEditor::DenylistEditor(SettingsModel& settings, std::shared_ptr<RunningApplicationListing> apps,
                               QWidget* parent)
    : QWidget(parent), settings_(settings), apps_(std::move(apps)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  empty_ = new QLabel("No apps excluded.", this);
  empty_->setFont(scaled(empty_->font(), 0.85));
  SettingsForm::useSecondaryColour(empty_);
  column->addWidget(empty_);
  rowsLayout_ = new QVBoxLayout;
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  column->addLayout(rowsLayout_);

  auto* adding = new QHBoxLayout;
  add_ = new QPushButton("Add running app…", this);
  add_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  menu_ = new QMenu(add_);
  add_->setMenu(menu_);
  // Filled at each opening, so the menu reflects the apps running and the denylist at that moment.
  connect(menu_, &QMenu::aboutToShow, this, &DenylistEditor::fillMenu);
  adding->addWidget(add_);
  manual_ = new QLineEdit(this);
  manual_->setPlaceholderText("or an app id, e.g. org.gnome.nautilus");
  connect(manual_, &QLineEdit::returnPressed, this, [this] {
    const std::string typed = manual_->text().toStdString();
    settings_.addVisionDenylist(typed);
    manual_->clear();
  });
  adding->addWidget(manual_, 1);
  column->addLayout(adding);

  connect(&settings_, &SettingsModel::changed, this, &DenylistEditor::refresh);
  refresh();
}

// Drops apps without an id, those already listed and repeats, then sorts by name. For Zed (z), Zed
// (z) again, a nameless app (a.b) and Mail (m), with m on the denylist, the result is a.b under
// its own id, then Zed.
std::vector<RunningApplication> DenylistEditor::addableApps(const std::vector<RunningApplication>& running,
                                                            const std::vector<std::string>& denylist) {
  const std::set<std::string> listed(denylist.begin(), denylist.end());
  std::set<std::string> seen;
  std::vector<RunningApplication> apps;
  for (const RunningApplication& app : running) {
    if (app.appID.empty() || listed.contains(app.appID)) continue;
    // insert() reports false for an id already seen, so the first occurrence supplies the name.
    if (!seen.insert(app.appID).second) continue;
    apps.push_back({app.name.empty() ? app.appID : app.name, app.appID});
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names differing only in case, such as files and Files, compare equal here; the stable sort
  // keeps them in the order they were running.
  std::stable_sort(apps.begin(), apps.end(), [&](const RunningApplication& a, const RunningApplication& b) {
    return collator.compare(qs(a.name), qs(b.name)) < 0;
  });
  return apps;
}

std::vector<RunningApplication> DenylistEditor::addableApps() const {
  if (!apps_) return {};
  return addableApps(apps_->runningApplications(), settings_.visionDenylist());
}

std::string DenylistEditor::appName(const std::string& appID) const {
  return apps_ ? apps_->appName(appID) : appID;
}

QString DenylistEditor::menuTitle(const RunningApplication& app) {
  return qs(app.name) + QStringLiteral("  \u00B7  ") + qs(app.appID);
}

void DenylistEditor::fillMenu() {
  menu_->clear();
  for (const RunningApplication& app : addableApps()) {
    QAction* action = menu_->addAction(menuTitle(app));
    action->setData(qs(app.appID));
    // The id is captured by value because app refers into a temporary list that is gone once the
    // loop ends, long before a click.
    connect(action, &QAction::triggered, this, [this, id = app.appID] { settings_.addVisionDenylist(id); });
  }
}

void DenylistEditor::refresh() {
  const std::vector<std::string>& list = settings_.visionDenylist();
  // Naming an application reads the installed entries: only when the list changed.
  if (built_ && list == shownList_) return;
  // Without this flag an empty list on the first call would equal the still empty shownList_, and
  // the notice's visibility would not be set.
  built_ = true;
  shownList_ = list;
  // A row's own remove button may be what brought us here: rows go later.
  for (const Row& row : rows_) {
    // The labels and the button are children of this line widget, so deleting it removes the whole
    // row. Taking it out of the layout and hiding it now keeps the old row from showing beside the
    // new ones until the event loop deletes it.
    QWidget* line = row.name->parentWidget();
    rowsLayout_->removeWidget(line);
    line->hide();
    line->deleteLater();
  }
  rows_.clear();
  for (const std::string& id : list) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(qs(appName(id)), line);
    auto* bundle = new QLabel(qs(id), line);
    bundle->setFont(scaled(bundle->font(), 0.85));
    SettingsForm::useSecondaryColour(bundle);
    auto* remove = new QToolButton(line);
    remove->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));
    // Icon themes may lack this icon; the minus sign then keeps the button recognisable.
    if (remove->icon().isNull()) remove->setText(QStringLiteral("−"));
    remove->setAutoRaise(true);
    remove->setToolTip("Remove " + qs(id));
    // The handler keeps its own copy of the id, as the loop's reference points into the very list
    // that the removal changes.
    connect(remove, &QToolButton::clicked, this, [this, id] { settings_.removeVisionDenylist(id); });
    layout->addWidget(name, 0, Qt::AlignVCenter);
    layout->addWidget(bundle, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    rowsLayout_->addWidget(line);
    rows_.push_back({id, name, bundle, remove});
  }
  empty_->setVisible(list.empty());
}

}  // namespace orvane
