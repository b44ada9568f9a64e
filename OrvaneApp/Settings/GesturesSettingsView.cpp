/*
 * Builds the controls for window gestures and snapping, then mirrors the configuration into them.
 * A toggle or a picked item is written through a binding of the settings model, and refresh
 * follows at once to show the value the model holds. The two chord editors instead get a function
 * that yields a binding for one modifier kind. Refresh also runs on the model's changed signal and
 * updates the notes about keys the keyboard lacks, hiding the form rows of those not needed.
 */
#include "OrvaneApp/Settings/GesturesSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneApp/Launch/Welcome.h"
#include "OrvaneApp/Settings/ModifierEditor.h"
#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneKit/Config/Anchor.h"
#include "OrvaneKit/Geometry/SideFraction.h"

namespace orvane {
namespace {

// An enumeration's raw value with its first letter capitalised.
QString capitalised(std::string_view raw) {
  QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
  // The check keeps an empty name from being indexed at its first character.
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// The deduced reference type lets the same path serve a const configuration for reading and a
// mutable one for writing. The paths are named because each chord editor passes its own to the
// same model method.
constexpr auto moveChordPath = [](auto& c) -> auto& { return c.moveChord; };
constexpr auto resizeChordPath = [](auto& c) -> auto& { return c.resizeChord; };

QLabel* missingKeyLabel() {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("missingKeyNote"));
  // Fixes the format so that no part of the text, including the key names put into it, is taken as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// "⚠ This keyboard has no Hyper key: choose other keys for this chord.",
// shown only while the keymap lacks one of the chord's keys.
void showMissingKeys(QFormLayout* form, QLabel* label, Modifier chord, std::optional<Modifier> available) {
  const auto keys = Welcome::missingKeys(chord, available);
  // Hides the complete row and not just the label, so the form keeps no gap. The form passed in
  // must be the one that holds the label.
  form->setRowVisible(label, keys.has_value());
  // The label keeps its earlier text while hidden; it is written anew before it matters again,
  // since each showing passes through the line below.
  if (!keys) return;
  label->setText(QString::fromStdString("\u26A0 This keyboard has no " + *keys +
                                        " key: choose other keys for this chord."));
}

}  // namespace

GesturesSettingsView::GesturesSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* pane = SettingsForm::makePaneLayout(this);

  // The member is kept because refresh needs this form later to show and hide the note rows.
  QFormLayout* gestures = gestures_ = SettingsForm::addSection(pane, "Window gestures");
  // What the session's desktop allows, in plain words (nothing under X11).
  if (const std::string note = desktopSessionNote(DesktopBackend::current().session); !note.empty()) {
    auto* sessionNote = new QLabel(QString::fromStdString(note));
    sessionNote->setObjectName(QStringLiteral("DesktopSessionNote"));
    sessionNote->setWordWrap(true);
    gestures->addRow(sessionNote);
  }
  move_ = new QCheckBox("Move windows (drag with a chord)");
  gestures->addRow(move_);
  moveChord_ = new ModifierEditor([this](Modifier kind) { return settings_.chordModifierSide(moveChordPath, kind); });
  gestures->addRow("Move chord", moveChord_);
  moveNote_ = missingKeyLabel();
  // An empty row title puts the note in the field column, directly under the chord it is about.
  gestures->addRow(QString(), moveNote_);
  resize_ = new QCheckBox("Resize windows");
  gestures->addRow(resize_);
  resizeChord_ =
      new ModifierEditor([this](Modifier kind) { return settings_.chordModifierSide(resizeChordPath, kind); });
  gestures->addRow("Resize chord", resizeChord_);
  resizeNote_ = missingKeyLabel();
  gestures->addRow(QString(), resizeNote_);
  anchor_ = new QComboBox;
  // The labels are written by hand, and the item data carries the enumerator that the handler
  // stores and refresh looks up.
  anchor_->addItem("Bottom-right", static_cast<int>(Anchor::bottomRight));
  anchor_->addItem("Nearest corner", static_cast<int>(Anchor::nearestCorner));
  gestures->addRow("Resize anchor", anchor_);

  QFormLayout* snapping = SettingsForm::addSection(pane, "Snapping");
  snap_ = new QCheckBox("Snap to screen zones");
  snapping->addRow(snap_);
  auto* zoneRow = new QWidget;
  auto* zoneLayout = new QHBoxLayout(zoneRow);
  zoneLayout->setContentsMargins(0, 0, 0, 0);
  zoneLayout->setSpacing(6);
  for (ZoneKind kind : allCases<ZoneKind>()) {
    auto* toggle = new QToolButton(zoneRow);
    toggle->setText(capitalised(toString(kind)));
    toggle->setCheckable(true);
    zoneLayout->addWidget(toggle, 0, Qt::AlignVCenter);
    // Stored in the order of the enumeration together with its kind, so refresh can set each
    // toggle without knowing its position.
    zones_.emplace_back(kind, toggle);
    // The kind is captured by value because the loop variable is gone by the time of a click. Each
    // toggle writes only for its own kind, so several zones can be on together.
    connect(toggle, &QToolButton::toggled, this, [this, kind](bool on) {
      settings_.contains([](auto& c) -> auto& { return c.snap.zones; }, kind).set(on);
      refresh();
    });
  }
  zoneLayout->addStretch(1);
  snapping->addRow("Zones", zoneRow);
  sideSplit_ = new QComboBox;
  for (SideFraction fraction : allCases<SideFraction>()) {
    sideSplit_->addItem(capitalised(toString(fraction)), static_cast<int>(fraction));
  }
  snapping->addRow("Side split", sideSplit_);

  // Each write goes to the owner; the refresh after it shows what was kept.
  connect(move_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.bind<bool>([](auto& c) -> auto& { return c.moveEnabled; }).set(on);
    refresh();
  });
  connect(resize_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.bind<bool>([](auto& c) -> auto& { return c.resizeEnabled; }).set(on);
    refresh();
  });
  // Only a choice by the user raises activated, so selecting an item from refresh does not come
  // back here.
  connect(anchor_, &QComboBox::activated, this, [this](int index) {
    settings_.bind<Anchor>([](auto& c) -> auto& { return c.resizeAnchor; })
        .set(static_cast<Anchor>(anchor_->itemData(index).toInt()));
    refresh();
  });
  connect(snap_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.bind<bool>([](auto& c) -> auto& { return c.snap.enabled; }).set(on);
    refresh();
  });
  connect(sideSplit_, &QComboBox::activated, this, [this](int index) {
    settings_.bind<SideFraction>([](auto& c) -> auto& { return c.snap.sideFraction; })
        .set(static_cast<SideFraction>(sideSplit_->itemData(index).toInt()));
    refresh();
  });
  connect(&settings_, &SettingsModel::changed, this, &GesturesSettingsView::refresh);
  // Needed for the first display: until this call the switches are unchecked and the missing-key
  // notes have no text.
  refresh();
}

void GesturesSettingsView::refresh() {
  const Configuration& config = settings_.config();
  // Blocks toggled while the state is set; the handlers would otherwise write the value back and
  // start another refresh.
  auto setChecked = [](QAbstractButton* button, bool on) {
    QSignalBlocker blocker(button);
    button->setChecked(on);
  };
  setChecked(move_, config.moveEnabled);
  setChecked(resize_, config.resizeEnabled);
  setChecked(snap_, config.snap.enabled);
  for (auto& [kind, toggle] : zones_) setChecked(toggle, config.snap.zones.contains(kind));
  {
    QSignalBlocker blocker(anchor_);
    // If no item carries the stored anchor, the index is -1 and the picker shows no selection.
    anchor_->setCurrentIndex(anchor_->findData(static_cast<int>(config.resizeAnchor)));
  }
  {
    QSignalBlocker blocker(sideSplit_);
    sideSplit_->setCurrentIndex(sideSplit_->findData(static_cast<int>(config.snap.sideFraction)));
  }
  moveChord_->refresh();
  resizeChord_->refresh();
  // Evaluated on each refresh, so a note follows both a changed chord and a changed keymap once
  // the model reports it.
  showMissingKeys(gestures_, moveNote_, config.moveChord.modifiers, settings_.keymapModifiers());
  showMissingKeys(gestures_, resizeNote_, config.resizeChord.modifiers, settings_.keymapModifiers());
}

}  // namespace orvane
