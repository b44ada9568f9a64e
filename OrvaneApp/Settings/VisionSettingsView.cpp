/*
 * Builds the settings pane for window search and keeps its controls in step with the windowSearch
 * part of the configuration. The constructor creates the sections, then connects the controls,
 * then calls refresh for the first time. A user's change is written through a binding made by
 * SettingsModel, and refresh then copies the stored values back into the controls with their
 * signals blocked, so showing a value does not write it again. The same refresh runs on the
 * model's changed signal, which also brings in changes made elsewhere.
 */
#include "OrvaneApp/Settings/VisionSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/CatalogModelPicker.h"
#include "OrvaneApp/Settings/DenylistEditor.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {
namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Stores each enum value as the item's data, so the order of the items need not match the numbers
// of the enum. The picker is created without a parent and gets one when it is added to a form row.
template <class Enum>
QComboBox* enumPicker() {
  auto* picker = new QComboBox;
  for (Enum value : allCases<Enum>()) picker->addItem(text(displayName(value)), static_cast<int>(value));
  return picker;
}

template <class Enum>
void showChoice(QComboBox* picker, Enum value) {
  QSignalBlocker blocker(picker);
  // findData returns -1 for a value that has no item, and the picker then shows no selection.
  picker->setCurrentIndex(picker->findData(static_cast<int>(value)));
}

// toggled is also emitted for changes made from code, so without the blocker each refresh could
// call the switch's handler, which writes the setting and calls refresh again.
void setChecked(QCheckBox* box, bool on) {
  QSignalBlocker blocker(box);
  box->setChecked(on);
}

// The spin box limits the shown value to its range, and the blocker keeps that limited value from
// being stored. A stored limit of 20 would show as 12 in the results box and stay 20 in the
// configuration.
void setValue(QSpinBox* box, std::int64_t value) {
  QSignalBlocker blocker(box);
  box->setValue(static_cast<int>(value));
}

QString marginText(double margin) {
  char buffer[64];
  // Two decimals are shown, so 0.15 reads "Min lead over #2: 0.15"; snprintf cuts longer text to
  // fit the buffer.
  std::snprintf(buffer, sizeof buffer, "Min lead over #2: %.2f", margin);
  return QString::fromUtf8(buffer);
}

}  // namespace

VisionSettingsView::VisionSettingsView(SettingsModel& settings, ModelManagerModel& models,
                                       std::shared_ptr<AlertPresenting> alerts,
                                       std::shared_ptr<RunningApplicationListing> apps, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* pane = SettingsForm::makePaneLayout(this);

  // 1. Window vision.
  QFormLayout* vision = SettingsForm::addSection(pane, "Window vision");
  enabled_ = new QCheckBox("Enable window search / describe");
  vision->addRow(enabled_);

  // 2. Scanning.
  QFormLayout* scanning = SettingsForm::addSection(pane, "Scanning");
  rescan_ = new QCheckBox("Re-scan on each search (live results)");
  scanning->addRow(rescan_);
  scope_ = enumPicker<CaptureScope>();
  scanning->addRow("Capture scope", scope_);
  scanning->addRow(SettingsForm::makeFooter(
      "EVERY window is always indexed by app + title (so minimized/background windows are findable by name). "
      "“Capture scope” controls which windows are screenshotted for OCR/description: “Visible only” is fastest; "
      "“All windows” also grabs windows on other workspaces (best-effort). Truly minimized windows have no "
      "pixels to capture, so they stay title-only until reopened."));

  // 3. Results.
  results_ = SettingsForm::addSection(pane, "Results");
  observability_ = enumPicker<ObservabilityTier>();
  results_->addRow("When you search", observability_);
  pickerLimit_ = new QSpinBox;
  pickerLimit_->setRange(1, 12);
  pickerLimit_->setSingleStep(1);
  pickerLimit_->setPrefix("Results to show: ");
  results_->addRow(pickerLimit_);
  autoPick_ = enumPicker<AutoPickPolicy>();
  results_->addRow("Skip the picker", autoPick_);
  confidence_ = new QSpinBox;
  confidence_->setRange(1, 100);
  // The arrows move in fives, stopping at the ends of the range, but any whole number from 1 to
  // 100 can be typed.
  confidence_->setSingleStep(5);
  confidence_->setPrefix("Min confidence: ");
  confidence_->setSuffix("%");
  results_->addRow(confidence_);
  // The label and slider share one widget, so the form can hide them as a single row.
  marginRow_ = new QWidget;
  auto* marginLayout = new QHBoxLayout(marginRow_);
  marginLayout->setContentsMargins(0, 0, 0, 0);
  marginLabel_ = new QLabel(marginRow_);
  margin_ = new QSlider(Qt::Horizontal, marginRow_);
  // The slider holds whole steps, while the setting is a fraction from 0 to 1; marginScale
  // converts between the two in both directions.
  margin_->setRange(0, marginScale);
  margin_->setFixedWidth(160);
  marginLayout->addWidget(marginLabel_);
  marginLayout->addStretch(1);
  marginLayout->addWidget(margin_);
  results_->addRow(marginRow_);
  results_->addRow(SettingsForm::makeFooter(
      "“Just raise the best match” acts immediately. Otherwise the results panel lets you pick (with previews). "
      "“Auto-pick a confident, clear winner” skips the panel only when the top match is at least the minimum "
      "confidence AND leads the runner-up by the minimum score gap — otherwise it still asks."));

  // 4. Hotkeys: the modifiers only; the key stays as stored.
  QFormLayout* hotkeys = SettingsForm::addSection(pane, "Hotkeys");
  textHotkey_ = new ModifierEditor([this](Modifier kind) {
    // The accessor returns by reference. A plain auto return type would give a copy of the hotkey,
    // and changes to it would not reach the configuration.
    return settings_.hotkeyModifierSide([](auto& c) -> auto& { return c.windowSearch.textSearchHotkey; }, kind);
  });
  hotkeys->addRow("Search by text", textHotkey_);
  voiceHotkey_ = new ModifierEditor([this](Modifier kind) {
    return settings_.hotkeyModifierSide([](auto& c) -> auto& { return c.windowSearch.voiceSearchHotkey; }, kind);
  });
  hotkeys->addRow("Search by voice", voiceHotkey_);
  hotkeys->addRow(SettingsForm::makeFooter(
      "Leave all modifiers off to disable a hotkey. Voice search auto-stops on silence (configurable under "
      "Dictation)."));

  // 5. Tabs.
  QFormLayout* tabs = SettingsForm::addSection(pane, QString());
  indexTabs_ = new QCheckBox("Index app tabs (Accessibility)");
  tabs->addRow(indexTabs_);
  tabs->addRow(SettingsForm::makeFooter(
      "Reads tab titles via Accessibility so a search can find a window by a background tab — and a hit selects "
      "that tab. Background-tab contents can’t be captured (only the visible tab is on screen), so this matches tab "
      "titles, not their pixels. Off by default."));

  // 6. Privacy.
  QFormLayout* privacy = SettingsForm::addSection(pane, "Privacy — never capture these apps");
  denylist_ = new DenylistEditor(settings_, std::move(apps));
  privacy->addRow(denylist_);
  privacy->addRow(SettingsForm::makeFooter(
      "Windows of these apps are never screenshotted, OCR'd, or indexed — for password managers, banking, and "
      "anything that shows secrets. Starts with a sensible default set; add or remove any app."));

  // 7. The describer's backend and its models or endpoint.
  backend_ = new ModalitySection(models, ModelModality::vision, std::move(alerts), "Backend & model", this);
  pane->addWidget(backend_);

  // 8. On-device model.
  QFormLayout* onDevice = SettingsForm::addSection(pane, "On-device model");
  model_ = new CatalogModelPicker(
      "Model", settings_.bind<std::string>([](auto& c) -> auto& { return c.windowSearch.vlmModel; }),
      ModelModality::vision,
      "The on-device (llama.cpp GGUF) vision model used when the on-device backend is selected. Pick a "
      "curated model or enter any Hugging Face repo id. Download it under “Backend & model”.");
  onDevice->addRow(model_);

  // 9. Describe prompt.
  QFormLayout* describe = SettingsForm::addSection(pane, "Describe prompt");
  prompt_ = new SystemPromptEditor(
      "VLM system prompt",
      settings_.bind<std::string>([](auto& c) -> auto& { return c.windowSearch.describeSystemPrompt; }),
      WindowSearchConfiguration::defaultDescribePrompt(),
      "Sent to the vision model with each captured window — steer WHAT it describes so a window is findable by your "
      "query. Used only when a VLM describe backend is selected (OCR-only ignores it). Leave empty to reset to the "
      "default.");
  describe->addRow(prompt_);

  // 10. Permissions.
  QFormLayout* permissions = SettingsForm::addSection(pane, "Permissions");
  permissions_.push_back(new PermissionRow("Screen capture", Permission::screenRecording, settings_));
  permissions_.push_back(new PermissionRow("Input access", Permission::accessibility, settings_));
  permissions_.push_back(new PermissionRow("Microphone (voice search)", Permission::microphone, settings_));
  for (PermissionRow* row : permissions_) permissions->addRow(row);

  // Handlers are connected only after the controls are built. For example, setRange(1, 12) moves a
  // new spin box from 0 to 1 and emits valueChanged, which would overwrite the stored limit if it
  // were already connected.
  auto bindSwitch = [this](QCheckBox* box, auto path) {
    // The accessor is copied into the handler, because the handler outlives this constructor and
    // its local lambdas.
    connect(box, &QCheckBox::toggled, this, [this, path](bool on) {
      settings_.bind<bool>(path).set(on);
      // Shows the value the configuration now holds, even if it differs from the one the user
      // chose.
      refresh();
    });
  };
  bindSwitch(enabled_, [](auto& c) -> auto& { return c.windowSearch.enabled; });
  bindSwitch(rescan_, [](auto& c) -> auto& { return c.windowSearch.captureOnSearch; });
  bindSwitch(indexTabs_, [](auto& c) -> auto& { return c.windowSearch.indexTabs; });
  // The last argument is a null pointer used only for its type: it lets the compiler work out
  // Enum, and the pointer is never read.
  auto bindPicker = [this]<class Enum>(QComboBox* picker, auto path, Enum*) {
    connect(picker, &QComboBox::activated, this, [this, picker, path](int index) {
      // Turns the item's stored number back into the enum, the reverse of the cast in enumPicker.
      settings_.bind<Enum>(path).set(static_cast<Enum>(picker->itemData(index).toInt()));
      refresh();
    });
  };
  bindPicker(scope_, [](auto& c) -> auto& { return c.windowSearch.captureScope; }, static_cast<CaptureScope*>(nullptr));
  bindPicker(observability_, [](auto& c) -> auto& { return c.windowSearch.observability; },
             static_cast<ObservabilityTier*>(nullptr));
  bindPicker(autoPick_, [](auto& c) -> auto& { return c.windowSearch.autoPick; }, static_cast<AutoPickPolicy*>(nullptr));
  auto bindStepper = [this](QSpinBox* box, auto path) {
    // With Qt's default keyboard tracking this fires while the user types: entering 85 in an empty
    // confidence box writes 8 first and then 85.
    connect(box, &QSpinBox::valueChanged, this, [this, path](int value) {
      settings_.bind<std::int64_t>(path).set(value);
      refresh();
    });
  };
  bindStepper(pickerLimit_, [](auto& c) -> auto& { return c.windowSearch.pickerLimit; });
  bindStepper(confidence_, [](auto& c) -> auto& { return c.windowSearch.autoPickConfidence; });
  // Every position is written while the slider moves.
  connect(margin_, &QSlider::valueChanged, this, [this](int value) {
    settings_.bind<double>([](auto& c) -> auto& { return c.windowSearch.autoPickMargin; })
        .set(static_cast<double>(value) / marginScale);
  });
  connect(&settings_, &SettingsModel::changed, this, &VisionSettingsView::refresh);
  // Must come last, since refresh uses the controls created above without null checks.
  refresh();
}

void VisionSettingsView::refresh() {
  const WindowSearchConfiguration& search = settings_.config().windowSearch;
  setChecked(enabled_, search.enabled);
  setChecked(rescan_, search.captureOnSearch);
  setChecked(indexTabs_, search.indexTabs);
  showChoice(scope_, search.captureScope);
  showChoice(observability_, search.observability);
  showChoice(autoPick_, search.autoPick);
  setValue(pickerLimit_, search.pickerLimit);
  setValue(confidence_, search.autoPickConfidence);
  marginLabel_->setText(marginText(search.autoPickMargin));
  // While the user holds the handle, only the label follows the stored value; moving the slider as
  // well could pull the handle away from the pointer.
  if (!margin_->isSliderDown()) {
    QSignalBlocker blocker(margin_);
    // Clamping keeps a stored margin outside 0 to 1 on the scale. Rounding matters because 0.29
    // times 100 comes out just under 29 in floating point, so at that scale plain truncation would
    // show 28.
    margin_->setValue(static_cast<int>(std::lround(std::clamp(search.autoPickMargin, 0.0, 1.0) * marginScale)));
  }
  // The confidence and margin rows appear only for the policy that uses them. Hiding them writes
  // nothing, so their stored values are still there when the policy is chosen again.
  const bool confident = search.autoPick == AutoPickPolicy::whenConfident;
  results_->setRowVisible(confidence_, confident);
  results_->setRowVisible(marginRow_, confident);
  textHotkey_->refresh();
  voiceHotkey_->refresh();
  model_->refresh();
  // The prompt editor has only a binding and does not listen to the model, so changes made
  // elsewhere reach it through this call.
  prompt_->refresh();
}

}  // namespace orvane
