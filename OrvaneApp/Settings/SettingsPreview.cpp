/*
 * Builds single pane widgets and runs a settings model without the application's coordinator. An
 * edit made in a pane reaches the model's onUpdate, which calls apply to change, validate and save
 * the configuration and then hand it back to the model.
 */
#include "OrvaneApp/Settings/SettingsPreview.h"

#include <QWidget>

#include "OrvaneApp/Settings/DictationSettingsView.h"
#include "OrvaneApp/Settings/GeneralSettingsView.h"
#include "OrvaneApp/Settings/GesturesSettingsView.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {

std::unique_ptr<QWidget> makeSettingsPaneView(SettingsPane pane, SettingsModel& settings) {
  switch (pane) {
    case SettingsPane::general: return std::make_unique<GeneralSettingsView>(settings);
    case SettingsPane::gestures: return std::make_unique<GesturesSettingsView>(settings);
    case SettingsPane::dictation: return std::make_unique<DictationSettingsView>(settings);
    // These panes yield a null pointer, so a caller has to test the result before using it.
    case SettingsPane::vision:
    case SettingsPane::agent:
    case SettingsPane::models: return nullptr;
  }
  return nullptr;
}

SettingsPreview::SettingsPreview(std::optional<std::filesystem::path> configFile)
    : store_(nullptr, std::move(configFile)) {
  model_ = std::make_unique<SettingsModel>(store_.load().validated());
  // The callback keeps this object's address, so the object must stay where it is while the model
  // can still call it.
  model_->onUpdate = [this](const SettingsModel::Mutation& mutation) { apply(mutation); };
  model_->onRequestPermission = [](Permission permission) {
    Log::app().info("settings preview: permission request {}", toString(permission));
  };
  model_->onSetStartsAtLogin = [](bool on) { Log::app().info("settings preview: start at login {}", on); };
  model_->onOpenConfigFile = [] { Log::app().info("settings preview: open config file"); };
  model_->onShowAbout = [] { Log::app().info("settings preview: show About"); };
}

bool SettingsPreview::apply(const SettingsModel::Mutation& mutation) {
  Configuration next = model_->config();
  mutation(next);
  // Validating before the save gives the file and the model the same values.
  next = next.validated();
  auto saved = store_.save(next);
  if (!saved) Log::app().error("settings preview: save failed: {}", saved.error().message);
  // The model takes the edit even when the save failed; only the log and the return value tell the
  // difference.
  model_->setConfig(std::move(next));
  return saved.has_value();
}

}  // namespace orvane
