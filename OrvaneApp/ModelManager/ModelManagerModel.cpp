/*
 * Holds the state that the Models pane draws and announces writes with a signal that carries no
 * data, so a listener rereads what it needs through the getters. A full render arrives through
 * apply, while downloads, progress and messages change separately between renders and are keyed by
 * model id.
 */
#include "OrvaneApp/ModelManager/ModelManagerModel.h"

namespace orvane {

ModelManagerModel::ModelManagerModel() { viewState_.summaryLine = "—"; }

void ModelManagerModel::apply(const ModelManagerViewState& viewState, const Configuration& config) {
  viewState_ = viewState;
  // Both members are replaced before the signal, so a slot never sees new rows beside old
  // endpoints.
  endpoints_ = {{ModelModality::speechToText, config.speechToText.api},
                {ModelModality::vision, config.windowSearch.api},
                {ModelModality::planner, config.agent.vlmPlanner.api},
                {ModelModality::grounding, APIEndpointConfig::empty()}};
  emit changed();
}

std::vector<ModelRow> ModelManagerModel::rows(ModelModality modality) const {
  for (const auto& section : viewState_.sections) {
    if (section.modality == modality) return section.rows;
  }
  return {};
}

void ModelManagerModel::setDownloading(const std::string& id, bool downloading) {
  if (downloading) {
    downloading_.insert(id);
  } else {
    downloading_.erase(id);
  }
  emit changed();
}

// No fraction erases the entry, and a downloading row then shows a busy bar. setDownloading leaves
// progress alone.
void ModelManagerModel::setProgress(const std::string& id, std::optional<double> fraction) {
  if (fraction) {
    progress_[id] = *fraction;
  } else {
    progress_.erase(id);
  }
  emit changed();
}

void ModelManagerModel::setStatusMessage(std::optional<std::string> message, std::optional<ModelModality> modality) {
  statusMessage_ = std::move(message);
  statusModality_ = modality;
  emit changed();
}

std::optional<std::string> ModelManagerModel::rowMessage(const std::string& id) const {
  auto it = rowMessages_.find(id);
  if (it == rowMessages_.end()) return std::nullopt;
  return it->second;
}

void ModelManagerModel::setRowMessage(const std::string& id, std::string message) {
  rowMessages_[id] = std::move(message);
  emit changed();
}

void ModelManagerModel::clearRowMessages() {
  // Nothing to clear means no signal, which spares each listening section a rebuild.
  if (rowMessages_.empty()) return;
  rowMessages_.clear();
  emit changed();
}

void ModelManagerModel::setViewedCategory(ModelModality modality, BackendCategory category) {
  viewedCategory_[modality] = category;
  emit changed();
}

}  // namespace orvane
