#include "OrvaneKit/Diagnostics/DiagnosticReport.h"

#include <algorithm>

#include <fmt/format.h>

#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {
namespace {

template <class E>
void sortByRawValue(std::vector<E>& values) {
  std::sort(values.begin(), values.end(), [](E a, E b) { return toString(a) < toString(b); });
}

bool isEnabled(FeatureID id, const Configuration& config) {
  switch (id) {
    case FeatureID::windowManager: return true;  // the window engine is always on
    case FeatureID::speechToText: return config.speechToText.enabled;
    case FeatureID::windowSearch: return config.windowSearch.enabled;
    case FeatureID::agent: return config.agent.enabled;
  }
  return false;
}

// A key would travel in clear only over plain http to another machine.
bool keyOverPlaintext(const std::optional<std::string>& endpoint) {
  if (!endpoint) return false;
  const auto url = EndpointURL::parse(*endpoint);
  return url && !APIEndpointConfig::schemeAllowsKey(*url) && url->scheme == "http";
}

std::vector<std::string> findInconsistencies(const Configuration& config,
                                             const std::vector<DiagnosticReport::ModelLine>& models,
                                             SpeechBackend effectiveStt) {
  std::vector<std::string> found;
  for (const auto& model : models) {
    if (model.status.kind() == ModelStatus::Kind::notDownloaded && model.onDiskBytes > 0) {
      found.push_back(fmt::format(
          "partial download: {} has {} on disk but fails the completeness gate (expected ≥ {}) — it will "
          "re-download on next use",
          model.displayName, ModelStorage::humanSize(model.onDiskBytes),
          ModelStorage::humanSize(model.expectedBytes / 2)));
    }
  }
  const SpeechBackend selected = config.speechToText.backend;
  if (effectiveStt != selected) {
    found.push_back(
        fmt::format("STT: selected {} is not usable (API endpoint not configured) → actually "
                    "transcribes with {}",
                    toString(selected), toString(effectiveStt)));
  }
  return found;
}

}  // namespace

DiagnosticReport DiagnosticReport::gather(const Configuration& config,
                                          const PermissionStatus& permissionStatus,
                                          const std::set<FeatureID>& registeredFeatures,
                                          std::string appVersion,
                                          const std::filesystem::path& modelsDirectory,
                                          std::int64_t totalModelBytes) {
  DiagnosticReport report;

  // 1. Permissions.
  std::vector<Permission> permissions(allCases<Permission>().begin(), allCases<Permission>().end());
  sortByRawValue(permissions);
  for (const Permission permission : permissions) {
    report.permissions.push_back({permission, permissionStatus.isGranted(permission)});
  }

  // 2. Features.
  std::vector<FeatureID> features(registeredFeatures.begin(), registeredFeatures.end());
  sortByRawValue(features);
  for (const FeatureID id : features) {
    FeatureLine line{id, isEnabled(id, config), {}};
    for (const Permission permission : requiredPermissions(id)) {
      if (!permissionStatus.isGranted(permission)) line.missingPermissions.push_back(permission);
    }
    sortByRawValue(line.missingPermissions);
    report.features.push_back(std::move(line));
  }

  // 3. Models and endpoints, in the catalogue's order.
  for (const auto& descriptor : ModelCatalog::descriptors(config, registeredFeatures)) {
    if (isAPICategory(descriptor.category)) {
      report.endpoints.push_back({descriptor.id, descriptor.modality, descriptor.category,
                                  descriptor.endpoint, descriptor.endpoint.has_value(),
                                  keyOverPlaintext(descriptor.endpoint)});
      continue;
    }
    const auto probed = DiskProbe::probe(descriptor, modelsDirectory);
    report.models.push_back({descriptor.id, descriptor.displayName, descriptor.modality, descriptor.category,
                             probed.status, probed.onDiskBytes, descriptor.expectedBytes});
  }

  // 4. The speech engine chosen and the one that transcribes.
  report.selectedSttBackend = config.speechToText.backend;
  report.effectiveSttBackend = config.speechToText.effectiveBackend();
  report.hyperMode = config.speechToText.hyperMode;

  // 5, 6.
  report.inconsistencies = findInconsistencies(config, report.models, report.effectiveSttBackend);
  report.appVersion = std::move(appVersion);
  report.modelsDirectory = modelsDirectory.string();
  report.totalModelBytes = totalModelBytes;
  return report;
}

}  // namespace orvane
