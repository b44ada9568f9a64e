/*
 * Builds the dictation pane once in the constructor and from then on keeps its widgets in step
 * with the configuration held by the settings model. A change by the user goes from the widget's
 * signal into the model, and refresh then copies the stored values back, run by the model's
 * changed signal or called directly after the write. Refresh blocks the signals of the switches,
 * pickers and sliders it sets, so showing a value does not write it again. One table of detector
 * specifications drives both the creation of the sliders and their refresh, matched by index.
 */
#include "OrvaneApp/Settings/DictationSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OrvaneApp/Settings/MillisecondStepperField.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SpokenCommandEditors.h"

namespace orvane {
namespace {

// Sliders are integers: hundredths of the value, written as they move.
constexpr double sliderScale = 100;

// Range and value are in the configuration's own unit, not in slider units. The pointer to member
// lets one loop create, read and write sliders for different fields.
struct DetectorSpec {
  const char* prefix;
  const char* format;
  double VADConfig::* field;
  double minimum;
  double maximum;
};

// The order here is the order of the rows, and refresh pairs entry i with row i of the view.
// Scaled by 100, a range of 1.5 to 6.0 becomes slider positions 150 to 600.
constexpr DetectorSpec detectorSpecs[] = {
    {"Speech sensitivity: ", "%.1f×", &VADConfig::speechSensitivity, 1.5, 6.0},
    {"Stop sensitivity: ", "%.1f×", &VADConfig::silenceSensitivity, 1.1, 3.0},
    {"Silence before stop: ", "%.1fs", &VADConfig::silenceTimeout, 0.2, 4.0},
    {"Max recording: ", "%.0fs", &VADConfig::maxDuration, 2.0, 30.0},
};

// The format must consume exactly one double. Output beyond 63 bytes is cut off rather than
// written past the buffer, and the bytes are read as UTF-8 because some formats contain "×".
QString formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return QString::fromUtf8(buffer);
}

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Without the blocker, setting the box from refresh would emit toggled, whose handler writes to
// the model and calls refresh again.
void setChecked(QAbstractButton* button, bool on) {
  QSignalBlocker blocker(button);
  button->setChecked(on);
}

}  // namespace

DictationSettingsView::DictationSettingsView(SettingsModel& settings, SectionFactory engineSection, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* pane = SettingsForm::makePaneLayout(this);

  // Dictation.
  QFormLayout* dictation = SettingsForm::addSection(pane, "Dictation");
  enabled_ = new QCheckBox("Enable dictation");
  dictation->addRow(enabled_);
  hyperMode_ = new QCheckBox("Compare speech engines");
  dictation->addRow(hyperMode_);
  inject_ = new QComboBox;
  // Each item carries its enumerator as an integer, so reading and selecting go by that value and
  // not by the item's position in the list.
  for (InjectStrategy strategy : allCases<InjectStrategy>()) {
    inject_->addItem(text(displayName(strategy)), static_cast<int>(strategy));
  }
  dictation->addRow("Insert text via", inject_);
  hotkey_ = new ModifierEditor([this](Modifier kind) { return settings_.hotkeyModifierSide(kind); });
  dictation->addRow("Hotkey modifiers", hotkey_);
  activation_ = new QComboBox;
  for (ActivationMode mode : allCases<ActivationMode>()) {
    activation_->addItem(text(displayName(mode)), static_cast<int>(mode));
  }
  dictation->addRow("Activation", activation_);

  // Seconds in the file, whole milliseconds in the field; a delay too large
  // for 64 bits shows saturated instead of failing.
  Binding<std::int64_t> delay{
      [this] {
        // Multiplies before rounding, so a stored 0.25 s shows as 250. A negative stored delay
        // shows as 0.
        return std::max<std::int64_t>(
            MillisecondStepperField::saturatingRound(settings_.config().speechToText.hotkeyStartDelay * 1000), 0);
      },
      [this](std::int64_t milliseconds) {
        // The way back from the field: 25 becomes 0.025 s. The cast to double comes before the
        // division, which would otherwise drop the fraction.
        double seconds = static_cast<double>(std::max<std::int64_t>(milliseconds, 0)) / 1000;
        settings_.update([seconds](Configuration& c) { c.speechToText.hotkeyStartDelay = seconds; });
      }};
  auto* delayRow = new QWidget;
  auto* delayLayout = new QHBoxLayout(delayRow);
  delayLayout->setContentsMargins(0, 0, 0, 0);
  delayLayout->setSpacing(10);
  startDelay_ = new MillisecondStepperField(delay, 25, 0, delayRow);
  startDelay_->setFixedWidth(96);
  auto* unit = new QLabel("ms", delayRow);
  SettingsForm::useSecondaryColour(unit);
  delayLayout->addWidget(startDelay_, 0, Qt::AlignVCenter);
  delayLayout->addWidget(unit, 0, Qt::AlignVCenter);
  delayLayout->addStretch(1);
  dictation->addRow("Hotkey start delay", delayRow);
  language_ = new QLineEdit;
  language_->setPlaceholderText("auto");
  language_->setFixedWidth(120);
  dictation->addRow("Language", language_);

  // Spoken commands.
  QFormLayout* spoken = SettingsForm::addSection(pane, "Spoken commands");
  commands_ = new QCheckBox("Enable spoken commands");
  spoken->addRow(commands_);
  requirePrefix_ = new QCheckBox("Require activation phrase");
  spoken->addRow(requirePrefix_);
  grammar_ = new SpokenCommandGrammarEditor(settings_);
  // Installed here once and owned by the editor from then on. Refresh casts the editor's effect to
  // this type without a check, so it must stay in place and keep its type.
  grammar_->setGraphicsEffect(new QGraphicsOpacityEffect(grammar_));
  spoken->addRow(grammar_);
  spoken->addRow(SettingsForm::makeFooter(
      "Spoken commands are caught before dictation text is inserted. Keep activation phrases on for the safest "
      "setup: say a command word first, then the action words and the target."));

  // Engine & model, then the Hyper Mode note below it, outside the section.
  if (engineSection) {
    // The factory may also return null, and then nothing is added. Releasing the pointer hands the
    // widget over to the layout, whose parent widget becomes its owner.
    if (std::unique_ptr<QWidget> section = engineSection()) pane->addWidget(section.release());
  }
  hyperNote_ = SettingsForm::makeFooter(
      "Hyper Mode races the selected engine together with every other downloaded engine. Download more above to add "
      "them to the race; with Hyper Mode off, the selected engine transcribes alone.");
  pane->addWidget(hyperNote_);

  // Voice activity detection.
  vadForm_ = SettingsForm::addSection(pane, "Voice activity detection");
  vad_ = new QCheckBox("Auto-stop on silence (VAD)");
  vadForm_->addRow(vad_);
  for (const DetectorSpec& spec : detectorSpecs) {
    auto* label = new QLabel;
    auto* slider = new QSlider(Qt::Horizontal);
    // Rounds instead of truncating, since a product such as 1.1 * 100 need not be an exact whole
    // number in floating point.
    slider->setRange(static_cast<int>(std::lround(spec.minimum * sliderScale)),
                     static_cast<int>(std::lround(spec.maximum * sliderScale)));
    slider->setFixedWidth(160);
    vadForm_->addRow(label, slider);
    detector_.push_back({label, slider});
    // Copied so that the handler holds the member pointer itself and not a reference to the loop's
    // entry.
    auto field = spec.field;
    // Every intermediate value is written while the slider moves.
    connect(slider, &QSlider::valueChanged, this, [this, field](int value) {
      // The scale is a double, so no hundredths are lost: position 235 is written as 2.35.
      double written = value / sliderScale;
      settings_.update([field, written](Configuration& c) { c.speechToText.vad.*field = written; });
    });
  }
  vadForm_->addRow(SettingsForm::makeFooter(
      "Used by spoken window search AND by “Tap to start” dictation: recording auto-stops once you finish speaking. "
      "The detector measures your room’s background noise and triggers relative to it, so it adapts to quiet rooms "
      "and noisy ones alike. Lower “Speech sensitivity” if quiet speech isn’t detected; raise it if background "
      "noise keeps it recording. Hold-to-talk ignores this."));

  // Permissions.
  QFormLayout* permissions = SettingsForm::addSection(pane, "Permissions");
  permissions_.push_back(new PermissionRow("Microphone", Permission::microphone, settings_));
  permissions_.push_back(new PermissionRow("Input access (hotkey)", Permission::accessibility, settings_));
  for (PermissionRow* row : permissions_) permissions->addRow(row);

  // The path picks one bool field of the configuration. Refreshing right after the write brings
  // the box back to what the model holds, even if the model announces no change.
  auto bindSwitch = [this](QCheckBox* box, auto path) {
    connect(box, &QCheckBox::toggled, this, [this, path](bool on) {
      settings_.bind<bool>(path).set(on);
      refresh();
    });
  };
  bindSwitch(enabled_, [](auto& c) -> auto& { return c.speechToText.enabled; });
  bindSwitch(hyperMode_, [](auto& c) -> auto& { return c.speechToText.hyperMode; });
  bindSwitch(commands_, [](auto& c) -> auto& { return c.speechToText.commands.enabled; });
  bindSwitch(requirePrefix_, [](auto& c) -> auto& { return c.speechToText.commands.requirePrefix; });
  bindSwitch(vad_, [](auto& c) -> auto& { return c.speechToText.vad.enabled; });
  // The activated signal comes only from a choice by the user, unlike the signal for a changed
  // index.
  connect(inject_, &QComboBox::activated, this, [this](int index) {
    settings_.bind<InjectStrategy>([](auto& c) -> auto& { return c.speechToText.injectStrategy; })
        .set(static_cast<InjectStrategy>(inject_->itemData(index).toInt()));
    refresh();
  });
  connect(activation_, &QComboBox::activated, this, [this](int index) {
    settings_.bind<ActivationMode>([](auto& c) -> auto& { return c.speechToText.activationMode; })
        .set(static_cast<ActivationMode>(activation_->itemData(index).toInt()));
    refresh();
  });
  // Every keystroke is applied; an empty text stores no language.
  connect(language_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    std::optional<std::string> value;
    if (!typed.isEmpty()) value = typed.toStdString();
    settings_.update([value](Configuration& c) { c.speechToText.language = value; });
  });
  connect(language_, &QLineEdit::editingFinished, this, [this] {
    // Return ends editing but leaves the focus in the field. Were the modified flag still set,
    // refresh would take the text as still being typed and would not show the stored language.
    language_->setModified(false);
    refresh();
  });
  connect(&settings_, &SettingsModel::changed, this, &DictationSettingsView::refresh);
  // The first fill has to come last, as it touches nearly every widget created above. The detector
  // labels, for example, have no text until it runs.
  refresh();
}

// Safe to repeat at any time on the main thread: it reads the configuration and sets widgets, but
// writes nothing to the model.
void DictationSettingsView::refresh() {
  const SpeechToTextConfiguration& stt = settings_.config().speechToText;
  setChecked(enabled_, stt.enabled);
  setChecked(hyperMode_, stt.hyperMode);
  setChecked(commands_, stt.commands.enabled);
  setChecked(requirePrefix_, stt.commands.requirePrefix);
  setChecked(vad_, stt.vad.enabled);
  {
    QSignalBlocker blocker(inject_);
    // A value that no item carries gives index -1, which leaves the picker without a selection.
    inject_->setCurrentIndex(inject_->findData(static_cast<int>(stt.injectStrategy)));
  }
  {
    QSignalBlocker blocker(activation_);
    activation_->setCurrentIndex(activation_->findData(static_cast<int>(stt.activationMode)));
  }
  hotkey_->refresh();
  startDelay_->refresh();
  // Focus alone does not hold back the stored value; the text must also have been edited. This
  // matters because each keystroke is written, and the resulting change notice can arrive in the
  // middle of typing.
  if (!(language_->hasFocus() && language_->isModified())) {
    QString shown = QString::fromStdString(stt.language.value_or(""));
    // Setting equal text again would still move the cursor to the end and clear the undo history.
    if (language_->text() != shown) language_->setText(shown);
  }

  requirePrefix_->setEnabled(stt.commands.enabled);
  grammar_->setEnabled(stt.commands.enabled);
  // The fade accompanies the disabled state set just before; both follow the spoken commands
  // switch.
  static_cast<QGraphicsOpacityEffect*>(grammar_->graphicsEffect())->setOpacity(stt.commands.enabled ? 1.0 : 0.55);
  hyperNote_->setVisible(stt.hyperMode);

  for (std::size_t i = 0; i < detector_.size(); ++i) {
    const DetectorSpec& spec = detectorSpecs[i];
    // The label shows this value as stored, while the slider is clamped to its range. A
    // sensitivity of 8.0 would read "8.0×" with the slider at 600, and because signals are blocked
    // the clamped value is not written back.
    double value = stt.vad.*spec.field;
    detector_[i].label->setText(QString::fromUtf8(spec.prefix) + formatted(spec.format, value));
    // A slider under the pointer keeps following the pointer.
    if (!detector_[i].slider->isSliderDown()) {
      QSignalBlocker blocker(detector_[i].slider);
      detector_[i].slider->setValue(static_cast<int>(std::lround(std::clamp(value, spec.minimum, spec.maximum) * sliderScale)));
    }
    // Naming the slider hides its whole form row, so the label disappears with it when auto-stop
    // is off.
    vadForm_->setRowVisible(detector_[i].slider, stt.vad.enabled);
  }
}

}  // namespace orvane
