#include "OrvaneKit/Models/GroundingModelCatalog.h"

#include <cstdlib>

namespace orvane {

std::string GroundingModelCatalog::hubEndpoint() {
  std::string hub;
  if (const char* value = std::getenv("HF_ENDPOINT"); value != nullptr) hub = value;
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  if (hub.empty()) hub = std::string(defaultHubEndpoint);
  return hub;
}

std::string GroundingModelCatalog::hubFileURL(std::string_view hub, std::string_view repoID,
                                              std::string_view fileName) {
  std::string url(hub);
  url += '/';
  url += repoID;
  url += "/resolve/main/";
  url += fileName;
  return url;
}

std::vector<GroundingModelSpec> GroundingModelCatalog::catalogue(std::string_view hub) {
  const std::string repo(locateAnythingCppRepo);
  return {
      GroundingModelSpec::make(std::string(locateAnythingCppQ8), repo, "locate-anything-q8_0.gguf",
                               "LocateAnything 3B GGUF (q8_0)", 6'300'000'000, true, BackendCategory::native,
                               "locate-anything-q8_0", hubFileURL(hub, repo, "locate-anything-q8_0.gguf")),
      GroundingModelSpec::make(std::string(locateAnythingCppQ4), repo, "locate-anything-q4_k.gguf",
                               "LocateAnything 3B GGUF (q4_k)", 4'700'000'000, true, BackendCategory::native,
                               "locate-anything-q4_k", hubFileURL(hub, repo, "locate-anything-q4_k.gguf")),
      GroundingModelSpec::make(std::nullopt, std::string(locateAnything8Bit), std::nullopt,
                               "LocateAnything 3B (8-bit)", 4'140'000'000, false, BackendCategory::mlx,
                               std::nullopt, std::nullopt),
      GroundingModelSpec::make(std::nullopt, std::string(locateAnything4Bit), std::nullopt,
                               "LocateAnything 3B (4-bit)", 2'960'000'000, false, BackendCategory::mlx,
                               std::nullopt, std::nullopt),
  };
}

const std::vector<GroundingModelSpec>& GroundingModelCatalog::known() {
  static const std::vector<GroundingModelSpec> rows = catalogue(hubEndpoint());
  return rows;
}

std::vector<GroundingModelSpec> GroundingModelCatalog::supported() {
  std::vector<GroundingModelSpec> out;
  for (const auto& spec : known()) {
    if (spec.runtimeSupported) out.push_back(spec);
  }
  return out;
}

std::optional<GroundingModelSpec> GroundingModelCatalog::spec(std::string_view id) {
  for (const auto& spec : known()) {
    if (spec.id == id || spec.repoID == id) return spec;
  }
  return std::nullopt;
}

std::string GroundingModelCatalog::modelID(std::string_view id) {
  return std::string(locateAnythingPrefix) + std::string(id);
}

std::optional<std::string> GroundingModelCatalog::idFromModelID(std::string_view modelID) {
  if (!modelID.starts_with(locateAnythingPrefix)) return std::nullopt;
  return std::string(modelID.substr(locateAnythingPrefix.size()));
}

std::optional<std::filesystem::path> GroundingModelCatalog::localModelURL(std::string_view id,
                                                                          const std::filesystem::path& directory) {
  const auto found = spec(id);
  if (!found || !found->diskKey || !found->fileName) return std::nullopt;
  return directory / *found->diskKey / *found->fileName;
}

std::int64_t GroundingModelCatalog::approxBytes(std::string_view id, std::int64_t fallback) {
  const auto found = spec(id);
  return found ? found->approxBytes : fallback;
}

}  // namespace orvane
