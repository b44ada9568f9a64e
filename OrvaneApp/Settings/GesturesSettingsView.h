#pragma once

#include <QWidget>

#include <vector>

#include "OrvaneKit/Geometry/ZoneKind.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QToolButton;

namespace orvane {

class ModifierEditor;
class SettingsModel;

// The Gestures pane: moving and resizing by chord ("Window gestures") and
// snapping ("Snapping"). Every control is bound to one configuration field
// through the model; none is ever disabled. Main thread only.
class GesturesSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit GesturesSettingsView(SettingsModel& settings, QWidget* parent = nullptr);

  void refresh();

  QCheckBox* moveSwitch() const { return move_; }
  ModifierEditor* moveChordEditor() const { return moveChord_; }
  QCheckBox* resizeSwitch() const { return resize_; }
  ModifierEditor* resizeChordEditor() const { return resizeChord_; }
  // Under each chord: which of its keys the keymap lacks; hidden while the
  // keymap has them all or is unknown.
  QLabel* moveChordNote() const { return moveNote_; }
  QLabel* resizeChordNote() const { return resizeNote_; }
  QComboBox* anchorPicker() const { return anchor_; }
  QCheckBox* snapSwitch() const { return snap_; }
  // In ZoneKind order: "Halves", "Quarters", "Maximize", "Center".
  const std::vector<std::pair<ZoneKind, QToolButton*>>& zoneToggles() const { return zones_; }
  QComboBox* sideSplitPicker() const { return sideSplit_; }

 private:
  SettingsModel& settings_;
  QFormLayout* gestures_;
  QCheckBox* move_;
  ModifierEditor* moveChord_;
  QCheckBox* resize_;
  ModifierEditor* resizeChord_;
  QLabel* moveNote_;
  QLabel* resizeNote_;
  QComboBox* anchor_;
  QCheckBox* snap_;
  std::vector<std::pair<ZoneKind, QToolButton*>> zones_;
  QComboBox* sideSplit_;
};

}  // namespace orvane
