#include "OrvaneApp/Menu/ChordEditor.h"

#include <QAction>
#include <QMenu>

namespace orvane {

ChordEditor::ChordEditor(std::string title, std::function<void(Modifier)> onChange, QObject* parent)
    : QObject(parent), title_(std::move(title)), onChange_(std::move(onChange)), submenu_(std::make_unique<QMenu>()) {
  for (const ModifierToken& entry : Modifier::canonicalOrder()) {
    QAction* row = submenu_->addAction(QString::fromStdString(label(entry.modifier)));
    row->setCheckable(true);
    row->setData(QVariant::fromValue<qulonglong>(entry.modifier.rawValue));
    // Qt flips a checkable row before `triggered`; the flip is undone so the
    // row reads as before the click, and only the owner's render changes it.
    connect(row, &QAction::triggered, this, [this, row](bool checked) {
      row->setChecked(!checked);
      toggle(row);
    });
    items_.emplace_back(entry.modifier, row);
  }
  submenu_->setTitle(QString::fromStdString(title_));
}

ChordEditor::~ChordEditor() = default;

QAction* ChordEditor::parentItem() const { return submenu_->menuAction(); }

std::string ChordEditor::label(Modifier modifier) {
  if (modifier == Modifier::control) return "⌃  Control";
  if (modifier == Modifier::option) return "⌥  Option";
  if (modifier == Modifier::shift) return "⇧  Shift";
  if (modifier == Modifier::command) return "⌘  Command";
  if (modifier == Modifier::fn) return "🌐  Fn / Globe";
  return modifier.description();
}

void ChordEditor::render(Modifier current) {
  for (const auto& [modifier, row] : items_) row->setChecked(current.contains(modifier));
  const std::string chord = current.isEmpty() ? "(none)" : current.description();
  submenu_->setTitle(QString::fromStdString(title_ + ": " + chord));
}

void ChordEditor::toggle(QAction* sender) {
  if (!sender) return;
  bool isNumber = false;
  const qulonglong raw = sender->data().toULongLong(&isNumber);
  if (!isNumber) return;
  Modifier next;
  if (!sender->isChecked()) next |= Modifier(raw);
  for (const auto& [modifier, row] : items_) {
    if (row != sender && row->isChecked()) next |= modifier;
  }
  if (onChange_) onChange_(next);
}

MenuOpenObserver::MenuOpenObserver(std::function<void()> willOpen, QObject* parent)
    : QObject(parent), willOpen_(std::move(willOpen)) {}

void MenuOpenObserver::observe(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, &MenuOpenObserver::menuWillOpen);
}

void MenuOpenObserver::menuWillOpen() {
  if (willOpen_) willOpen_();
}

}  // namespace orvane
