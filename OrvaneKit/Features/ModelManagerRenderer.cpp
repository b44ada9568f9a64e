/*
 * Builds the model pane's view state from probed models and the configuration, keeping nothing
 * between calls. Rendering first settles which id the configuration selects per modality and which
 * disk keys occur more than once, because each row needs both answers. It then groups the rows
 * into sections, and a separate pass over the same models sums the bytes and counts the ready
 * ones. The text helpers work their strings out from the stored fields on each call, so no label
 * can go stale.
 */
#include "OrvaneKit/Features/ModelManagerRenderer.h"

#include <array>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelIDs.h"
#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {
namespace {

// Parsing and allCases both read this list. An action added to the enum but not here would have a
// name that fromString cannot find.
constexpr std::array rowActions = {
    ModelRowAction::use, ModelRowAction::download, ModelRowAction::reveal, ModelRowAction::deleteFiles,
    ModelRowAction::configure,
};

}  // namespace

std::string_view toString(ModelRowAction action) {
  switch (action) {
    case ModelRowAction::use: return "use";
    case ModelRowAction::download: return "download";
    case ModelRowAction::reveal: return "reveal";
    case ModelRowAction::deleteFiles: return "delete";
    case ModelRowAction::configure: return "configure";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "use";
}

template <>
std::optional<ModelRowAction> fromString<ModelRowAction>(std::string_view text) {
  // Compares against toString, so the two directions cannot drift apart. The match is exact:
  // "delete" gives deleteFiles, while "deleteFiles" gives none.
  for (auto action : rowActions) {
    if (toString(action) == text) return action;
  }
  return std::nullopt;
}

template <>
std::span<const ModelRowAction> allCases<ModelRowAction>() {
  // The array has static storage, so the returned span stays valid for callers that keep it.
  return rowActions;
}

std::string_view modalityTitle(ModelModality modality) {
  switch (modality) {
    case ModelModality::speechToText: return "Speech to Text";
    case ModelModality::vision: return "Search";
    case ModelModality::planner: return "Agent Planner";
    case ModelModality::grounding: return "Agent Grounding";
  }
  return "Speech to Text";
}

std::string ModelRow::statusText() const { return std::string(status.glyph()) + " " + status.menuLabel(); }

std::string ModelRow::selectionLabel() const {
  if (!isSelected) return "";
  const auto kind = status.kind();
  return kind == ModelStatus::Kind::ready || kind == ModelStatus::Kind::unknown ? "active" : "selected";
}

std::string ModelRow::runsText() const { return std::string(runsLabel(category)); }

std::string ModelRow::sizeText() const { return onDiskBytes > 0 ? ModelStorage::humanSize(onDiskBytes) : ""; }

std::string ModelRow::downloadSizeText() const {
  return expectedBytes > 0 ? ModelStorage::humanSize(expectedBytes) : "";
}

std::string ModelRow::footprintText() const {
  if (onDiskBytes >= 1) return "On disk " + ModelStorage::humanSize(onDiskBytes);
  if (expectedBytes >= 1) return "Download size " + ModelStorage::humanSize(expectedBytes);
  return "";
}

std::int64_t ModelManagerViewState::reclaimableBytes() const {
  // The two sizes come from separate sources, so the models' sum can exceed the folder's size: 100
  // in the folder against 120 for the models gives 0 here, not -20.
  const auto difference = cacheOnDiskBytes - totalOnDiskBytes;
  return difference < 0 ? 0 : difference;
}

std::string ModelManagerViewState::cacheLine() const {
  const auto difference = cacheOnDiskBytes - totalOnDiskBytes;
  // Works on the signed difference, so a negative one also yields no line. Exactly 52,428,800
  // bytes is already enough to show it.
  if (difference < cacheLineThresholdBytes) return "";
  return "Cache folder: " + ModelStorage::humanSize(cacheOnDiskBytes) + " (" + ModelStorage::humanSize(difference) +
         " reclaimable)";
}

std::map<ModelModality, std::string> ModelManagerRenderer::selectedIDs(const Configuration& config) {
  std::map<ModelModality, std::string> ids;
  ids[ModelModality::speechToText] = modelID(config.speechToText.backend);

  switch (config.windowSearch.describeBackend) {
    // With no vision entry in the map, render marks no vision row as selected.
    case DescribeBackend::off: break;
    case DescribeBackend::ocrOnly: ids[ModelModality::vision] = model_ids::visionOCROnly; break;
    case DescribeBackend::onDeviceVLM: ids[ModelModality::vision] = model_ids::visionMLX; break;
    case DescribeBackend::localAPI:
    // Both kinds of endpoint select the same row; which of the two is in use shows only in the
    // endpoint editor's category.
    case DescribeBackend::remoteAPI: ids[ModelModality::vision] = model_ids::visionAPI; break;
  }

  const auto& planner = config.agent.vlmPlanner;
  // Only the mlx backend has its configured model id translated to a catalogue id; with any other
  // backend that id is ignored and the endpoint row is selected.
  ids[ModelModality::planner] = planner.backend == PlannerBackend::mlx ? ModelCatalog::plannerModelID(planner.modelID)
                                                                       : std::string(model_ids::plannerAPI);

  // A detection model counts only when the catalogue can run it; anything
  // else leaves the planner to locate targets.
  std::string grounding(model_ids::groundingPlannerVLM);
  if (planner.groundingBackend == GroundingBackend::locateAnything) {
    if (auto spec = GroundingModelCatalog::spec(planner.groundingModelID); spec && spec->runtimeSupported) {
      grounding = GroundingModelCatalog::modelID(planner.groundingModelID);
    }
  }
  ids[ModelModality::grounding] = std::move(grounding);
  return ids;
}

// Actions are appended in the order the enum declares them. An unselected endpoint model with
// nothing on disk gets use and configure; a selected one keeps only configure.
ModelRow ModelManagerRenderer::row(const ModelInfo& info, bool isSelected, const std::set<std::string>& sharedKeys) {
  const auto& d = info.descriptor;
  ModelRow row{
      .id = d.id,
      .displayName = d.displayName,
      .sourceID = d.sourceID,
      .modality = d.modality,
      .category = d.category,
      .status = info.status,
      .expectedBytes = d.expectedBytes,
      .onDiskBytes = info.onDiskBytes,
      .isSelected = isSelected,
      .actions = {},
      .sharesDiskKey = d.diskKey && !d.diskKey->empty() && sharedKeys.contains(*d.diskKey),
  };
  if (!d.runnableHere) {
    // Listed so the user knows of it; its files, if any, can still go.
    row.displayName += std::string(notRunnableSuffix);
    // Replaces whatever the probe reported, so such a row never reads as ready. The early return
    // below also keeps use and download away from it.
    row.status = ModelStatus::failed(std::string(notRunnableReason));
    if (info.onDiskBytes > 0) {
      row.actions.push_back(ModelRowAction::reveal);
      row.actions.push_back(ModelRowAction::deleteFiles);
    }
    return row;
  }
  if (!isSelected) row.actions.push_back(ModelRowAction::use);
  // A failed download can be tried again.
  if (d.isInProcess() && d.category != BackendCategory::system &&
      (info.status.kind() == ModelStatus::Kind::notDownloaded || info.status.kind() == ModelStatus::Kind::failed)) {
    // A failed model with bytes on disk gets download as well as reveal and delete. An unknown
    // status offers no download.
    row.actions.push_back(ModelRowAction::download);
  }
  if (info.onDiskBytes > 0) {
    row.actions.push_back(ModelRowAction::reveal);
    row.actions.push_back(ModelRowAction::deleteFiles);
  }
  if (isAPICategory(d.category)) row.actions.push_back(ModelRowAction::configure);
  return row;
}

ModelManagerViewState ModelManagerRenderer::render(const std::vector<ModelInfo>& infos, const Configuration& config,
                                                   std::int64_t cacheOnDiskBytes) {
  const auto selected = selectedIDs(config);

  std::map<std::string, int> keyCounts;
  for (const auto& info : infos) {
    // Models without a key, or with an empty one, are left out; otherwise unrelated models without
    // files would appear to share them.
    if (info.descriptor.diskKey && !info.descriptor.diskKey->empty()) ++keyCounts[*info.descriptor.diskKey];
  }
  std::set<std::string> sharedKeys;
  for (const auto& [key, count] : keyCounts) {
    // With keys a, a and b, only a ends up in the set, and both of its rows are flagged as
    // sharing.
    if (count > 1) sharedKeys.insert(key);
  }

  ModelManagerViewState state;
  for (auto modality : allCases<ModelModality>()) {
    ModelManagerSection section{.modality = modality, .title = std::string(modalityTitle(modality)), .rows = {}};
    const auto chosen = selected.find(modality);
    // Walking the whole list once per modality keeps the catalogue order inside each section,
    // while allCases sets the order of the sections.
    for (const auto& info : infos) {
      if (info.descriptor.modality != modality) continue;
      // The lookup may have found nothing, so the end check must come before the id is read.
      const bool isSelected = chosen != selected.end() && chosen->second == info.descriptor.id;
      section.rows.push_back(row(info, isSelected, sharedKeys));
    }
    // A modality without models gets no section, though its endpoint editor is still built below.
    if (!section.rows.empty()) state.sections.push_back(std::move(section));
  }

  // Files shared by several rows are counted once, at their first row. The
  // ready count takes a downloaded model once for its files, and each
  // built-in engine, which needs no files and is ready as it ships (the
  // recogniser, OCR); the endpoints are no models of this machine's.
  std::set<std::string> countedKeys;
  // The prefixes used below keep a disk key and a model id with the same text from merging into
  // one entry.
  std::set<std::string> readyKeys;
  for (const auto& info : infos) {
    const auto& key = info.descriptor.diskKey;
    // The insert runs only for a non-empty key and reports false on a repeat. Two rows of 100
    // bytes under one key plus a keyless row of 5 give 105, not 205.
    if (!key || key->empty() || countedKeys.insert(*key).second) state.totalOnDiskBytes += info.onDiskBytes;
    // Comes after the sum on purpose: files of a model that cannot run here still take up space,
    // but the model is not counted as ready.
    if (!info.descriptor.runnableHere || !info.status.isReady()) continue;
    if (key && !key->empty()) {
      readyKeys.insert("files:" + *key);
    } else if (info.descriptor.category == BackendCategory::system && info.descriptor.isInProcess()) {
      readyKeys.insert("built-in:" + info.descriptor.id);
    }
  }
  const std::size_t readyCount = readyKeys.size();
  state.cacheOnDiskBytes = cacheOnDiskBytes;
  state.summaryLine = ModelStorage::humanSize(state.totalOnDiskBytes) + " \u00B7 " + std::to_string(readyCount) +
                      (readyCount == 1 ? " model ready" : " models ready");
  state.endpoints = buildEndpointStates(config);
  // The folder problem is not set here and stays empty in the returned state.
  return state;
}

std::vector<EndpointEditorState> ModelManagerRenderer::buildEndpointStates(const Configuration& config) {
  // Each editor holds its own copy of the endpoint settings, so the returned states do not depend
  // on the configuration's lifetime.
  const auto editor = [](ModelModality modality, BackendCategory category, const APIEndpointConfig& api) {
    return EndpointEditorState{
        .modality = modality, .title = std::string(modalityTitle(modality)), .selectedCategory = category, .api = api};
  };
  const auto& planner = config.agent.vlmPlanner;
  return {
      editor(ModelModality::speechToText, backendCategory(config.speechToText.backend), config.speechToText.api),
      editor(ModelModality::vision, backendCategory(config.windowSearch.describeBackend), config.windowSearch.api),
      editor(ModelModality::planner, backendCategory(planner.backend), planner.api),
      editor(ModelModality::grounding, backendCategory(planner.groundingBackend), APIEndpointConfig::empty()),
  };
}

}  // namespace orvane
