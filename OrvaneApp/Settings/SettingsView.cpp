/*
 * Lays out the Settings window's content and keeps sidebar, title, page and toolbar in line with
 * two sources: the registered features in the settings model and the selection in the navigation
 * model. A click in the sidebar only writes the selection; the navigation model's changed signal
 * then leads to refresh, which does the visible switch. Changes in the settings model arrive at
 * refresh too. refresh blocks the sidebar's signals while it sets the row, so its own update is
 * not taken for a click.
 */
#include "OrvaneApp/Settings/SettingsView.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/AgentSettingsView.h"
#include "OrvaneApp/Settings/DictationSettingsView.h"
#include "OrvaneApp/Settings/GeneralSettingsView.h"
#include "OrvaneApp/Settings/GesturesSettingsView.h"
#include "OrvaneApp/Settings/ModelsSettingsView.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SettingsNavigationModel.h"
#include "OrvaneApp/Settings/VisionSettingsView.h"

namespace orvane {
namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SettingsView::SettingsView(SettingsModel& settings, ModelManagerModel& models, SettingsNavigationModel& navigation,
                           std::function<void()> onModelsAppear, std::shared_ptr<AlertPresenting> alerts,
                           std::shared_ptr<RunningApplicationListing> apps, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      models_(models),
      navigation_(navigation),
      onModelsAppear_(std::move(onModelsAppear)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The model manager's two buttons, at the trailing end.
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("SettingsToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The empty expanding widget takes up the free width and so pushes the two actions to the
  // trailing end.
  auto* spacer = new QWidget(toolbar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);
  refresh_ = toolbar_->addAction(QIcon::fromTheme(QStringLiteral("view-refresh")), QStringLiteral("Refresh"));
  reveal_ = toolbar_->addAction(QIcon::fromTheme(QStringLiteral("system-file-manager")),
                                QStringLiteral("Show in File Manager"));
  connect(refresh_, &QAction::triggered, this, [this] {
    // After the click, on the main thread; nothing while the model manager set no refresh.
    QTimer::singleShot(0, this, [this] {
      if (models_.onRefresh) models_.onRefresh();
    });
  });
  connect(reveal_, &QAction::triggered, this, [this] {
    if (models_.onReveal) models_.onReveal();
  });
  column->addWidget(toolbar_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  sidebar_ = new QListWidget(split);
  sidebar_->setObjectName(QStringLiteral("SettingsSidebar"));
  sidebar_->setMinimumWidth(175);
  sidebar_->setMaximumWidth(220);
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Qt reports row -1 when there is no current item; that must not overwrite the stored
    // selection.
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    // setSelection emits changed even for an equal value, so the comparison avoids a needless
    // refresh.
    if (navigation_.selection() != listed_[static_cast<std::size_t>(row)]) {
      navigation_.setSelection(listed_[static_cast<std::size_t>(row)]);
    }
  });

  auto* detailColumn = new QWidget(split);
  auto* detailLayout = new QVBoxLayout(detailColumn);
  detailLayout->setContentsMargins(0, 8, 0, 0);
  detailLayout->setSpacing(0);
  title_ = new QLabel(detailColumn);
  title_->setObjectName(QStringLiteral("SettingsTitle"));
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  // Qt returns -1 for a font sized in pixels, which then keeps its size. A 10 point font becomes
  // 13 points.
  if (titleFont.pointSizeF() > 0) titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title_->setFont(titleFont);
  title_->setContentsMargins(16, 0, 16, 0);
  detailLayout->addWidget(title_);
  stack_ = new QStackedWidget(detailColumn);
  detailLayout->addWidget(stack_, 1);

  // Every pane once; all share the one settings model and model manager.
  auto engine = [&models, alerts] {
    return std::make_unique<ModalitySection>(models, ModelModality::speechToText, alerts, "Engine & model");
  };
  for (SettingsPane pane : allCases<SettingsPane>()) {
    // The content is created without a parent; setWidget below hands it to the scroll area, which
    // then owns it. A new pane needs a case here, or the null pointer is dereferenced after the
    // switch.
    QWidget* content = nullptr;
    switch (pane) {
      case SettingsPane::general: content = new GeneralSettingsView(settings_); break;
      case SettingsPane::gestures: content = new GesturesSettingsView(settings_); break;
      case SettingsPane::dictation: content = new DictationSettingsView(settings_, engine); break;
      case SettingsPane::vision: content = new VisionSettingsView(settings_, models, alerts, apps); break;
      case SettingsPane::agent: content = new AgentSettingsView(settings_, models, alerts); break;
      case SettingsPane::models: content = new ModelsSettingsView(settings_, models, alerts); break;
    }
    content->setObjectName(QString(qs(toString(pane))) + QStringLiteral("Pane"));
    auto* page = new QScrollArea(stack_);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidget(content);
    stack_->addWidget(page);
    // refresh and paneView look pages up with at(), which throws for a missing key, so every pane
    // needs an entry, listed or not.
    pages_[pane] = page;
  }

  split->addWidget(sidebar_);
  split->addWidget(detailColumn);
  // Extra width goes to the detail column; the sidebar keeps its own.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({195, 565});
  column->addWidget(split, 1);

  // Connected only now because refresh needs the pages, the actions and the sidebar. The first
  // call finds listed_ empty and therefore fills the sidebar.
  connect(&settings_, &SettingsModel::changed, this, &SettingsView::refresh);
  connect(&navigation_, &SettingsNavigationModel::changed, this, &SettingsView::refresh);
  refresh();
}

std::vector<SettingsPane> SettingsView::visiblePanes() const { return orvane::visiblePanes(settings_.registered()); }

bool SettingsView::hasModels() const {
  const auto panes = visiblePanes();
  return std::ranges::find(panes, SettingsPane::models) != panes.end();
}

SettingsPane SettingsView::shownPane() const {
  const auto selection = navigation_.selection();
  const auto panes = visiblePanes();
  // A selection whose feature is not registered falls back to general here without being changed,
  // so its pane returns once the feature is registered.
  if (selection && std::ranges::find(panes, *selection) != panes.end()) return *selection;
  return SettingsPane::general;
}

QWidget* SettingsView::paneView(SettingsPane pane) const { return pages_.at(pane)->widget(); }

void SettingsView::rebuildSidebar() {
  // Clearing and refilling can move the current row, and the handler would store that as the
  // user's choice.
  QSignalBlocker blocker(sidebar_);
  sidebar_->clear();
  for (SettingsPane pane : listed_) {
    auto* item = new QListWidgetItem(QIcon::fromTheme(qs(iconName(pane))), qs(title(pane)), sidebar_);
    item->setData(Qt::UserRole, qs(toString(pane)));
  }
}

void SettingsView::refresh() {
  const auto panes = visiblePanes();
  // Settings change far more often than the list of panes, so the rows are rebuilt only when the
  // list differs. listed_ is set first because rebuildSidebar reads it, and the click handler uses
  // it to turn a row into a pane.
  if (panes != listed_) {
    listed_ = panes;
    rebuildSidebar();
  }
  const bool models = hasModels();
  refresh_->setVisible(models);
  reveal_->setVisible(models);

  const SettingsPane shown = shownPane();
  stack_->setCurrentWidget(pages_.at(shown));
  title_->setText(qs(title(shown)));
  // Only a listed selection is highlighted.
  QSignalBlocker blocker(sidebar_);
  const auto selection = navigation_.selection();
  const auto row = selection ? std::ranges::find(listed_, *selection) : listed_.end();
  if (row == listed_.end()) {
    sidebar_->clearSelection();
    sidebar_->setCurrentRow(-1);
  } else {
    // The row is the position in listed_, not the enumerator's value: with general, gestures,
    // agent and models listed, agent is row 2.
    sidebar_->setCurrentRow(static_cast<int>(row - listed_.begin()));
  }
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on show events, not at construction, and is skipped while the models pane is not listed
  // or no callback was given.
  if (hasModels() && onModelsAppear_) onModelsAppear_();
}

}  // namespace orvane
