#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/STT/TranscriptGroup.h"

class QFont;
class QRadioButton;
class QScrollArea;
class QTextDocument;
class QToolButton;
class QWidget;

namespace orvane {

class ChoiceRow;
class ChooserRowLabel;
class ChooserEditTextView;

// One run of a row's text and the look it is drawn with.
//   separator  the single space between two runs, without any look of its own
//   plain      words of the reference, or words both readings share
//   inserted   words only the row's reading has (bold, green, tinted)
//   deleted    words only the reference has (red, struck through, tinted)
struct StyledRun {
  enum class Style { separator, plain, inserted, deleted };
  std::string text;
  Style style = Style::plain;
  bool operator==(const StyledRun&) const = default;
};
using StyledText = std::vector<StyledRun>;

// The list at the heart of the transcript choice: one row per distinct
// reading, the first shown plainly as the reference and every other one as a
// word diff against it. A row is picked with its radio button or a click and
// accepted with a double-click; the pencil edits a reading in place; repeat
// collapsing applies to every shown (and inserted) text. It knows nothing of
// windows: acceptance goes to `onCommit`. Main thread only.
class TranscriptChooser final : public QObject {
 public:
  // Lengths in pixels.
  struct Layout {
    int width = 640;
    int pad = 12;
    int textInset = 10;
    int headerH = 24;
    int gap = 6;
    int spacing = 12;
    int textWidth() const { return width - 2 * pad - 2 * textInset; }
  };

  // `groups` holds at least one reading; the first is the reference.
  TranscriptChooser(std::vector<TranscriptGroup> groups, Layout layout);
  ~TranscriptChooser() override;

  // A scroll area around the rows, at most `maxHeight` tall and at least 120.
  QScrollArea* hostView(int maxHeight);
  // The text the selected row would insert.
  std::string selectedText() const;
  // The height of the row stack.
  int contentHeight() const;
  // Ends the edit in progress, if any, keeping its text.
  void commitActiveEdit();
  void setCollapseRepeats(bool on);
  // Lengths below 1 count as 1.
  void setCollapseMaxPhrase(int n);

  // The styled text of one row.
  static StyledText diffAttributed(const std::string& reference, const std::string& candidate, bool isReference);
  // A document with the looks of `text` in the rows' 13 pt font; no margin.
  static std::unique_ptr<QTextDocument> document(const StyledText& text);
  // The height `text` takes when wrapped to `width`: measured for
  // max(width − 6, 1), rounded up, plus 3.
  static int measuredHeight(const StyledText& text, int width);

  std::size_t selectedIndex() const { return selectedIndex_; }
  std::optional<std::size_t> editingIndex() const { return editingIndex_; }
  QWidget* contentView() const;
  // Called when the user accepts the selected row.
  std::function<void()> onCommit;

  // The row widgets, for tests and the panel's screenshots.
  struct RowView {
    QWidget* row = nullptr;
    QRadioButton* radio = nullptr;
    QToolButton* editButton = nullptr;
    QWidget* box = nullptr;
    QWidget* label = nullptr;   // null while editing
    QWidget* editor = nullptr;  // null unless editing
  };
  std::size_t rowCount() const;
  RowView rowView(std::size_t i) const;
  // The styled text a row shows now.
  const StyledText& rowText(std::size_t i) const;
  // The editor of the row being edited; null when none is.
  ChooserEditTextView* editor() const;

 private:
  struct RowUI;

  void build();
  void relayout();
  void refreshRows();
  std::string effective(std::size_t i) const;
  std::string effectiveReference() const;
  StyledText attributed(std::size_t i) const;
  QString headerTitle(std::size_t i) const;
  ChooserRowLabel* makeLabel(const StyledText& text, QWidget* parent) const;
  void select(std::size_t i);
  void rowClicked(std::size_t i);
  void rowDoubleClicked(std::size_t i);
  void editButtonClicked(std::size_t i);
  void beginEdit(std::size_t i);
  void commitEdit();
  ChooserEditTextView* makeEditor(const std::string& text, QWidget* parent);
  void submitFromEditor();
  void setButton(QToolButton* button, bool editing) const;
  int boxHeight(const RowUI& row) const;
  static int editorContentHeight(ChooserEditTextView* editor);

  std::vector<TranscriptGroup> groups_;
  Layout layout_;
  std::size_t selectedIndex_ = 0;
  std::vector<std::string> edited_;
  std::string reference_;
  std::optional<std::size_t> editingIndex_;
  bool collapseRepeats_ = false;
  int collapseMaxPhrase_ = 3;
  std::vector<RowUI> rows_;
  QPointer<QWidget> container_;
  QPointer<QScrollArea> scroll_;
};

}  // namespace orvane
