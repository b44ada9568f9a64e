#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"

namespace orvane {

// When the settings file was read:
//   launch  the one load at launch: what cannot be used takes its default
//   reload  the file changed on disk: what cannot be used keeps its running value
enum class ConfigurationReadMoment { launch, reload };

// What the user is told about a read of the settings file that could not use
// all of it: a short tray row with the details in its tooltip, and a notice
// that names each value that was not used and where the old file is kept.
// Nothing (empty texts, no alert) for a file that was used in full.
struct ConfigurationNotice {
  std::string row;
  std::string detail;
  std::optional<Alert> alert;
  // A folder in the file's place: the tray says settings are not being saved.
  bool unsavable = false;

  bool operator==(const ConfigurationNotice&) const = default;

  static ConfigurationNotice from(const ConfigurationReadReport& report, const std::filesystem::path& file,
                                  ConfigurationReadMoment moment);
};

}  // namespace orvane
