#include "OrvaneApp/Settings/ModifierEditor.h"

#include <QActionGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>
#include <QPalette>
#include <QSignalBlocker>

namespace orvane {

const std::array<ModifierEditor::Entry, 5> ModifierEditor::mods = {{
    {Modifier::control, "⌃", "Control", true},
    {Modifier::option, "⌥", "Option", true},
    {Modifier::shift, "⇧", "Shift", true},
    {Modifier::command, "⌘", "Command", true},
    {Modifier::fn, "fn", "fn (Globe)", false},
}};

ModifierSideMenu::ModifierSideMenu(QString glyph, QString name, bool hasSide, Binding<ModSide> state,
                                   QWidget* parent)
    : QToolButton(parent),
      glyph_(std::move(glyph)),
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
  if (side == ModSide::left) return "L";
  if (side == ModSide::right) return "R";
  return {};
}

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
  setText(sidePrefix() + glyph_);

  QFont labelFont("DejaVu Sans");
  labelFont.setPixelSize(12);
  labelFont.setWeight(side == ModSide::off ? QFont::Normal : QFont::DemiBold);
  setFont(labelFont);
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
    auto* menu = new ModifierSideMenu(QString::fromUtf8(entry.glyph.data(), static_cast<qsizetype>(entry.glyph.size())),
                                      QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size())),
                                      entry.hasSide, side_(entry.kind), this);
    row->addWidget(menu, 0, Qt::AlignVCenter);
    menus_.push_back(menu);
  }
  row->addStretch(1);
}

void ModifierEditor::refresh() {
  for (std::size_t i = 0; i < menus_.size(); ++i) menus_[i]->refresh(side_(mods[i].kind));
}

ModifierSideMenu* ModifierEditor::menu(Modifier kind) const {
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (mods[i].kind == kind) return menus_[i];
  }
  return nullptr;
}

}  // namespace orvane
