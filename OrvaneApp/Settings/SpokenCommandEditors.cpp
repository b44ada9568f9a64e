/*
 * Builds the widgets that explain and edit the spoken-command phrase lists, driven by one static
 * table of categories. The grammar editor turns the chosen category's table entry into a detail
 * pane with one phrase list editor per field. Each list editor reaches its phrases through a
 * pointer to a member of VoiceCommandConfiguration, reads them from the SettingsModel and sends
 * edits back through SettingsModel::update. The model's changed signal runs refresh in both
 * editors, so the configuration stays the source of the phrases, while the widgets keep the chosen
 * category, the lock reason and the row widgets.
 */
#include "OrvaneApp/Settings/SpokenCommandEditors.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"

namespace orvane {
namespace {

using VC = VoiceCommandConfiguration;
using Cat = SpokenCommandGrammarCategory;

// A string_view need not end in a null character, so its length is passed along with the pointer.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The vector is built on the first call and kept for the rest of the run, so spans and references
// handed out from it stay valid. Its string views point at literals, which is why a
// PhraseListEditor can keep a copy of a field without copying any text.
const std::vector<SpokenCommandCategoryInfo>& table() {
  // Entries must stand in the order of the SpokenCommandGrammarCategory enumerators, because
  // spokenCommandCategory uses the enum value as an index. The id "prefixes" is compared again in
  // lockedReason, so renaming it only here would stop that list from being locked. In each field
  // the member pointer decides which configuration list is edited; the placeholder is just hint
  // text for an emptied row and is not stored.
  static const std::vector<SpokenCommandCategoryInfo> categories = {
      {Cat::activation, "Activation", "Words users say first to mark the transcript as a command.",
       "[command word] + [action words] + [target or request]",
       "The command word only opens command mode. The action words decide what runs.",
       {{"prefixes", "Command words", &VC::prefixes, "command",
         "Example: command. Users say one of these first when activation is required; choose words the speech "
         "engine writes as they are said."}},
       {{"command search windows for Terminal", "Uses command as the command word, then searches windows for Terminal."},
        {"command focus Firefox", "Uses command as the command word, then focuses a Firefox window."}}},
      {Cat::search, "Search", "Words that start a window search. Everything after them is what to find.",
       "[command word] + [search words] + [window text]",
       "Window search receives the window text after the search words.",
       {{"search", "Window search words", &VC::searchPhrases, "search windows for",
         "After these words, the rest of the command is the window text to find."}},
       {{"command search windows for GitHub pull request", "Searches open windows for GitHub pull request."},
        {"command find Slack", "Searches open windows for Slack."},
        {"command show me Terminal", "Searches open windows for Terminal."}}},
      {Cat::agent, "Agent", "Words that start an agent request. Everything after them is the request.",
       "[command word] + [agent words] + [request]", "The agent receives the request after the agent words.",
       {{"agent", "Agent request words", &VC::agentPhrases, "ask agent to",
         "After these words, the rest of the command is sent to the agent."}},
       {{"command ask agent to summarize this screen", "Sends summarize this screen to the agent."},
        {"command use the computer to click the New button", "Sends click the New button to the agent."}}},
      {Cat::window, "Window", "Words for direct window actions: focus, snap, maximize, and minimize.",
       "[command word] + [window action words] + optional target",
       "Focus searches for a matching window. Snap, maximize, and minimize act on the front window.",
       {{"raise", "Focus words", &VC::raiseWindowPhrases, "focus",
         "After these words, say the app, title, or content to focus."},
        {"snap", "Snap words", &VC::snapWindowPhrases, "snap window to",
         "After these words, say a zone such as left half, top right, or center."},
        {"maximize", "Maximize words", &VC::maximizeWindowPhrases, "maximize",
         "No target is needed. The front window is maximized."},
        {"minimize", "Minimize words", &VC::minimizeWindowPhrases, "minimize",
         "No target is needed. The front window is minimized."}},
       {{"command focus Firefox", "Finds and raises a Firefox window."},
        {"command snap front window to left half", "Moves the front window to the left half."},
        {"command maximize", "Maximizes the front window."},
        {"command minimize window", "Minimizes the front window."}}},
      {Cat::screenItems, "Screen items", "Words for acting on numbered items shown by Screen Inventory.",
       "[command word] + [show item words] or [item action words] + [item number]",
       "The numbered item is resolved from the latest screen inventory, then run through normal action safety.",
       {{"item-show", "Show numbered items", &VC::inventoryShowPhrases, "show screen inventory",
         "Say one of these to label visible screen items with numbers."},
        {"item-move", "Pointer words", &VC::inventoryMovePhrases, "move pointer to",
         "After these words, say the numbered item to move the pointer to."},
        {"item-click", "Click words", &VC::inventoryClickPhrases, "click",
         "After these words, say the numbered item to click."},
        {"item-double-click", "Double-click words", &VC::inventoryDoubleClickPhrases, "double click",
         "After these words, say the numbered item to double-click."},
        {"item-right-click", "Right-click words", &VC::inventoryRightClickPhrases, "right click",
         "After these words, say the numbered item to open its context menu."}},
       {{"command show screen inventory", "Labels visible screen items with numbers."},
        {"command click item seven", "Clicks numbered screen item 7 after action safety checks."},
        {"command move pointer to number three", "Moves the pointer to numbered screen item 3."},
        {"command right click item twelve", "Right-clicks numbered screen item 12 after action safety checks."},
        {"command double click the fifth item", "Double-clicks numbered screen item 5 after action safety checks."}}},
      {Cat::cleanup, "Cleanup", "Small words to ignore right before the target, so commands can sound natural.",
       "[command word] + [action words] + [ignored word] + [target]",
       "Ignored words are removed only when they appear at the start of the target.",
       {{"fillers", "Words to ignore at the start", &VC::leadingFillers, "the",
         "These are ignored only right before the target, not everywhere in the command."}},
       {{"command search for the Terminal", "Ignores for and the, then searches for Terminal."},
        {"command snap to the left half", "Ignores to and the, then snaps to the left half."}}},
  };
  return categories;
}

QLabel* captionLabel(const QString& value, QWidget* parent) {
  QLabel* label = SettingsForm::makeFooter(value, parent);
  return label;
}

// Works on a copy of the font, so a widget changes only when the caller sets the result on it.
QFont semibold(QFont font) {
  font.setWeight(QFont::DemiBold);
  return font;
}

// A title over a selectable, wrapping caption.
QWidget* infoRow(const QString& title, const QString& body, bool monospaced, QWidget* parent) {
  // The heading and value are children of this box, and the box belongs to the given parent, so
  // deleting a category's detail widget removes them as well.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* heading = new QLabel(title, box);
  heading->setFont(semibold(heading->font()));
  column->addWidget(heading);
  QLabel* value = captionLabel(body, box);
  if (monospaced) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(value->font().pointSizeF());
    value->setFont(mono);
  }
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(value);
  return box;
}

}  // namespace

std::span<const SpokenCommandCategoryInfo> spokenCommandCategories() { return table(); }

// Uses the enum value directly as an index with no range check, so the argument must be one of the
// declared enumerators. For example, window has the value 3 and table()[3] is the "Window" entry.
const SpokenCommandCategoryInfo& spokenCommandCategory(SpokenCommandGrammarCategory category) {
  return table()[static_cast<std::size_t>(category)];
}

// Keeps the model by reference, so the model must outlive this editor. The child widgets are
// created first and the closing refresh fills them in, because refresh uses the count, empty, row
// box and help widgets without null checks.
PhraseListEditor::PhraseListEditor(SettingsModel& settings, SpokenCommandPhraseField field, QWidget* parent)
    : QWidget(parent), settings_(settings), field_(field) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(text(field_.title), this);
  title->setFont(semibold(title->font()));
  header->addWidget(title);
  header->addStretch(1);
  count_ = captionLabel("0", this);
  count_->setWordWrap(false);
  header->addWidget(count_);
  column->addLayout(header);

  empty_ = captionLabel("No phrases configured.", this);
  column->addWidget(empty_);
  // The rows live in a box of their own, so refresh can hide them all at once when the list is
  // empty and show the "No phrases configured." label instead.
  rowsBox_ = new QWidget(this);
  rows_ = new QVBoxLayout(rowsBox_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(6);
  column->addWidget(rowsBox_);

  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(6);
  addField_ = new QLineEdit(this);
  addField_->setPlaceholderText("Add phrase");
  addButton_ = new QToolButton(this);
  addButton_->setText("+");
  addButton_->setToolTip("Add phrase");
  addButton_->setAutoRaise(true);
  addRow->addWidget(addField_, 1);
  addRow->addWidget(addButton_);
  column->addLayout(addRow);

  help_ = captionLabel(text(field_.caption), this);
  column->addWidget(help_);

  connect(addField_, &QLineEdit::returnPressed, this, &PhraseListEditor::addPhrase);
  connect(addButton_, &QToolButton::clicked, this, &PhraseListEditor::addPhrase);
  connect(addField_, &QLineEdit::textChanged, this,
          [this](const QString& typed) { addButton_->setEnabled(!typed.trimmed().isEmpty()); });
  // The field starts empty and so has sent no textChanged yet; without this line the button would
  // be enabled until the first keystroke.
  addButton_->setEnabled(false);
  // Naming this editor as the receiver ends the connection when the editor is destroyed. That
  // matters because a category change deletes the list editors while the model lives on.
  connect(&settings_, &SettingsModel::changed, this, &PhraseListEditor::refresh);
  refresh();
}

// Returns a copy, so a caller can loop over it while the configuration changes. Member access
// binds tighter than the .* operator, so field_.list is read first and then applied to commands.
std::vector<std::string> PhraseListEditor::phrases() const { return settings_.config().speechToText.commands.*field_.list; }

// Stores the text as given, without trimming it as addPhrase does.
void PhraseListEditor::writePhrase(std::size_t position, std::string value) {
  auto list = field_.list;
  // The callback captures the member pointer, position and text by value, so it needs neither this
  // editor nor the caller's string to stay alive.
  settings_.update([list, position, value = std::move(value)](Configuration& c) {
    auto& phrases = c.speechToText.commands.*list;
    // The position is checked against the list being changed, not against the rows on screen. With
    // two entries, position 1 replaces the second and position 2 does nothing.
    if (position < phrases.size()) phrases[position] = value;
  });
}

void PhraseListEditor::removePhrase(std::size_t position) {
  auto list = field_.list;
  settings_.update([list, position](Configuration& c) {
    auto& phrases = c.speechToText.commands.*list;
    // Later entries move down by one: removing position 0 from three phrases leaves the old second
    // phrase at position 0. A position past the end changes nothing.
    if (position < phrases.size()) phrases.erase(phrases.begin() + static_cast<std::ptrdiff_t>(position));
  });
}

void PhraseListEditor::addPhrase() {
  QString trimmed = addField_->text().trimmed();
  // Return in the field comes straight here without passing through the button, so the button's
  // disabled state can't keep blank text out; this test does.
  if (trimmed.isEmpty()) return;
  auto list = field_.list;
  std::string value = trimmed.toStdString();
  // The parentheses are needed because a member call binds tighter than the .* operator; without
  // them push_back would be looked up on the member pointer itself.
  settings_.update([list, value](Configuration& c) { (c.speechToText.commands.*list).push_back(value); });
  // Clearing emits textChanged, which also disables the add button again.
  addField_->clear();
}

// An empty optional unlocks the list. The refresh is needed at once because the help text, the
// enabled state and the dimming are all worked out there from lockedReason_.
void PhraseListEditor::setLockedReason(std::optional<QString> reason) {
  lockedReason_ = std::move(reason);
  refresh();
}

// Both tests are needed: a row that merely has focus holds no unsaved typing and may be redrawn,
// and the modified flag is what marks typing that is not yet committed.
bool PhraseListEditor::isEditingRow() const {
  for (QLineEdit* row : rowFields_) {
    if (row->hasFocus() && row->isModified()) return true;
  }
  return false;
}

void PhraseListEditor::rebuildRows(const std::vector<std::string>& phrases) {
  // Each row's parent is its line widget, which also holds the remove button, so one deletion
  // takes both. It is deferred because a rebuild may be reached from a signal of the very button
  // or field being removed, which must survive until its handler returns.
  for (QLineEdit* row : rowFields_) row->parentWidget()->deleteLater();
  // Both vectors are emptied together and refilled in step, since refresh uses one index for a
  // row's field and its button.
  rowFields_.clear();
  removeButtons_.clear();
  for (std::size_t position = 0; position < phrases.size(); ++position) {
    auto* line = new QWidget(rowsBox_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* edit = new QLineEdit(QString::fromStdString(phrases[position]), line);
    edit->setPlaceholderText(text(field_.placeholder));
    auto* remove = new QToolButton(line);
    remove->setText("−");
    remove->setAutoRaise(true);
    remove->setToolTip("Remove " + QString::fromStdString(phrases[position]));
    row->addWidget(edit, 1);
    row->addWidget(remove);
    rows_->addWidget(line);
    // The row's position is captured by value and stays fixed for the life of the row. Refresh may
    // therefore reuse rows while the list length is unchanged, but rebuilds them when the length
    // differs.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, position] {
      // editingFinished can also arrive when the user has changed nothing since the last commit,
      // for example on leaving the field after pressing Return; such a signal must not write
      // again.
      if (!edit->isModified()) return;
      // The flag is cleared before the write. After Return the field still has focus, so with the
      // flag set isEditingRow would be true and a refresh caused by this write would skip the
      // rows, leaving the typed text in place of the stored one.
      edit->setModified(false);
      writePhrase(position, edit->text().toStdString());
    });
    connect(remove, &QToolButton::clicked, this, [this, position] { removePhrase(position); });
    rowFields_.push_back(edit);
    removeButtons_.push_back(remove);
  }
}

void PhraseListEditor::refresh() {
  std::vector<std::string> current = phrases();
  // The count and the empty label follow the configuration even while a row is being edited; only
  // the rows themselves wait.
  count_->setText(QString::number(current.size()));
  empty_->setVisible(current.empty());
  rowsBox_->setVisible(!current.empty());
  // The row being typed in stays as it is until its edit is committed.
  if (!isEditingRow()) {
    // With as many phrases as rows, the widgets are reused and keep focus; a different number
    // needs a rebuild. Going from three phrases to four, for instance, compares 4 with 3 and
    // creates four new rows.
    bool sameShape = current.size() == rowFields_.size();
    if (sameShape) {
      for (std::size_t i = 0; i < current.size(); ++i) {
        QString value = QString::fromStdString(current[i]);
        // Setting equal text would still move the cursor and drop the selection and undo history,
        // so it is skipped.
        if (rowFields_[i]->text() != value) rowFields_[i]->setText(value);
        // setText already clears this flag, so this line serves the rows whose text matched, such
        // as one where the user typed a change and then typed it back.
        rowFields_[i]->setModified(false);
        removeButtons_[i]->setToolTip("Remove " + value);
      }
    } else {
      rebuildRows(current);
    }
  }
  help_->setText(lockedReason_ ? *lockedReason_ : text(field_.caption));
  // Disabling the editor disables every child with it, including the add field and the remove
  // buttons.
  setEnabled(!lockedReason_);
  if (lockedReason_) {
    // Refresh runs on each settings change, so an effect that is already installed is reused
    // instead of being created again.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(this);
      setGraphicsEffect(effect);
    }
    effect->setOpacity(0.55);
  } else if (graphicsEffect()) {
    // Passing null makes the widget delete the effect it owns, which brings back full opacity.
    setGraphicsEffect(nullptr);
  }
}

// Connects the model before building the first detail; a refresh with no list editors yet would
// simply loop zero times. The picker and detailHost_ must exist before buildDetail, which uses
// both.
SpokenCommandGrammarEditor::SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* pickerRow = new QHBoxLayout;
  pickerRow->setSpacing(0);
  pickerRow->addWidget(new QLabel("Category", this));
  pickerRow->addSpacing(8);
  picker_ = new QButtonGroup(this);
  picker_->setExclusive(true);
  // The segments in rows of three, so they fit a narrow pane.
  auto* segments = new QGridLayout;
  segments->setSpacing(0);
  int index = 0;
  for (const SpokenCommandCategoryInfo& info : table()) {
    auto* segment = new QToolButton(this);
    segment->setText(text(info.title));
    segment->setCheckable(true);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button id is the enum value, so idClicked can be cast straight back to a category and
    // buildDetail can find the button for category_.
    picker_->addButton(segment, static_cast<int>(info.category));
    // Fills the grid row by row: index 2 goes to row 0, column 2, and index 3 starts row 1 at
    // column 0.
    segments->addWidget(segment, index / 3, index % 3);
    ++index;
  }
  pickerRow->addLayout(segments);
  pickerRow->addStretch(1);
  column->addLayout(pickerRow);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  detailHost_ = new QVBoxLayout;
  column->addLayout(detailHost_);

  connect(picker_, &QButtonGroup::idClicked, this,
          [this](int id) { setCategory(static_cast<SpokenCommandGrammarCategory>(id)); });
  connect(&settings_, &SettingsModel::changed, this, &SpokenCommandGrammarEditor::refresh);
  buildDetail();
}

// Reads the setting on every call, so the answer is current only at that moment; refresh asks
// again after each settings change. Fields with an id other than "prefixes" get no reason and stay
// editable.
std::optional<QString> SpokenCommandGrammarEditor::lockedReason(const SpokenCommandPhraseField& field) const {
  if (field.id == "prefixes" && !settings_.config().speechToText.commands.requirePrefix) {
    return QString("Disabled while activation phrases are not required.");
  }
  return std::nullopt;
}

void SpokenCommandGrammarEditor::setCategory(SpokenCommandGrammarCategory category) {
  // Clicking the category already shown must not rebuild it, since that would throw away the row
  // widgets and any text still being typed.
  if (category == category_ && detail_) return;
  category_ = category;
  buildDetail();
}

// Replaces the whole detail widget instead of updating it, as categories differ in their number of
// lists and examples. The order matters: the old detail leaves the layout before the new one is
// added, so detailHost_ holds one at a time.
void SpokenCommandGrammarEditor::buildDetail() {
  if (detail_) {
    detailHost_->removeWidget(detail_);
    detail_->deleteLater();
  }
  // The old editors are about to be deleted with their detail, so refresh must no longer reach
  // them through this vector.
  lists_.clear();
  {
    QSignalBlocker blocker(picker_);
    // A category set from code comes without a click, so its segment is checked here, and the
    // exclusive group unchecks the previous one. The group's own signals are held back meanwhile.
    picker_->button(static_cast<int>(category_))->setChecked(true);
  }
  const SpokenCommandCategoryInfo& info = spokenCommandCategory(category_);
  detail_ = new QWidget(this);
  auto* column = new QVBoxLayout(detail_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(captionLabel(text(info.subtitle), detail_));
  column->addWidget(infoRow("Say", text(info.sayPattern), true, detail_));
  column->addWidget(infoRow("What happens", text(info.resultDescription), false, detail_));
  // Editors are added in the order of info.fields, which refresh relies on to pair lists_[i] with
  // info.fields[i].
  for (const SpokenCommandPhraseField& field : info.fields) {
    auto* list = new PhraseListEditor(settings_, field, detail_);
    list->setLockedReason(lockedReason(field));
    column->addWidget(list);
    lists_.push_back(list);
  }
  auto* examples = new QWidget(detail_);
  auto* examplesColumn = new QVBoxLayout(examples);
  examplesColumn->setContentsMargins(0, 0, 0, 0);
  examplesColumn->setSpacing(8);
  auto* examplesTitle = new QLabel("Examples people can say", examples);
  examplesTitle->setFont(semibold(examplesTitle->font()));
  examplesColumn->addWidget(examplesTitle);
  for (const SpokenCommandExample& example : info.examples) {
    auto* item = new QWidget(examples);
    auto* itemColumn = new QVBoxLayout(item);
    itemColumn->setContentsMargins(0, 0, 0, 0);
    itemColumn->setSpacing(2);
    auto* spoken = new QLabel(text(example.spoken), item);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF returns -1 for a font sized in pixels, and scaling that would give an invalid
    // size. A 10-point label gives 8.5-point example text.
    if (spoken->font().pointSizeF() > 0) mono.setPointSizeF(spoken->font().pointSizeF() * 0.85);
    spoken->setFont(mono);
    spoken->setTextInteractionFlags(Qt::TextSelectableByMouse);
    itemColumn->addWidget(spoken);
    itemColumn->addWidget(captionLabel(text(example.result), item));
    examplesColumn->addWidget(item);
  }
  column->addWidget(examples);
  detailHost_->addWidget(detail_);
}

// Passes on only the lock reason, because each list editor listens to the model for its phrases.
// Turning requirePrefix off while the activation category is shown locks the command words here
// without rebuilding the detail.
void SpokenCommandGrammarEditor::refresh() {
  const auto& info = spokenCommandCategory(category_);
  for (std::size_t i = 0; i < lists_.size() && i < info.fields.size(); ++i) {
    lists_[i]->setLockedReason(lockedReason(info.fields[i]));
  }
}

}  // namespace orvane
