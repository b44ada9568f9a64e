/*
 * Builds the pane that shows model storage and one section per listed modality, drawn from the
 * model manager's view state. The constructor creates the fixed storage rows once, connects the
 * model's change signal to refresh, and calls refresh for the first fill. Each refresh rewrites
 * the storage texts but replaces the modality sections only when their list differs from the one
 * last shown.
 */
#include "OrvaneApp/Settings/ModelsSettingsView.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"

namespace orvane {

ModelsSettingsView::ModelsSettingsView(SettingsModel& /*settings*/, ModelManagerModel& models,
                                       std::shared_ptr<AlertPresenting> alerts, QWidget* parent)
    : QWidget(parent), models_(models), alerts_(std::move(alerts)) {
  pane_ = SettingsForm::makePaneLayout(this);
  storage_ = SettingsForm::addSection(pane_, "Storage");
  summary_ = new QLabel;
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  storage_->addRow("Downloaded models", summary_);
  cache_ = new QLabel;
  storage_->addRow("On disk", cache_);
  folderProblem_ = new QLabel;
  folderProblem_->setObjectName("modelsFolderProblem");
  folderProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  storage_->addRow("Models folder", folderProblem_);
  reveal_ = new QPushButton("Show models folder in File Manager…");
  reveal_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  storage_->addRow(reveal_);
  connect(reveal_, &QPushButton::clicked, this, [this] {
    // The callback is looked up at click time, so it may be set after this pane is built; while
    // unset, a click does nothing.
    if (models_.onReveal) models_.onReveal();
  });
  connect(&models_, &ModelManagerModel::changed, this, &ModelsSettingsView::refresh);
  refresh();
}

void ModelsSettingsView::refresh() {
  const ModelManagerViewState& state = models_.viewState();
  summary_->setText(QString::fromStdString(state.summaryLine));
  std::string cacheLine = state.cacheLine();
  cache_->setText(QString::fromStdString(cacheLine));
  // Hiding by row takes the "On disk" caption away together with the empty value.
  storage_->setRowVisible(cache_, !cacheLine.empty());
  // The path on a line of its own: it is long and has no spaces to wrap at.
  const auto& problem = state.modelsFolderProblem;
  folderProblem_->setText(problem ? QString::fromStdString(problem->path + "\ncannot be used: " + problem->reason)
                                  : QString());
  storage_->setRowVisible(folderProblem_, problem.has_value());

  // The sections follow the view state's list; each redraws itself on changes.
  std::vector<std::pair<ModelModality, std::string>> wanted;
  for (const ModelManagerSection& section : state.sections) wanted.emplace_back(section.modality, section.title);
  // Order, modality and title all count in this comparison, so a renamed or moved section rebuilds
  // them all. When nothing differs, the existing widgets stay and keep their own state.
  if (wanted == shownSections_) return;
  for (ModalitySection* section : sections_) {
    pane_->removeWidget(section);
    // Deletion waits for the event loop, because this can run inside a change signal that the old
    // section may still be handling.
    section->deleteLater();
  }
  sections_.clear();
  for (const auto& [modality, title] : wanted) {
    auto* section = new ModalitySection(models_, modality, alerts_, title, this);
    pane_->addWidget(section);
    sections_.push_back(section);
  }
  shownSections_ = std::move(wanted);
}

}  // namespace orvane
