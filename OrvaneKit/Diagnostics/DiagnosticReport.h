#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Accessibility/PermissionStatus.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// A snapshot of everything that decides whether the features can work:
// permissions, features, the models the configuration calls for and whether
// they are on disk, the model endpoints, the speech engine chosen and the one
// that actually transcribes, and the inconsistencies between these in plain
// language. Renders nothing and changes nothing.
struct DiagnosticReport {
  struct PermissionLine {
    Permission permission = Permission::accessibility;
    bool granted = false;
    bool operator==(const PermissionLine&) const = default;
  };

  struct FeatureLine {
    FeatureID id = FeatureID::windowManager;
    bool enabled = false;
    std::vector<Permission> missingPermissions;  // required and not granted, by raw value

    bool isRunnable() const { return enabled && missingPermissions.empty(); }
    bool operator==(const FeatureLine&) const = default;
  };

  // A model run in the application (every category but the two endpoint ones).
  struct ModelLine {
    std::string id;
    std::string displayName;
    ModelModality modality = ModelModality::speechToText;
    BackendCategory category = BackendCategory::system;
    ModelStatus status = ModelStatus::notDownloaded();  // ready or notDownloaded
    std::int64_t onDiskBytes = 0;
    std::int64_t expectedBytes = 0;
    bool operator==(const ModelLine&) const = default;
  };

  // A model reached over HTTP.
  struct EndpointLine {
    std::string id;
    ModelModality modality = ModelModality::speechToText;
    BackendCategory category = BackendCategory::remoteAPI;
    std::optional<std::string> endpoint;  // the endpoint URL's text
    bool configured = false;              // there is an endpoint URL
    bool keyOverPlaintext = false;        // an API key would cross the network unencrypted
    bool operator==(const EndpointLine&) const = default;
  };

  std::string appVersion;
  std::string modelsDirectory;
  std::int64_t totalModelBytes = 0;
  std::vector<PermissionLine> permissions;  // all three, by raw value
  std::vector<FeatureLine> features;        // the registered features, by raw value
  SpeechBackend effectiveSttBackend = SpeechBackend::appleSpeechAnalyzer;
  SpeechBackend selectedSttBackend = SpeechBackend::appleSpeechAnalyzer;
  bool hyperMode = false;
  std::vector<ModelLine> models;
  std::vector<EndpointLine> endpoints;
  std::vector<std::string> inconsistencies;

  // Builds the report. Cannot fail; a folder that cannot be read counts as
  // empty. Walks the models directory on the calling thread (folder sizes and
  // unfinished downloads) and reads nothing else. Any thread.
  static DiagnosticReport gather(const Configuration& config, const PermissionStatus& permissions,
                                 const std::set<FeatureID>& registeredFeatures, std::string appVersion,
                                 const std::filesystem::path& modelsDirectory, std::int64_t totalModelBytes);

  bool operator==(const DiagnosticReport&) const = default;
};

}  // namespace orvane
