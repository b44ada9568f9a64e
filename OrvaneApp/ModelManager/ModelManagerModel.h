#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelManagerRenderer.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// The observable state of the model manager: what the model lists, endpoint
// editors, download indicators and status line show, and the callbacks through
// which the views ask for changes. The controller writes it (the category
// pickers write `viewedCategory`); every write emits `changed`. Main thread.
class ModelManagerModel : public QObject {
  Q_OBJECT

 public:
  ModelManagerModel();

  const ModelManagerViewState& viewState() const { return viewState_; }
  const std::map<ModelModality, APIEndpointConfig>& endpoints() const { return endpoints_; }
  const std::set<std::string>& downloading() const { return downloading_; }
  const std::map<std::string, double>& progress() const { return progress_; }
  const std::optional<std::string>& statusMessage() const { return statusMessage_; }
  // The modality the status message is about; none for every section.
  const std::optional<ModelModality>& statusModality() const { return statusModality_; }
  // A message under one row, such as why its download failed.
  std::optional<std::string> rowMessage(const std::string& id) const;
  const std::map<ModelModality, BackendCategory>& viewedCategory() const { return viewedCategory_; }

  // The view state, and the four endpoints of the configuration (grounding's
  // always empty). Downloads, progress, the message and the viewed categories stay.
  void apply(const ModelManagerViewState& viewState, const Configuration& config);
  // The rows of the first section of `modality`; empty without one.
  std::vector<ModelRow> rows(ModelModality modality) const;
  bool isDownloading(const std::string& id) const { return downloading_.contains(id); }

  void setDownloading(const std::string& id, bool downloading);
  void setProgress(const std::string& id, std::optional<double> fraction);
  void setStatusMessage(std::optional<std::string> message, std::optional<ModelModality> modality = std::nullopt);
  void setRowMessage(const std::string& id, std::string message);
  void clearRowMessages();
  void setViewedCategory(ModelModality modality, BackendCategory category);

  // Installed by the controller; a caller that finds one empty does nothing.
  std::function<void()> onRefresh;
  std::function<void(const std::string& id)> onUse;
  std::function<void(ModelModality, BackendCategory)> onSetCategory;
  std::function<void()> onReveal;
  std::function<void(ModelModality, const APIEndpointConfig&)> onSaveEndpoint;
  std::function<void(const std::string& id)> onDownload;
  std::function<void(const std::string& id)> onDelete;
  std::function<void(const std::string& id)> onCancelDownload;

 signals:
  void changed();

 private:
  ModelManagerViewState viewState_;
  std::map<ModelModality, APIEndpointConfig> endpoints_;
  std::set<std::string> downloading_;
  std::map<std::string, double> progress_;
  std::optional<std::string> statusMessage_;
  std::optional<ModelModality> statusModality_;
  std::map<std::string, std::string> rowMessages_;
  std::map<ModelModality, BackendCategory> viewedCategory_;
};

}  // namespace orvane
