/*
 * Drives the catalogue model picker and the models settings pane as real Qt widgets and reads back
 * what a user would see. The picker test edits through a string binding whose store logs its
 * writes, so it can check both the final id and the steps that led there. The pane test builds the
 * view over a fresh model, then applies view states to that model and expects labels and sections
 * to follow without touching the view. Both rely on the fixture having a Qt application up before
 * a widget is constructed.
 */
#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/CatalogModelPicker.h"
#include "OrvaneApp/Settings/ModelsSettingsView.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

// Both lambdas of the binding capture this, so the object has to stay where it is and outlive the
// picker bound to it; the test declares it first for that reason.
struct StoredID {
  std::string value;
  std::vector<std::string> writes;
  Binding<std::string> binding() {
    return {[this] { return value; }, [this](std::string v) {
              // The log takes its copy before the move on the next line empties v.
              writes.push_back(v);
              value = std::move(v);
            }};
  }
};

class ModelsPane : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no widget is built without
  // an application.
  void SetUp() override { ASSERT_TRUE(test::qtTestApplication()); }
};

// Finds the first catalogue id that has no spec under the given modality. An id listed under
// several modalities, this one included, is passed over; nullopt means there is no such id.
std::optional<std::string> otherModalityOnly(ModelModality modality) {
  for (const VLMModelSpec& spec : VLMModelCatalog::known()) {
    if (!VLMModelCatalog::spec(spec.repoID, modality)) return spec.repoID;
  }
  return std::nullopt;
}

TEST_F(ModelsPane, CatalogPickerSelectsEntriesOfItsModalityOnly) {
  auto vision = VLMModelCatalog::models(ModelModality::vision);
  ASSERT_FALSE(vision.empty());
  StoredID stored{vision.front().repoID, {}};
  CatalogModelPicker picker("Vision model", stored.binding(), ModelModality::vision);
  picker.show();
  EXPECT_FALSE(picker.isCustom());
  EXPECT_EQ(picker.picker()->currentData().toString().toStdString(), vision.front().repoID);
  EXPECT_FALSE(picker.customField()->isVisible());
  EXPECT_FALSE(picker.captionLabel()->isVisible());  // no caption given
  // One row for each vision model and "Custom…" last: three models would give a count of 4, with
  // the custom row at index 3.
  EXPECT_EQ(picker.picker()->count(), static_cast<int>(vision.size()) + 1);
  EXPECT_EQ(picker.picker()->itemText(picker.picker()->count() - 1), "Custom…");
  for (std::size_t i = 0; i < vision.size(); ++i) {
    bool comingSoon = picker.picker()->itemText(static_cast<int>(i)).endsWith(" — coming soon");
    EXPECT_EQ(comingSoon, !vision[i].runtimeSupported) << vision[i].repoID;
    auto* items = qobject_cast<QStandardItemModel*>(picker.picker()->model());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->item(static_cast<int>(i))->isEnabled(), vision[i].runtimeSupported) << "only runnable rows are choosable";
  }

  // Choosing "Custom…" stores the empty id, never the tag.
  int custom = picker.picker()->count() - 1;
  // setCurrentIndex() does not emit activated, which Qt keeps for a user's choice, so the signal
  // is sent by hand. The single log entry also shows that building the picker wrote nothing.
  picker.picker()->setCurrentIndex(custom);
  emit picker.picker()->activated(custom);
  EXPECT_EQ(stored.writes, (std::vector<std::string>{""}));
  EXPECT_TRUE(picker.customField()->isVisible());
  EXPECT_TRUE(picker.customField()->text().isEmpty());

  // Typing a catalogue id selects its entry and hides the field.
  emit picker.customField()->textEdited(QString::fromStdString(vision.front().repoID));
  EXPECT_EQ(stored.value, vision.front().repoID);
  EXPECT_FALSE(picker.customField()->isVisible());
  for (const std::string& written : stored.writes) EXPECT_NE(written, CatalogModelPicker::customTag);

  auto foreign = otherModalityOnly(ModelModality::vision);
  ASSERT_TRUE(foreign);
  // The store changes behind the picker's back, and the binding is only a getter and a setter, so
  // refresh() is what makes the picker read it again.
  stored.value = *foreign;
  picker.refresh();
  EXPECT_TRUE(picker.isCustom());
  EXPECT_EQ(picker.picker()->currentText(), "Custom…");
  EXPECT_EQ(picker.customField()->text().toStdString(), *foreign);
}

ModelManagerViewState stateWith(std::int64_t total, std::int64_t cache, std::vector<ModelModality> modalities) {
  ModelManagerViewState state;
  state.totalOnDiskBytes = total;
  state.cacheOnDiskBytes = cache;
  state.summaryLine = "2 models · 1.2 GB";
  for (ModelModality modality : modalities) {
    state.sections.push_back({modality, std::string(toString(modality)) + " section", {}});
  }
  return state;
}

TEST_F(ModelsPane, StorageLinesAndOneSectionPerModality) {
  SettingsModel settings(Configuration::defaultValue());
  ModelManagerModel models;
  int reveals = 0;
  ModelsSettingsView view(settings, models, nullptr);
  view.show();
  EXPECT_TRUE(view.sections().empty());
  view.revealButton()->click();  // unset: nothing
  models.onReveal = [&] { ++reveals; };
  EXPECT_EQ(view.revealButton()->text(), "Show models folder in File Manager…");
  view.revealButton()->click();
  EXPECT_EQ(reveals, 1);

  struct Row {
    const char* name;
    std::int64_t beyond;
    bool shown;
  };
  // beyond is the cache size minus the total. The limit is inclusive, and "none" follows "equal"
  // so that a label already shown has to hide again.
  const Row rows[] = {{"just below", ModelManagerViewState::cacheLineThresholdBytes - 1, false},
                      {"equal", ModelManagerViewState::cacheLineThresholdBytes, true},
                      {"none", 0, false}};
  for (const Row& row : rows) {
    const std::int64_t total = 1'000'000'000;
    models.apply(stateWith(total, total + row.beyond, {ModelModality::speechToText, ModelModality::vision}),
                 Configuration::defaultValue());
    EXPECT_EQ(view.cacheLabel()->isVisible(), row.shown) << row.name;
    EXPECT_EQ(view.cacheLabel()->text().isEmpty(), !row.shown) << row.name;
  }
  EXPECT_EQ(view.summaryLabel()->text(), "2 models · 1.2 GB");
  // Three states have been applied by now, so two sections mean that each state replaces the
  // sections instead of adding to them.
  ASSERT_EQ(view.sections().size(), 2u);
  EXPECT_EQ(view.sections()[1]->title().toStdString(), "vision section");

  // For looking at the pane: ORVANE_SETTINGS_SHOTS names a folder for a grab.
  if (const char* shots = std::getenv("ORVANE_SETTINGS_SHOTS")) {
    view.resize(760, view.sizeHint().height());
    view.grab().save(QString(shots) + "/models.png", "PNG");
  }

  models.apply(stateWith(0, 0, {ModelModality::planner}), Configuration::defaultValue());
  ASSERT_EQ(view.sections().size(), 1u);
  EXPECT_EQ(view.sections()[0]->title().toStdString(), "planner section");
}

}  // namespace
}  // namespace orvane
