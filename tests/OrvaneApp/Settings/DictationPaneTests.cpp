/*
 * Checks the Dictation settings pane in both directions. Widgets are operated and the outcome is
 * read from the settings model and from the JSON file on disk; configuration changes applied from
 * outside are expected to appear in the widgets. Some Qt signals stand for user input and are not
 * sent by programmatic changes, so the tests emit those by hand after setting a widget. Visibility
 * checks need the view to be shown first.
 */
#include "OrvaneApp/Settings/DictationSettingsView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneApp/Settings/MillisecondStepperField.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsPreview.h"
#include "OrvaneApp/Settings/SpokenCommandEditors.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

class DictationPane : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the preview
  // without checking it for null.
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    ASSERT_TRUE(folder_.isValid());
    preview_ = std::make_unique<SettingsPreview>(std::filesystem::path(folder_.path().toStdString()) / "config.json");
  }

  // Reads and parses the file again at each call, so a check through it covers what was saved and
  // not merely what the model holds in memory.
  nlohmann::json stt() {
    std::ifstream in(preview_->configFile());
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str())["speechToText"];
  }

  const SpeechToTextConfiguration& config() { return preview_->model().config().speechToText; }

  // Has to precede the preview: members are destroyed in reverse order, so the folder is removed
  // last.
  QTemporaryDir folder_;
  std::unique_ptr<SettingsPreview> preview_;
};

TEST_F(DictationPane, DetectorLabelsFollowTheValidatedValues) {
  DictationSettingsView view(preview_->model());
  std::vector<std::string> labels;
  for (auto& row : view.detectorRows()) labels.push_back(row.label->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Speech sensitivity: 3.0×", "Stop sensitivity: 1.6×",
                                              "Silence before stop: 0.6s", "Max recording: 10s"}));

  // The sliders count in hundredths, so 150 stands for 1.5. This one is set first because the
  // limit on the next slider follows from it.
  view.detectorRows()[0].slider->setValue(150);  // speech sensitivity 1.5
  // The request for 3.0 is cut to 1.5 - 0.2 = 1.3, and the slider itself is moved back to 130. The
  // value comes from a subtraction of doubles, hence the comparison with a tolerance.
  view.detectorRows()[1].slider->setValue(300);  // stop sensitivity 3.0 → held 0.2 below
  EXPECT_DOUBLE_EQ(config().vad.speechSensitivity, 1.5);
  EXPECT_NEAR(config().vad.silenceSensitivity, 1.3, 1e-9);
  EXPECT_NEAR(stt()["vad"]["silenceSensitivity"].get<double>(), 1.3, 1e-9);
  EXPECT_EQ(view.detectorRows()[1].label->text().toStdString(), "Stop sensitivity: 1.3×");
  EXPECT_EQ(view.detectorRows()[1].slider->value(), 130);

  // A stored value beyond the slider's end is labelled as stored.
  preview_->apply([](Configuration& c) { c.speechToText.vad.speechSensitivity = 7.0; });
  EXPECT_EQ(view.detectorRows()[0].label->text().toStdString(), "Speech sensitivity: 7.0×");

  // Qt reports a child as visible only when its ancestors are shown too; without this the check
  // for hidden sliders below would pass whatever the switch did.
  view.show();
  EXPECT_TRUE(view.detectorRows()[0].slider->isVisible());
  view.vadSwitch()->click();
  EXPECT_FALSE(stt()["vad"]["enabled"].get<bool>());
  for (auto& row : view.detectorRows()) EXPECT_FALSE(row.slider->isVisible());
}

TEST_F(DictationPane, StartDelayAndLanguageConvert) {
  preview_->apply([](Configuration& c) {
    c.speechToText.hotkeyStartDelay = 0.35;
    c.speechToText.language = "de";
  });
  DictationSettingsView view(preview_->model());
  EXPECT_EQ(view.startDelayField()->field()->text(), "350");
  // One step is 25 ms: 350 becomes 375, stored as 0.375 seconds.
  view.startDelayField()->stepBy(1);
  EXPECT_DOUBLE_EQ(config().hotkeyStartDelay, 0.375);

  preview_->apply([](Configuration& c) { c.speechToText.hotkeyStartDelay = 0; });
  // Stepping down from zero stays at zero and does not store a negative delay.
  view.startDelayField()->stepBy(-1);
  EXPECT_EQ(config().hotkeyStartDelay, 0);
  EXPECT_EQ(view.startDelayField()->field()->text(), "0");

  // A delay too large for whole milliseconds shows saturated.
  preview_->apply([](Configuration& c) { c.speechToText.hotkeyStartDelay = 1e300; });
  // The stored seconds are far beyond the range of a 64-bit count of milliseconds, so the field
  // shows the largest such count.
  EXPECT_EQ(view.startDelayField()->field()->text().toStdString(),
            std::to_string(std::numeric_limits<std::int64_t>::max()));

  EXPECT_EQ(view.languageField()->placeholderText(), "auto");
  EXPECT_EQ(view.languageField()->text(), "de");
  EXPECT_EQ(stt()["language"], "de");
  view.languageField()->clear();
  // QLineEdit sends textEdited for typing but not for clear(), so the edit is announced by hand.
  // An empty language becomes no value, and its key is left out of the file.
  emit view.languageField()->textEdited("");
  EXPECT_EQ(config().language, std::nullopt);
  EXPECT_FALSE(stt().contains("language"));
  emit view.languageField()->textEdited(" fr ");
  // Text that is not empty is kept as typed, spaces included.
  EXPECT_EQ(config().language, " fr ");
}

TEST_F(DictationPane, PickersWriteRawValues) {
  DictationSettingsView view(preview_->model());
  std::vector<std::string> inject;
  for (int i = 0; i < view.injectPicker()->count(); ++i) inject.push_back(view.injectPicker()->itemText(i).toStdString());
  EXPECT_EQ(inject, (std::vector<std::string>{"Paste automatically", "Insert directly", "Copy to clipboard"}));
  view.injectPicker()->setCurrentIndex(2);
  // QComboBox sends activated for a user's choice and not for setCurrentIndex(), so the test emits
  // it. The file gets the raw name of the strategy, not the label shown.
  emit view.injectPicker()->activated(2);
  EXPECT_EQ(stt()["injectStrategy"], "clipboardOnly");

  EXPECT_EQ(view.activationPicker()->itemText(1), "Tap to start");
  view.activationPicker()->setCurrentIndex(1);
  emit view.activationPicker()->activated(1);
  EXPECT_EQ(stt()["activationMode"], "tapToToggle");

  // A copy, so that it can be compared after the menu choice, which has to stay inside the editor
  // until commit().
  const Modifier before = config().hotkey.modifiers;
  view.hotkeyEditor()->menu(Modifier::shift)->choose(ModSide::right);
  EXPECT_EQ(config().hotkey.modifiers, before) << "nothing is live before the editor commits";
  view.hotkeyEditor()->commit();
  // Choosing the right-hand side sets two flags, shift and rightShift, beside control and option.
  EXPECT_EQ(config().hotkey.modifiers, Modifier::control | Modifier::option | Modifier::shift | Modifier::rightShift);
}

TEST_F(DictationPane, CommandsOffDimsTheEditorAndHyperModeShowsTheNote) {
  DictationSettingsView view(preview_->model());
  view.show();
  // The cast relies on the editor's graphics effect being an opacity effect. The effect is fetched
  // at each call, so the value is the current one.
  auto opacity = [&] { return static_cast<QGraphicsOpacityEffect*>(view.grammarEditor()->graphicsEffect())->opacity(); };
  bool on = config().commands.enabled;
  // Brings the switch to on whatever the default is, so that the next click turns the commands
  // off.
  if (!on) view.commandsSwitch()->click();
  EXPECT_TRUE(view.grammarEditor()->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(), 1.0);
  view.commandsSwitch()->click();
  EXPECT_FALSE(stt()["commands"]["enabled"].get<bool>());
  EXPECT_FALSE(view.grammarEditor()->isEnabled());
  EXPECT_FALSE(view.requirePrefixSwitch()->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(), 0.55);

  // Starts hyper mode from off, so that one click turns it on and the note can be seen to appear.
  preview_->apply([](Configuration& c) { c.speechToText.hyperMode = false; });
  EXPECT_FALSE(view.hyperModeNote()->isVisible());
  view.hyperModeSwitch()->click();
  EXPECT_TRUE(config().hyperMode);
  EXPECT_TRUE(view.hyperModeNote()->isVisible());
}

TEST_F(DictationPane, PermissionRowsAskTheOwner) {
  std::vector<Permission> asked;
  preview_->model().onRequestPermission = [&](Permission permission) { asked.push_back(permission); };
  DictationSettingsView view(preview_->model());
  ASSERT_EQ(view.permissionRows().size(), 2u);
  for (PermissionRow* row : view.permissionRows()) row->grantButton()->click();
  EXPECT_EQ(asked, (std::vector<Permission>{Permission::microphone, Permission::accessibility}));
}

}  // namespace
}  // namespace orvane
