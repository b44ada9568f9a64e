/*
 * Builds the list of model rows from the configuration and the built-in model catalogues, and
 * converts between planner repository ids and row ids. The one-argument descriptors appends the
 * rows in a fixed order through small helpers for endpoint and planner rows; the two-argument form
 * calls it and filters by registered feature. Nothing is kept between calls, and the disk and
 * network are not touched here: rows carry sizes, disk keys and endpoints for others to use.
 */
#include "OrvaneKit/Features/ModelCatalog.h"

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelIDs.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"

namespace orvane {
namespace {

// The feature a model of this modality belongs to.
FeatureID featureOf(ModelModality modality) {
  // Planner and grounding share the agent, so registering or leaving out that one feature shows or
  // hides both groups of rows.
  switch (modality) {
    case ModelModality::speechToText: return FeatureID::speechToText;
    case ModelModality::vision: return FeatureID::windowSearch;
    case ModelModality::planner:
    case ModelModality::grounding: return FeatureID::agent;
  }
  return FeatureID::agent;
}

// An endpoint row. A configured API backend fixes the category; otherwise the
// endpoint's host decides, so the row shows what choosing it would give.
ModelDescriptor apiDescriptor(std::string_view id, ModelModality modality, const APIEndpointConfig& api,
                              BackendCategory activeCategory) {
  // With an in-process backend active, an endpoint on a loopback host still gives localAPI here,
  // although the endpoint is not in use.
  const auto category = isAPICategory(activeCategory) ? activeCategory : ModelCatalog::inferAPICategory(api);
  std::string name = api.model;
  // The name depends on the category found above: an empty model name on a loopback endpoint
  // becomes "API (local)".
  if (name.empty()) name = category == BackendCategory::localAPI ? "API (local)" : "API (remote)";
  std::optional<std::string> endpoint;
  // A URL that does not parse leaves the endpoint empty, but the row is still listed.
  if (auto url = api.url()) endpoint = url->text;
  return ModelDescriptor{
      .id = std::string(id),
      .displayName = std::move(name),
      .modality = modality,
      .category = category,
      .expectedBytes = 0,
      .endpoint = std::move(endpoint),
      .diskKey = std::nullopt,
  };
}

// The repository a local vision or planner model is fetched from: its GGUF
// build's, where the catalogue names one.
std::string sourceOf(const std::string& repoID) { return VLMModelCatalog::linuxBuildSource(repoID).value_or(repoID); }

// The row id, disk key and source all derive from repoID, while the display name is only a label.
// The source may name a different repository than the id does, so the id must not be used as the
// place to download from.
ModelDescriptor plannerDescriptor(const std::string& repoID, std::string displayName, std::int64_t bytes,
                                  bool runnable = true) {
  return ModelDescriptor{
      .id = ModelCatalog::plannerModelID(repoID),
      .displayName = std::move(displayName),
      .modality = ModelModality::planner,
      .category = BackendCategory::mlx,
      .expectedBytes = bytes,
      .endpoint = std::nullopt,
      .diskKey = ModelStorage::repoKey(repoID),
      .runnableHere = runnable,
      .sourceID = sourceOf(repoID),
  };
}

// A catalogue model is runnable when the catalogue says so; any other
// repository is tried as it is.
bool isRunnable(const std::string& repoID, ModelModality modality) {
  // An empty lookup result counts as runnable, so a custom repository is not blocked merely
  // because the catalogue does not know it.
  auto spec = VLMModelCatalog::spec(repoID, modality);
  return !spec || spec->runtimeSupported;
}

}  // namespace

std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& config) {
  std::vector<ModelDescriptor> out;

  // 1. The four local speech engines; the two endpoint engines share one row.
  for (auto backend : inProcessSpeechBackends()) {
    const auto set = ModelSizeCatalog::speechModelSet(backend);
    // The key is copied into an owned string for the descriptor; an engine without a disk key
    // keeps an empty optional.
    std::optional<std::string> diskKey;
    if (auto key = sttDiskKey(backend)) diskKey = std::string(*key);
    out.push_back(ModelDescriptor{
        .id = modelID(backend),
        .displayName = std::string(displayName(backend)),
        .modality = ModelModality::speechToText,
        .category = backendCategory(backend),
        .expectedBytes = ModelSizeCatalog::expectedBytes(backend),
        .endpoint = std::nullopt,
        .diskKey = std::move(diskKey),
        .runnableHere = true,
        .sourceID = std::string(set ? set->repository : std::string_view()),
    });
  }
  // 2. The speech endpoint.
  out.push_back(apiDescriptor(model_ids::speechAPI, ModelModality::speechToText, config.speechToText.api,
                              backendCategory(config.speechToText.backend)));

  // 3-5. Window search: text recognition only, the on-device model, the endpoint.
  const auto& search = config.windowSearch;
  // The lookup is by modality as well as id, so a repository known only as a planner gets no
  // catalogue name here and shows its raw id.
  const auto visionSpec = VLMModelCatalog::spec(search.vlmModel, ModelModality::vision);
  out.push_back(ModelDescriptor{
      .id = std::string(model_ids::visionOCROnly),
      .displayName = "OCR only (no VLM)",
      .modality = ModelModality::vision,
      .category = BackendCategory::system,
      .expectedBytes = 0,
      .endpoint = std::nullopt,
      .diskKey = std::nullopt,
  });
  // The row id is fixed while name, size, disk key and source follow the configured model.
  // Changing vlmModel therefore changes what this row describes but not its id, so the id alone
  // does not tell which repository is meant.
  out.push_back(ModelDescriptor{
      .id = std::string(model_ids::visionMLX),
      // The catalogue's name for a model it knows; the id itself otherwise.
      .displayName = visionSpec ? visionSpec->displayName : search.vlmModel,
      .modality = ModelModality::vision,
      .category = BackendCategory::mlx,
      .expectedBytes =
          VLMModelCatalog::approxBytes(search.vlmModel, ModelModality::vision, ModelSizeCatalog::defaultVLMBytes),
      .endpoint = std::nullopt,
      .diskKey = ModelStorage::repoKey(search.vlmModel),
      .runnableHere = isRunnable(search.vlmModel, ModelModality::vision),
      .sourceID = sourceOf(search.vlmModel),
  });
  out.push_back(
      apiDescriptor(model_ids::visionAPI, ModelModality::vision, search.api, backendCategory(search.describeBackend)));

  // 6-7. The known planner models, then the configured one when it is not among them.
  const auto& planner = config.agent.vlmPlanner;
  // Tracks whether the configured planner already has a row, so that it is not listed twice. If
  // the catalogue holds A and B and the configuration names B, the result is A, B; if it names C,
  // the result is A, B, C.
  bool configuredIsKnown = false;
  for (const auto& spec : VLMModelCatalog::models(ModelModality::planner)) {
    if (spec.repoID == planner.modelID) configuredIsKnown = true;
    out.push_back(plannerDescriptor(spec.repoID, spec.displayName, spec.approxBytes, spec.runtimeSupported));
  }
  if (!configuredIsKnown) {
    // A custom planner has no catalogue name, so its id serves as the label. Its size falls back
    // to the default estimate when none is known, and the omitted last argument marks it runnable.
    out.push_back(plannerDescriptor(
        planner.modelID, planner.modelID,
        VLMModelCatalog::approxBytes(planner.modelID, ModelModality::planner, ModelSizeCatalog::defaultVLMBytes)));
  }
  // 8. The planner endpoint.
  out.push_back(
      apiDescriptor(model_ids::plannerAPI, ModelModality::planner, planner.api, backendCategory(planner.backend)));

  // 9-10. Grounding: the planner itself, then the runnable detection models.
  out.push_back(ModelDescriptor{
      .id = std::string(GroundingModelCatalog::plannerVLMID),
      .displayName = "Planner VLM coarse-to-fine",
      .modality = ModelModality::grounding,
      .category = BackendCategory::system,
      .expectedBytes = 0,
      .endpoint = std::nullopt,
      .diskKey = std::nullopt,
  });
  for (const auto& spec : GroundingModelCatalog::supported()) {
    // A detection model's own disk key wins; without one, the key is derived from the repository
    // id. Its category comes from the spec's runtime, unlike the planner rows, which are fixed to
    // mlx.
    out.push_back(ModelDescriptor{
        .id = GroundingModelCatalog::modelID(spec.id),
        .displayName = spec.displayName,
        .modality = ModelModality::grounding,
        .category = spec.runtime,
        .expectedBytes = spec.approxBytes,
        .endpoint = std::nullopt,
        .diskKey = spec.diskKey ? spec.diskKey : ModelStorage::repoKey(spec.repoID),
        .runnableHere = true,
        .sourceID = spec.repoID,
    });
  }
  return out;
}

std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& config,
                                                       const std::set<FeatureID>& registeredFeatures) {
  std::vector<ModelDescriptor> out;
  // The one-argument overload returns a temporary that lives until the loop ends, so its elements
  // can be moved out. The filter keeps their order.
  for (auto& descriptor : descriptors(config)) {
    if (registeredFeatures.contains(featureOf(descriptor.modality))) out.push_back(std::move(descriptor));
  }
  return out;
}

// plannerRepoID undoes this, so both must use the same prefix: "org/model" becomes
// "planner.mlx:org/model" and comes back as "org/model".
std::string ModelCatalog::plannerModelID(std::string_view repoID) {
  return std::string(model_ids::plannerMLXPrefix) + std::string(repoID);
}

std::optional<std::string> ModelCatalog::plannerRepoID(std::string_view id) {
  if (!id.starts_with(model_ids::plannerMLXPrefix)) return std::nullopt;
  // The prefix was checked above, so the offset is at most the id's length; an id that is just the
  // prefix gives an empty string, not none.
  return std::string(id.substr(model_ids::plannerMLXPrefix.size()));
}

BackendCategory ModelCatalog::inferAPICategory(const APIEndpointConfig& api) {
  const auto url = api.url();
  // The test of `url` comes first because an endpoint without a usable URL has nothing to
  // dereference; it then counts as remote.
  return url && APIEndpointConfig::isLoopbackHost(*url) ? BackendCategory::localAPI : BackendCategory::remoteAPI;
}

}  // namespace orvane
