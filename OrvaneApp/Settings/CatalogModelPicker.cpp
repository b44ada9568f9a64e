/*
 * Offers the catalogue models of one modality in a combo box, with a text field for an id outside
 * the catalogue. The bound id decides what is shown: picks and keystrokes write it, then refresh()
 * derives the selected entry and the field's visibility from it. Nothing here listens for outside
 * changes, so the owner has to call refresh() after one.
 */
#include "OrvaneApp/Settings/CatalogModelPicker.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"

namespace orvane {

CatalogModelPicker::CatalogModelPicker(QString title, Binding<std::string> repoID, ModelModality modality,
                                       QString caption, QWidget* parent)
    : QWidget(parent), repoID_(std::move(repoID)), modality_(modality) {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  picker_ = new QComboBox(this);
  for (const VLMModelSpec& spec : VLMModelCatalog::models(modality_)) {
    QString text = QString::fromStdString(spec.displayName);
    if (!spec.runtimeSupported) text += " — coming soon";
    picker_->addItem(text, QString::fromStdString(spec.repoID));
    // Listed, but it cannot be chosen until there is a build to run here.
    if (!spec.runtimeSupported) {
      // The entry just added is the last one, hence count() - 1. Disabling goes through the item
      // because the combo box has no call of its own for it.
      if (auto* items = qobject_cast<QStandardItemModel*>(picker_->model())) {
        items->item(picker_->count() - 1)->setEnabled(false);
      }
    }
  }
  picker_->addItem("Custom…", QString::fromUtf8(customTag.data(), static_cast<qsizetype>(customTag.size())));
  form->addRow(title, picker_);

  custom_ = new QLineEdit(this);
  custom_->setPlaceholderText("Hugging Face repo id, e.g. org/Model-GGUF");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  custom_->setFont(mono);
  form->addRow(custom_);

  caption_ = SettingsForm::makeFooter(caption, this);
  form->addRow(caption_);
  caption_->setVisible(!caption.isEmpty());

  // activated comes from the user's choice only, unlike currentIndexChanged, so setting the index
  // in code does not write the id.
  connect(picker_, &QComboBox::activated, this,
          [this](int index) { select(picker_->itemData(index).toString().toStdString()); });
  // Every edit is stored at once.
  connect(custom_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (repoID_.set) repoID_.set(typed.toStdString());
    refresh();
  });
  refresh();
}

bool CatalogModelPicker::isCustom() const {
  std::string id = repoID_.get ? repoID_.get() : std::string();
  return !VLMModelCatalog::spec(id, modality_).has_value();
}

std::string CatalogModelPicker::selection() const {
  // Typing an id that completes a catalogue entry ends the custom state: the picker moves to that
  // entry and refresh() hides the field.
  if (isCustom()) return std::string(customTag);
  return repoID_.get ? repoID_.get() : std::string();
}

void CatalogModelPicker::select(const std::string& tag) {
  if (repoID_.set) repoID_.set(tag == customTag ? std::string() : tag);
  refresh();
}

void CatalogModelPicker::refresh() {
  {
    QSignalBlocker blocker(picker_);
    picker_->setCurrentIndex(picker_->findData(QString::fromStdString(selection())));
  }
  bool custom = isCustom();
  custom_->setVisible(custom);
  // While the user is typing, the field is left alone, since setText would move the cursor to the
  // end.
  if (custom && !(custom_->hasFocus() && custom_->isModified())) {
    QString id = QString::fromStdString(repoID_.get ? repoID_.get() : std::string());
    if (custom_->text() != id) custom_->setText(id);
  }
  // Clears the mark left by earlier typing, so that the field takes the bound id when it next
  // appears.
  if (!custom) custom_->setModified(false);
}

}  // namespace orvane
