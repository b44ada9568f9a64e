/*
 * Collects a new chord in a draft, kept apart from the chord last rendered. Clicks and keys on a
 * row pass through the event filter to toggle(), which changes only the draft and the ticks;
 * closing the submenu runs commit(), which reports the draft once. The owner has to call render()
 * after accepting a change, because later comparisons use the rendered chord.
 */
#include "OrvaneApp/Menu/ChordEditor.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <utility>

#include "OrvaneKit/Input/PCKeyNames.h"

namespace orvane {

ChordEditor::ChordEditor(std::string title, std::function<void(Modifier)> onChange, QObject* parent)
    : QObject(parent), title_(std::move(title)), onChange_(std::move(onChange)), submenu_(std::make_unique<QMenu>()) {
  for (const ModifierToken& entry : Modifier::canonicalOrder()) {
    QAction* row = submenu_->addAction(QString::fromStdString(label(entry.modifier)));
    row->setCheckable(true);
    // toggle() rebuilds the kind from this number, so it must stay convertible to an unsigned
    // integer.
    row->setData(QVariant::fromValue<qulonglong>(entry.modifier.rawValue));
    // Qt flips a checkable row before `triggered`; the flip is undone so
    // toggle() reads the row as before the click.
    connect(row, &QAction::triggered, this, [this, row](bool checked) {
      row->setChecked(!checked);
      toggle(row);
    });
    items_.emplace_back(entry.modifier, row);
  }
  submenu_->setTitle(QString::fromStdString(title_));
  // Clicks and Return on a row are taken here, so the submenu stays open
  // while the chord is built.
  submenu_->installEventFilter(this);
  connect(submenu_.get(), &QMenu::aboutToHide, this, &ChordEditor::commit);
}

bool ChordEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched != submenu_.get()) return false;
  QAction* row = nullptr;
  if (event->type() == QEvent::MouseButtonRelease) {
    row = submenu_->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) row = submenu_->activeAction();
  }
  if (!row) return false;
  for (const auto& item : items_) {
    if (item.second != row) continue;
    toggle(row);
    return true;
  }
  // An action outside items_ goes on to the submenu's own handling.
  return false;
}

ChordEditor::~ChordEditor() = default;

QAction* ChordEditor::parentItem() const { return submenu_->menuAction(); }

std::string ChordEditor::label(Modifier modifier) {
  const std::string_view name = pcKeyName(modifier);
  return name.empty() ? pcKeys(modifier) : std::string(name);
}

void ChordEditor::render(Modifier current) {
  rendered_ = current;
  const Modifier shown = draft_.value_or(current);
  for (const auto& [modifier, row] : items_) row->setChecked(shown.contains(modifier));
  const std::string chord = current.isEmpty() ? "(none)" : pcKeys(current);
  submenu_->setTitle(QString::fromStdString(title_ + ": " + chord));
}

void ChordEditor::toggle(QAction* sender) {
  if (!sender) return;
  bool isNumber = false;
  const qulonglong raw = sender->data().toULongLong(&isNumber);
  if (!isNumber) return;
  Modifier next;
  // The tick is still the one from before the click: with Ctrl and Alt ticked, toggling Alt leaves
  // Ctrl, and toggling Shift gives all three.
  if (!sender->isChecked()) next |= Modifier(raw);
  for (const auto& [modifier, row] : items_) {
    if (row != sender && row->isChecked()) next |= modifier;
  }
  draft_ = next;
  for (const auto& [modifier, row] : items_) row->setChecked(next.contains(modifier));
}

void ChordEditor::commit() {
  if (!draft_) return;
  // The draft is emptied before render(), which would otherwise tick the rows from it instead of
  // the rendered chord.
  const Modifier chosen = *std::exchange(draft_, std::nullopt);
  render(rendered_);
  // Unchanged kinds keep the side requirements the chord had.
  Modifier kinds;
  for (const auto& [modifier, row] : items_) {
    if (rendered_.contains(modifier)) kinds |= modifier;
  }
  // A row ticked and unticked again ends here without a call. Unticking every row of a non-empty
  // chord does report an empty one.
  if (chosen != kinds && onChange_) onChange_(chosen);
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
