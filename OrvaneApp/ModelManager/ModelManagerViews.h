#pragma once

#include <QGroupBox>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/ModelManager/ModelManagerModel.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvane {

// The editor of one modality's OpenAI-compatible endpoint, local or remote.
class EndpointFields : public QWidget {
 public:
  EndpointFields(ModelManagerModel& model, ModelModality modality, BackendCategory category,
                 QWidget* parent = nullptr);

  void setCategory(BackendCategory category);
  // Fills the fields from the view model's endpoint of the modality.
  void load();
  // Sends the endpoint to the view model's onSaveEndpoint. A local port that is
  // not a number from 1 to 65535 saves nothing and shows why.
  void save();

  // scheme://localhost:<port>/<path>, the port and path checked and encoded;
  // none while the port is not a valid number.
  std::optional<std::string> composedLocalURL() const;

  QLabel* resolvedURL() const { return resolved_; }
  QComboBox* scheme() const { return scheme_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* path() const { return path_; }
  QLineEdit* baseURL() const { return baseURL_; }
  QLineEdit* modelID() const { return modelID_; }
  QLineEdit* apiKey() const { return apiKey_; }
  QPushButton* saveButton() const { return save_; }
  QLabel* error() const { return error_; }

 private:
  void layoutForCategory();
  void updateResolved();

  ModelManagerModel& model_;
  ModelModality modality_;
  BackendCategory category_;
  std::optional<APIEndpointConfig> loaded_;
  QLabel* caption_ = nullptr;
  QLabel* resolvedTitle_ = nullptr;
  QLabel* resolved_ = nullptr;
  QComboBox* scheme_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLineEdit* baseURL_ = nullptr;
  QLineEdit* modelID_ = nullptr;
  QLineEdit* apiKey_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* localRows_ = nullptr;
  QWidget* remoteRows_ = nullptr;
};

// One model: the selection indicator, name and detail as one flat button, then
// the download, cancel or delete controls.
class ModelRowView : public QWidget {
 public:
  ModelRowView(const ModelRow& row, ModelManagerModel& model, std::shared_ptr<AlertPresenting> alerts,
               QWidget* parent = nullptr);

  // "active · on-device (llama.cpp GGUF) · ready".
  static std::string detail(const ModelRow& row);
  static std::string downloadButtonTitle(const ModelRow& row);
  // The confirmation asked before a delete.
  static Alert deleteConfirmation(const ModelRow& row);

  QPushButton* selectButton() const { return select_; }

 private:
  QPushButton* select_ = nullptr;
};

// One modality's section: the category picker, then the rows of the shown
// category or the endpoint editor, then the status line.
class ModalitySection : public QGroupBox {
 public:
  ModalitySection(ModelManagerModel& model, ModelModality modality, std::shared_ptr<AlertPresenting> alerts,
                  std::string header = "Model", QWidget* parent = nullptr);

  // The category the section shows: the viewed one, else the configured one.
  std::optional<BackendCategory> shownCategory() const;
  void rebuild();

  QButtonGroup* picker() const { return picker_; }
  EndpointFields* editor() const { return editor_; }
  QWidget* rowsArea() const { return rows_; }
  QLabel* status() const { return status_; }
  QLabel* endpointNote() const { return endpointNote_; }
  QLabel* emptyText() const { return empty_; }
  // The header as given (the title holds it with "&" doubled).
  const QString& header() const { return header_; }

 private:
  ModelManagerModel& model_;
  ModelModality modality_;
  std::shared_ptr<AlertPresenting> alerts_;
  QString header_;
  QButtonGroup* picker_ = nullptr;
  QWidget* pickerRow_ = nullptr;
  EndpointFields* editor_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* endpointNote_ = nullptr;
};

}  // namespace orvane
