#pragma once

#include <QWidget>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/VoiceCommands/VoiceCommandConfiguration.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace orvane {

class SettingsModel;

// The six groups of spoken-command words the Dictation pane explains and edits.
//   activation   command words said first
//   search       words that start a window search
//   agent        words that start an agent request
//   window       focus, snap, maximize and minimize words
//   screenItems  words for numbered screen items
//   cleanup      small words ignored before the target
enum class SpokenCommandGrammarCategory { activation, search, agent, window, screenItems, cleanup };

// One editable phrase list of the voice-command configuration.
struct SpokenCommandPhraseField {
  std::string_view id;
  std::string_view title;
  VoiceCommandConfiguration::Phrases VoiceCommandConfiguration::* list;
  std::string_view placeholder;
  std::string_view caption;
};

struct SpokenCommandExample {
  std::string_view spoken;
  std::string_view result;
};

struct SpokenCommandCategoryInfo {
  SpokenCommandGrammarCategory category;
  std::string_view title;
  std::string_view subtitle;
  std::string_view sayPattern;
  std::string_view resultDescription;
  std::vector<SpokenCommandPhraseField> fields;
  std::vector<SpokenCommandExample> examples;
};

// The categories in order, each with its texts, lists and examples.
std::span<const SpokenCommandCategoryInfo> spokenCommandCategories();
const SpokenCommandCategoryInfo& spokenCommandCategory(SpokenCommandGrammarCategory category);

// One phrase list: a header with the count, one row per phrase, an add row and
// a help line; disabled and dimmed to 0.55 while locked. A row edits locally
// and commits when editing ends (Return or focus leaving), like the add row:
// committing every keystroke would let validation delete or merge the row
// being typed. A committed empty row is removed, and a committed duplicate
// leaves only the earlier entry. Main thread only.
class PhraseListEditor : public QWidget {
  Q_OBJECT

 public:
  PhraseListEditor(SettingsModel& settings, SpokenCommandPhraseField field, QWidget* parent = nullptr);

  // Redraws from the configuration; a row the user is typing in is left alone.
  void refresh();
  void setLockedReason(std::optional<QString> reason);

  std::vector<std::string> phrases() const;
  // Replaces the entry at `position` unchanged; nothing when it is out of range.
  void writePhrase(std::size_t position, std::string text);
  void removePhrase(std::size_t position);
  // Appends the add row's trimmed text and empties it; blank text does nothing.
  void addPhrase();

  const std::vector<QLineEdit*>& rowFields() const { return rowFields_; }
  const std::vector<QToolButton*>& removeButtons() const { return removeButtons_; }
  QLineEdit* addField() const { return addField_; }
  QToolButton* addButton() const { return addButton_; }
  QLabel* countLabel() const { return count_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* helpLabel() const { return help_; }
  bool isLocked() const { return lockedReason_.has_value(); }

 private:
  void rebuildRows(const std::vector<std::string>& phrases);
  bool isEditingRow() const;

  SettingsModel& settings_;
  SpokenCommandPhraseField field_;
  std::optional<QString> lockedReason_;
  QLabel* count_;
  QLabel* empty_;
  QWidget* rowsBox_;
  QVBoxLayout* rows_;
  std::vector<QLineEdit*> rowFields_;
  std::vector<QToolButton*> removeButtons_;
  QLineEdit* addField_;
  QToolButton* addButton_;
  QLabel* help_;
};

// The category picker, the chosen category's explanation, its phrase lists
// and its examples. The category is view-local and starts at activation.
class SpokenCommandGrammarEditor : public QWidget {
  Q_OBJECT

 public:
  explicit SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent = nullptr);

  void setCategory(SpokenCommandGrammarCategory category);
  SpokenCommandGrammarCategory category() const { return category_; }
  void refresh();
  const std::vector<PhraseListEditor*>& listEditors() const { return lists_; }
  QButtonGroup* categoryPicker() const { return picker_; }
  QWidget* detail() const { return detail_; }

  // "Disabled while activation phrases are not required." for the command
  // words while the prefix is not required.
  std::optional<QString> lockedReason(const SpokenCommandPhraseField& field) const;

 private:
  void buildDetail();

  SettingsModel& settings_;
  SpokenCommandGrammarCategory category_ = SpokenCommandGrammarCategory::activation;
  QButtonGroup* picker_;
  QVBoxLayout* detailHost_;
  QWidget* detail_ = nullptr;
  std::vector<PhraseListEditor*> lists_;
};

}  // namespace orvane
