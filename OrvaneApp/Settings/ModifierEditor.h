#pragma once

#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "OrvaneApp/Settings/Binding.h"
#include "OrvaneApp/Settings/ModSide.h"
#include "OrvaneKit/Input/Modifier.h"

class QActionGroup;
class QMenu;

namespace orvane {

// One compact menu of the modifier editor: which side of one modifier kind is
// required. Its label is the side prefix ("Left ", "Right " or nothing) and
// the PC key name ("Left Alt", "Super"), semibold in the accent colour while
// required, regular in the secondary colour while not. Main thread only.
class ModifierSideMenu : public QToolButton {
  Q_OBJECT

 public:
  ModifierSideMenu(QString name, bool hasSide, Binding<ModSide> state, QWidget* parent = nullptr);

  // Rebinds and shows the binding's current side.
  void refresh(Binding<ModSide> state);
  void refresh();

  // "Left " for left, "Right " for right, else empty.
  QString sidePrefix() const;
  // The choices in menu order, each with the side it sets.
  const std::vector<std::pair<QAction*, ModSide>>& choices() const { return choices_; }
  // Chooses `side` as a click on its menu item would.
  void choose(ModSide side);

 private:
  QString name_;
  bool hasSide_;
  Binding<ModSide> state_;
  QMenu* menu_;
  QActionGroup* group_;
  std::vector<std::pair<QAction*, ModSide>> choices_;
};

// A row of five side menus, Ctrl Alt Shift Hyper Super, 6 apart, editing which modifiers a
// chord or hot key requires and on which side. `side` gives the binding of
// each kind; the panes pass the settings model's side bindings.
//
// The sides chosen are held in the editor while the user builds the
// combination and written together when the editor commits: when the focus
// leaves it, on Return, or when it is hidden (the window closes). So a
// half-built hot key (plain "Ctrl" on the way to "Ctrl + Shift") is never live.
class ModifierEditor : public QWidget {
  Q_OBJECT

 public:
  using SideBindings = std::function<Binding<ModSide>(Modifier)>;

  struct Entry {
    Modifier kind;
    bool hasSide;
  };
  static const std::array<Entry, 5> mods;

  explicit ModifierEditor(SideBindings side, QWidget* parent = nullptr);

  void refresh();
  // Writes the sides chosen since the last commit through their bindings;
  // nothing when there are none.
  void commit();
  bool hasPendingChanges() const { return !pending_.empty(); }
  const std::vector<ModifierSideMenu*>& menus() const { return menus_; }
  ModifierSideMenu* menu(Modifier kind) const;

 protected:
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The binding a side menu edits: the pending side while there is one.
  Binding<ModSide> draftBinding(Modifier kind);
  bool holds(const QWidget* widget) const;

  SideBindings side_;
  std::vector<ModifierSideMenu*> menus_;
  std::vector<std::pair<Modifier, ModSide>> pending_;
};

}  // namespace orvane
