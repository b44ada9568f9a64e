#pragma once

#include <QWidget>

#include <string>
#include <string_view>

#include "OrvaneApp/Settings/Binding.h"
#include "OrvaneKit/Models/ModelModality.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace orvane {

// A repository id of a vision-language model: the catalogue models of one
// modality in a picker, and for anything else "Custom…" with a free-text
// field. It writes only through its binding; the custom tag never reaches it.
// Main thread only.
class CatalogModelPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view customTag = "__orvane.custom__";

  CatalogModelPicker(QString title, Binding<std::string> repoID, ModelModality modality, QString caption = {},
                     QWidget* parent = nullptr);

  void refresh();
  // True when the bound id is no catalogue entry of this modality (the empty id always).
  bool isCustom() const;
  // The picker's tag: the custom tag while custom, else the bound id.
  std::string selection() const;
  // Stores the empty id for the custom tag, else `tag`.
  void select(const std::string& tag);

  QComboBox* picker() const { return picker_; }
  QLineEdit* customField() const { return custom_; }
  QLabel* captionLabel() const { return caption_; }

 private:
  Binding<std::string> repoID_;
  ModelModality modality_;
  QComboBox* picker_;
  QLineEdit* custom_;
  QLabel* caption_;
};

}  // namespace orvane
