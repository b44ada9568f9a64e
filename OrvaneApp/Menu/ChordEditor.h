#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Input/Modifier.h"

class QAction;
class QMenu;

namespace orvane {

// A submenu with one tickable row per modifier kind ("Move Chord", "Resize
// Chord", "Dictation Hotkey"). It shows a chord and lets the user tick the
// kinds of a new one: a click ticks or unticks a row and keeps the submenu
// open, and the set is handed to the owner once, when the submenu closes, so a
// half-built chord is never live. It never edits the configuration itself.
// Main thread only.
class ChordEditor : public QObject {
  Q_OBJECT

 public:
  ChordEditor(std::string title, std::function<void(Modifier)> onChange, QObject* parent = nullptr);
  ~ChordEditor() override;

  // The row of the parent menu that opens the submenu; its title shows the chord.
  QAction* parentItem() const;
  QMenu* submenu() const { return submenu_.get(); }
  const std::string& title() const { return title_; }
  // (modifier, row) in the canonical modifier order.
  const std::vector<std::pair<Modifier, QAction*>>& items() const { return items_; }

  // Ticks every row whose kind `current` holds, whatever its side bits, and
  // titles the parent "<title>: <PC keys>" or "<title>: (none)". While the
  // user is building a chord the rows keep showing it.
  void render(Modifier current);

  // The action of every row: ticks or unticks it in the chord being built
  // (side requirements dropped). A row without a modifier number in its data
  // does nothing.
  void toggle(QAction* sender);
  // Hands the chord being built to the owner when it differs from the one
  // rendered, and shows the rendered one again until the owner renders. The
  // submenu calls it when it closes.
  void commit();

  // The row of one kind in PC key names: "Ctrl", "Alt", "Shift", "Hyper", "Super".
  static std::string label(Modifier modifier);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string title_;
  std::function<void(Modifier)> onChange_;
  std::unique_ptr<QMenu> submenu_;
  std::vector<std::pair<Modifier, QAction*>> items_;
  Modifier rendered_;
  std::optional<Modifier> draft_;
};

// The tray menu's open observer: calls `willOpen` each time the menu is about
// to show.
class MenuOpenObserver : public QObject {
  Q_OBJECT

 public:
  explicit MenuOpenObserver(std::function<void()> willOpen, QObject* parent = nullptr);

  // Starts observing `menu` (its aboutToShow signal).
  void observe(QMenu* menu);
  void menuWillOpen();

 private:
  std::function<void()> willOpen_;
};

}  // namespace orvane
