/*
 * Lets the user pick the required side of five modifiers and holds the choices as a draft until
 * they are committed. Each side menu reads and writes through a draft binding, which puts a
 * pending side before the stored one. Losing focus, pressing Return or Enter, or being hidden
 * calls commit, which writes the pending sides through the bindings from side_ and redraws the
 * menus. The menu list is filled in the order of the modifier table, and lookups by index depend
 * on that match.
 */
#include "OrvaneApp/Settings/ModifierEditor.h"

#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPalette>
#include <QSignalBlocker>

#include <utility>
#include "OrvaneKit/Input/PCKeyNames.h"

namespace orvane {

// Super (the counterpart of fn) has one key, so it is only required or not.
const std::array<ModifierEditor::Entry, 5> ModifierEditor::mods = {{
    {Modifier::control, true},
    {Modifier::option, true},
    {Modifier::shift, true},
    {Modifier::command, true},
    {Modifier::fn, false},
}};

ModifierSideMenu::ModifierSideMenu(QString name, bool hasSide, Binding<ModSide> state, QWidget* parent)
    : QToolButton(parent),
      name_(std::move(name)),
      hasSide_(hasSide),
      state_(std::move(state)),
      menu_(new QMenu(this)),
      group_(new QActionGroup(this)) {
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAutoRaise(true);
  setToolTip(name_ + ": off / either side / left / right");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(name_);

  menu_->addSection(name_);
  group_->setExclusive(true);
  auto add = [this](const QString& title, ModSide side) {
    QAction* action = menu_->addAction(title);
    action->setCheckable(true);
    group_->addAction(action);
    choices_.emplace_back(action, side);
    // triggered fires for a user's activation but not for setChecked, so the ticks set in refresh
    // never come back here as choices.
    connect(action, &QAction::triggered, this, [this, side] { choose(side); });
  };
  add("Not required", ModSide::off);
  if (hasSide_) {
    add("Either side", ModSide::either);
    add("Left only", ModSide::left);
    add("Right only", ModSide::right);
  } else {
    add("Required", ModSide::either);
  }
  setMenu(menu_);
  refresh();
}

QString ModifierSideMenu::sidePrefix() const {
  ModSide side = state_.get ? state_.get() : ModSide::off;
  if (side == ModSide::left) return "Left ";
  if (side == ModSide::right) return "Right ";
  return {};
}

// Inside ModifierEditor the binding is a draft one, so a choice made here only becomes pending and
// the stored side stays as it was until the editor commits.
void ModifierSideMenu::choose(ModSide side) {
  if (state_.set) state_.set(side);
  // Shows what the model kept: unchanged when the write was dropped.
  refresh();
}

void ModifierSideMenu::refresh(Binding<ModSide> state) {
  state_ = std::move(state);
  refresh();
}

void ModifierSideMenu::refresh() {
  ModSide side = state_.get ? state_.get() : ModSide::off;
  // fn has no sides: its "Required" row stands for every required reading.
  ModSide shownChoice = (!hasSide_ && side != ModSide::off) ? ModSide::either : side;
  for (auto& [action, choiceSide] : choices_) {
    QSignalBlocker blocker(action);
    action->setChecked(choiceSide == shownChoice);
  }
  setText(sidePrefix() + name_);

  QFont labelFont("DejaVu Sans");
  labelFont.setPixelSize(12);
  labelFont.setWeight(side == ModSide::off ? QFont::Normal : QFont::DemiBold);
  setFont(labelFont);
  // Starting from the parent's palette picks up its current colours on each refresh, before the
  // two text roles are overridden for this button.
  QPalette palette = parentWidget() ? parentWidget()->palette() : QPalette();
  QColor colour = side == ModSide::off ? palette.color(QPalette::PlaceholderText) : palette.color(QPalette::Highlight);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::WindowText, colour);
  setPalette(palette);
}

ModifierEditor::ModifierEditor(SideBindings side, QWidget* parent) : QWidget(parent), side_(std::move(side)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  for (const Entry& entry : mods) {
    const std::string_view name = pcKeyName(entry.kind);
    auto* menu = new ModifierSideMenu(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                      entry.hasSide, draftBinding(entry.kind), this);
    // A click focuses the menu, so the focus stays in the editor while the
    // user goes from one modifier to the next.
    menu->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(menu, 0, Qt::AlignVCenter);
    menus_.push_back(menu);
  }
  row->addStretch(1);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Moving between two menus keeps both widgets inside the editor, so nothing is written. When
    // the focus goes to no widget at all, now is null, holds gives false and the draft is
    // committed.
    if (hasPendingChanges() && holds(old) && !holds(now)) commit();
  });
}

// The returned pair looks up pending_ and side_ on every call and stores no side itself, so a
// binding made earlier still sees later choices and commits.
Binding<ModSide> ModifierEditor::draftBinding(Modifier kind) {
  return {[this, kind] {
            for (const auto& [pendingKind, side] : pending_) {
              if (pendingKind == kind) return side;
            }
            const auto stored = side_(kind);
            return stored.get ? stored.get() : ModSide::off;
          },
          [this, kind](ModSide side) {
            // Dropping the earlier entry keeps at most one pending side per kind. With off stored,
            // choosing left leaves one entry; choosing off again removes it and adds none, so
            // hasPendingChanges is false and leaving the editor writes nothing.
            std::erase_if(pending_, [kind](const auto& entry) { return entry.first == kind; });
            const auto stored = side_(kind);
            if (!stored.get || stored.get() != side) pending_.emplace_back(kind, side);
          }};
}

bool ModifierEditor::holds(const QWidget* widget) const {
  // The side menus' pop-ups are windows of their own, parented to the menus.
  for (const QWidget* current = widget; current; current = current->parentWidget()) {
    if (current == this) return true;
  }
  return false;
}

void ModifierEditor::commit() {
  // The draft is emptied before the first write, so if a write leads back into refresh or commit,
  // they find stored values and nothing left to write.
  const auto pending = std::exchange(pending_, {});
  for (const auto& [kind, side] : pending) {
    const auto stored = side_(kind);
    if (stored.set) stored.set(side);
  }
  refresh();
}

void ModifierEditor::refresh() {
  for (std::size_t i = 0; i < menus_.size(); ++i) menus_[i]->refresh(draftBinding(mods[i].kind));
}

void ModifierEditor::hideEvent(QHideEvent* event) {
  commit();
  QWidget::hideEvent(event);
}

void ModifierEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    commit();
    // Returning without the base handler leaves the key event accepted, so it does not travel on
    // to a parent widget.
    return;
  }
  QWidget::keyPressEvent(event);
}

ModifierSideMenu* ModifierEditor::menu(Modifier kind) const {
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // Valid because the constructor adds one menu per table entry in table order; reordering
    // either alone would return the wrong menu.
    if (mods[i].kind == kind) return menus_[i];
  }
  return nullptr;
}

}  // namespace orvane
