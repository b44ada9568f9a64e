#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Config/Modifier.h"

class QAction;
class QMenu;

namespace orvane {

// A submenu with one tickable row per modifier kind ("Move Chord", "Resize
// Chord", "Dictation Hotkey"). It shows a chord and turns a click into a new
// modifier set for its owner; it never edits the configuration itself. Main
// thread only.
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
  // titles the parent "<title>: <glyphs>" or "<title>: (none)".
  void render(Modifier current);

  // The action of every row: hands over the kinds that would be ticked after
  // the click (side requirements dropped). A row without a modifier number in
  // its data does nothing. The rows change only when the owner renders.
  void toggle(QAction* sender);

  // "⌃  Control", "⌥  Option", "⇧  Shift", "⌘  Command", "🌐  Fn / Globe".
  static std::string label(Modifier modifier);

 private:
  std::string title_;
  std::function<void(Modifier)> onChange_;
  std::unique_ptr<QMenu> submenu_;
  std::vector<std::pair<Modifier, QAction*>> items_;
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
