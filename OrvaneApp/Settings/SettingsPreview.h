#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SettingsPane.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"

class QWidget;

namespace orvane {

// The content widget of `pane` over `settings`; empty for a pane this build
// has no view for yet.
std::unique_ptr<QWidget> makeSettingsPaneView(SettingsPane pane, SettingsModel& settings);

// A settings model on its own, for trying panes out and for their tests: an
// edit is applied to the stored configuration, validated, saved through a
// FileConfigurationStore without credential store and read back into the
// model, as the Settings window's owner does it with the coordinator. The
// other callbacks are only logged. Main thread only.
class SettingsPreview {
 public:
  // The store writes `configFile` ($XDG_CONFIG_HOME/orvane/config.json when not given).
  explicit SettingsPreview(std::optional<std::filesystem::path> configFile = std::nullopt);

  SettingsModel& model() { return *model_; }
  FileConfigurationStore& store() { return store_; }
  const std::filesystem::path& configFile() const { return store_.fileURL(); }

  // Applies one edit the way the owner does; answers whether the save worked.
  bool apply(const SettingsModel::Mutation& mutation);

 private:
  FileConfigurationStore store_;
  std::unique_ptr<SettingsModel> model_;
};

}  // namespace orvane
