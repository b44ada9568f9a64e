#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneKit/Models/ModelModality.h"

class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class ModalitySection;
class ModelManagerModel;
class SettingsModel;

// The Models pane: "Storage" (the active models, the cache line when there is
// one, and the way to the models folder), then the model manager's section of
// each modality it lists. It only lays out the model manager's state and
// re-renders when that changes. Main thread only.
class ModelsSettingsView : public QWidget {
 public:
  ModelsSettingsView(SettingsModel& settings, ModelManagerModel& models, std::shared_ptr<AlertPresenting> alerts,
                     QWidget* parent = nullptr);

  void refresh();

  QLabel* summaryLabel() const { return summary_; }
  QLabel* cacheLabel() const { return cache_; }
  QPushButton* revealButton() const { return reveal_; }
  QFormLayout* storageForm() const { return storage_; }
  const std::vector<ModalitySection*>& sections() const { return sections_; }

 private:
  ModelManagerModel& models_;
  std::shared_ptr<AlertPresenting> alerts_;
  QVBoxLayout* pane_;
  QFormLayout* storage_;
  QLabel* summary_;
  QLabel* cache_;
  QLabel* folderProblem_ = nullptr;
  QPushButton* reveal_;
  std::vector<ModalitySection*> sections_;
  std::vector<std::pair<ModelModality, std::string>> shownSections_;
};

}  // namespace orvane
