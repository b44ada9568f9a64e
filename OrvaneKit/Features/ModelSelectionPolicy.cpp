#include "OrvaneKit/Features/ModelSelectionPolicy.h"

#include <optional>
#include <string>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelManagerRenderer.h"
#include "OrvaneKit/Features/ModelSelection.h"

namespace orvane {
namespace {

// The reason the registry gives a probe that did not answer in time.
constexpr std::string_view probeTimeoutReason = "probe timeout";

bool isReady(const ModelRow& row) { return row.status.isReady(); }

// The one row matching `predicate`, or none when there are none or several.
template <class Predicate>
const ModelRow* single(const std::vector<ModelRow>& rows, Predicate&& predicate) {
  const ModelRow* found = nullptr;
  for (const auto& row : rows) {
    if (!predicate(row)) continue;
    if (found != nullptr) return nullptr;
    found = &row;
  }
  return found;
}

// The endpoint's selected category while it can be used; otherwise the
// modality's on-device fallback.
BackendCategory defaultCategory(const EndpointEditorState& endpoint) {
  if (!endpoint.usesAPI() || endpoint.api.isConfigured()) return endpoint.selectedCategory;
  return endpoint.modality == ModelModality::planner ? BackendCategory::mlx : BackendCategory::system;
}

const ModelRow* singleReadySystemRow(const std::vector<ModelRow>& rows) {
  return single(rows, [](const ModelRow& row) { return row.category == BackendCategory::system && isReady(row); });
}

// A failure that says nothing about whether the model can be used: a
// configured endpoint that did not answer this time (a local server not yet up
// at login), or an on-device model whose probe ran out of time. An endpoint
// that is not configured is never transient.
bool isTransientFailure(const ModelRow& row, const EndpointEditorState& endpoint) {
  if (row.status.kind() != ModelStatus::Kind::failed) return false;
  if (isAPICategory(row.category)) return endpoint.api.isConfigured();
  return row.status.reason() == probeTimeoutReason;
}

// An in-process model whose files are being fetched, or, outside grounding,
// still to be fetched. Grounding keeps falling back to the planner while no
// detection model is on disk, as the planner locates targets just as well.
bool isAwaitingDownload(const ModelRow& row) {
  if (row.category == BackendCategory::system || isAPICategory(row.category)) return false;
  const auto kind = row.status.kind();
  if (kind == ModelStatus::Kind::downloading) return true;
  return kind == ModelStatus::Kind::notDownloaded && row.modality != ModelModality::grounding;
}

// The id to switch the modality to, or none to leave it as it is. The steps
// run in this order; where several rows qualify, a step does not decide.
std::optional<std::string> preferredSelection(ModelModality modality, const std::vector<ModelRow>& rows,
                                              const EndpointEditorState& endpoint, const Configuration& config) {
  // Window search without a describe model is left alone.
  if (modality == ModelModality::vision && config.windowSearch.describeBackend == DescribeBackend::off) {
    return std::nullopt;
  }

  // A ready selection is never changed.
  const ModelRow* current = nullptr;
  const auto selected = ModelManagerRenderer::selectedIDs(config);
  if (auto it = selected.find(modality); it != selected.end()) {
    for (const auto& row : rows) {
      if (row.id == it->second) {
        current = &row;
        break;
      }
    }
  }
  if (current != nullptr && isReady(*current)) return std::nullopt;
  // Nor is one whose probe failed for a passing reason.
  if (current != nullptr && isTransientFailure(*current, endpoint)) return std::nullopt;
  // Nor an on-device model the user chose that is still to be downloaded or
  // downloading: choosing it starts its download, and only a failed download
  // gives it up.
  if (current != nullptr && isAwaitingDownload(*current)) return std::nullopt;

  const auto category = defaultCategory(endpoint);
  std::vector<ModelRow> candidates;
  for (const auto& row : rows) {
    if (row.category == category) candidates.push_back(row);
  }

  if (const auto* row = single(candidates, isReady)) return row->id;
  if (const auto* row = singleReadySystemRow(rows)) return row->id;
  if (const auto* row = single(rows, isReady)) return row->id;

  // Keep a configured model that is not ready yet (for instance still to be
  // downloaded) when it is of the category the user chose.
  if (current != nullptr && current->category == category) return std::nullopt;

  if (modality == ModelModality::planner) {
    const auto configured = ModelCatalog::plannerModelID(config.agent.vlmPlanner.modelID);
    for (const auto& row : candidates) {
      if (row.id == configured) return row.id;
    }
  }
  if (candidates.size() == 1) return candidates.front().id;
  return std::nullopt;
}

// How a sentence says which model a modality uses now.
std::string usesText(ModelModality modality) {
  switch (modality) {
    case ModelModality::speechToText: return "dictation uses ";
    case ModelModality::vision: return "window search uses ";
    case ModelModality::planner: return "the agent plans with ";
    case ModelModality::grounding: return "the agent locates targets with ";
  }
  return "";
}

}  // namespace

std::optional<std::string> ModelSelectionPolicy::notice(const Configuration& before, const Configuration& after,
                                                        const std::vector<ModelInfo>& infos,
                                                        const std::map<std::string, std::string>& downloadFailures) {
  const auto was = ModelManagerRenderer::selectedIDs(before);
  const auto now = ModelManagerRenderer::selectedIDs(after);
  const auto info = [&infos](const std::string& id) -> const ModelInfo* {
    for (const auto& candidate : infos) {
      if (candidate.descriptor.id == id) return &candidate;
    }
    return nullptr;
  };
  std::string text;
  for (const auto& [modality, id] : now) {
    auto old = was.find(modality);
    if (old == was.end() || old->second == id) continue;
    const ModelInfo* from = info(old->second);
    const ModelInfo* to = info(id);
    const std::string fromName = from ? from->descriptor.displayName : old->second;
    const std::string toName = to ? to->descriptor.displayName : id;
    std::string why;
    if (auto failure = downloadFailures.find(old->second); failure != downloadFailures.end()) {
      why = " could not be downloaded (" + failure->second + ")";
    } else if (from && from->status.kind() == ModelStatus::Kind::failed) {
      why = " could not be used (" + from->status.reason() + ")";
    } else if (from && from->status.kind() == ModelStatus::Kind::notDownloaded) {
      why = " is not downloaded";
    } else {
      why = " is not ready";
    }
    if (!text.empty()) text += " ";
    text += fromName + why + "; " + usesText(modality) + toName + ".";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

Configuration ModelSelectionPolicy::reconcile(const Configuration& config, const std::vector<ModelInfo>& infos) {
  Configuration working = config;
  // Rendered once from the unchanged configuration; the modalities' fields do
  // not overlap, so each one's rows stay valid while the others change.
  const auto view = ModelManagerRenderer::render(infos, config, 0);
  for (const auto& section : view.sections) {
    const EndpointEditorState* endpoint = nullptr;
    for (const auto& state : view.endpoints) {
      if (state.modality == section.modality) {
        endpoint = &state;
        break;
      }
    }
    if (endpoint == nullptr) continue;
    if (auto id = preferredSelection(section.modality, section.rows, *endpoint, working)) {
      ModelSelection::apply(*id, working);
    }
  }
  return working.validated();
}

}  // namespace orvane
