#include "OrvaneApp/Settings/SettingsWindowController.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {

SettingsWindowController::SettingsWindowController(AppCoordinator& coordinator, Executor& mainThread,
                                                   std::shared_ptr<AlertPresenting> alerts,
                                                   ModelManagerController::RegistryFactory registry)
    : coordinator_(coordinator),
      mainThread_(mainThread),
      alerts_(std::move(alerts)),
      modelManager_(std::make_unique<ModelManagerController>(coordinator, mainThread, std::move(registry))) {}

SettingsWindowController::~SettingsWindowController() {
  window_.reset();
  modelManager_.reset();
}

bool SettingsWindowController::hasModelBearingFeature() const {
  const auto features = coordinator_.registeredFeatures();
  return features.contains(FeatureID::speechToText) || features.contains(FeatureID::windowSearch) ||
         features.contains(FeatureID::agent);
}

void SettingsWindowController::show(std::optional<SettingsPane> pane) {
  if (pane) pane_ = *pane;
  if (!window_) {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("SettingsWindow"));
    window_->setWindowTitle(QStringLiteral("Orvane Settings"));
    auto* outer = new QVBoxLayout(window_.get());
    auto* scroll = new QScrollArea(window_.get());
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    ModelManagerModel& model = modelManager_->model();
    auto* summary = new QLabel(QString::fromStdString(model.viewState().summaryLine), content);
    summary->setObjectName(QStringLiteral("summary"));
    QObject::connect(&model, &ModelManagerModel::changed, summary,
                     [summary, &model] { summary->setText(QString::fromStdString(model.viewState().summaryLine)); });
    layout->addWidget(summary);
    const std::pair<ModelModality, const char*> sections[] = {
        {ModelModality::speechToText, "Speech to Text"},
        {ModelModality::vision, "Window Search"},
        {ModelModality::planner, "Agent Planner"},
        {ModelModality::grounding, "Agent Grounding"}};
    for (const auto& [modality, header] : sections) {
      auto* section = new ModalitySection(model, modality, alerts_, header, content);
      section->setObjectName(QString::fromStdString(std::string(toString(modality))));
      layout->addWidget(section);
    }
    layout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
    window_->resize(640, 720);
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (hasModelBearingFeature()) {
    mainThread_.post([alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.expired()) modelManager_->appear();
    });
  }
}

void SettingsWindowController::control(const std::string& action,
                                       const std::map<std::string, std::string>& parameters) {
  if (action == "open") {
    show();
    return;
  }
  if (!hasModelBearingFeature()) {
    Log::app().info("model-manager control ignored: no model-bearing features in this build");
    return;
  }
  modelManager_->control(action, parameters);
}

}  // namespace orvane
