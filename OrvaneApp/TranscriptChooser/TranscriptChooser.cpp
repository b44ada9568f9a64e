/*
 * Builds one row per reading, shows each as a word diff against the first, and lets the user
 * select, edit and accept one. Raw texts live in edited_ and reference_; repeat collapsing is
 * applied whenever they are read, and the styled result is cached per row for drawing and
 * measuring. At most one row is edited at a time, and its label is replaced by an editor until
 * commitEdit() stores the text and restores the label. Every change of text or mode ends in
 * relayout(), which stacks the rows and sizes the container. Accepting only calls onCommit; the
 * receiver can fetch the result through selectedText().
 */
#include "OrvaneApp/TranscriptChooser/TranscriptChooser.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QIcon>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OrvaneApp/Overlays/SystemColors.h"
#include "OrvaneApp/TranscriptChooser/ChooserViews.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvaneKit/STT/WordDiff.h"

namespace orvane {
namespace {

constexpr double kTextPointSize = 13;
constexpr const char* kEditToolTip = "Edit this transcript before inserting";
constexpr const char* kDoneToolTip = "Done editing";

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont baseFont() {
  QFont font = QApplication::font();
  font.setPointSizeF(kTextPointSize);
  return font;
}

QColor labelColor() { return QApplication::palette().color(QPalette::WindowText); }
QColor systemRed() { return QColor(255, 59, 48); }

// Replaces the alpha outright, whatever opacity the colour had before.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

// The theme's pencil and check mark; null icons when the icon theme has none,
// and the buttons then carry the words instead. The base theme "hicolor"
// holds application icons only, and looking action icons up in it leaves Qt
// 6.4's icon loader in a state that crashes when the application exits, so
// it is not asked.
QIcon themeIcon(const char* name) {
  const QString theme = QIcon::themeName();
  if (theme.isEmpty() || theme == QStringLiteral("hicolor")) return QIcon();
  return QIcon::hasThemeIcon(QString::fromLatin1(name)) ? QIcon::fromTheme(QString::fromLatin1(name)) : QIcon();
}
QIcon pencilIcon() { return themeIcon("document-edit"); }
QIcon checkmarkIcon() { return themeIcon("dialog-ok"); }

}  // namespace

// The widgets of one row and what it currently shows. The pointers are guarded because the widgets
// belong to their Qt parents and may be destroyed with a window. Label and editor take turns:
// while one is set the other is null. During an edit, attributed still holds the styled text from
// before it.
struct TranscriptChooser::RowUI {
  std::size_t index = 0;
  QPointer<ChoiceRow> row;
  QPointer<ChooserTextBox> box;
  QPointer<QRadioButton> radio;
  QPointer<QToolButton> editButton;
  QPointer<ChooserRowLabel> label;
  QPointer<ChooserEditTextView> editor;
  StyledText attributed;
  bool isEdited = false;
};

TranscriptChooser::TranscriptChooser(std::vector<TranscriptGroup> groups, Layout layout)
    : groups_(std::move(groups)), layout_(layout) {
  // The texts must be in place before build(), which diffs them. reference_ is a separate copy, so
  // editing the first row changes that row's text but not what the other rows are compared with.
  for (const TranscriptGroup& group : groups_) edited_.push_back(group.text);
  if (!groups_.empty()) reference_ = groups_.front().text;
  build();
}

TranscriptChooser::~TranscriptChooser() {
  // Views nobody took over go with the chooser; once in a window they are the window's.
  if (scroll_ && !scroll_->parent()) {
    delete scroll_.data();
  } else if (container_ && !container_->parent()) {
    delete container_.data();
  }
}

// --- Row text ---

StyledText TranscriptChooser::diffAttributed(const std::string& reference, const std::string& candidate,
                                             bool isReference) {
  // The reference row is one plain run, even after an edit has made its text differ from the
  // reference.
  if (isReference) return {StyledRun{candidate, StyledRun::Style::plain}};
  StyledText text;
  for (const WordDiff::Segment& segment : WordDiff::diff(reference, candidate)) {
    // Separators go between segments only: three segments give five runs, and an empty diff gives
    // an empty text.
    if (!text.empty()) text.push_back(StyledRun{" ", StyledRun::Style::separator});
    const StyledRun::Style style = segment.op == WordDiff::Op::insert    ? StyledRun::Style::inserted
                                   : segment.op == WordDiff::Op::delete_ ? StyledRun::Style::deleted
                                                                         : StyledRun::Style::plain;
    text.push_back(StyledRun{segment.text, style});
  }
  return text;
}

// Labels and measuredHeight() both build their documents here, so text is measured with the same
// fonts and styles it is drawn with.
std::unique_ptr<QTextDocument> TranscriptChooser::document(const StyledText& text) {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);
  const QFont base = baseFont();
  document->setDefaultFont(base);
  QTextCursor cursor(document.get());
  for (const StyledRun& run : text) {
    QTextCharFormat format;
    switch (run.style) {
      // No format of its own, so the gap between two tinted runs stays untinted and takes the
      // document's default font.
      case StyledRun::Style::separator:
        break;
      case StyledRun::Style::plain:
        format.setFont(base);
        format.setForeground(labelColor());
        break;
      case StyledRun::Style::inserted: {
        QFont bold = base;
        bold.setBold(true);
        format.setFont(bold);
        format.setForeground(SystemColors::green());
        format.setBackground(withAlpha(SystemColors::green(), 0.16));
        break;
      }
      case StyledRun::Style::deleted:
        format.setFont(base);
        format.setForeground(systemRed());
        format.setFontStrikeOut(true);
        format.setBackground(withAlpha(systemRed(), 0.12));
        break;
    }
    cursor.insertText(qs(run.text), format);
  }
  return document;
}

int TranscriptChooser::measuredHeight(const StyledText& text, int width) {
  // An empty text has no bounding rectangle, though a document always holds
  // one (empty) line.
  const bool empty = std::all_of(text.begin(), text.end(), [](const StyledRun& run) { return run.text.empty(); });
  if (empty) return 3;
  std::unique_ptr<QTextDocument> measured = document(text);
  // Measuring slightly narrower than the label makes lines break no later than they will when
  // drawn, so the result errs towards too tall. With the default layout the text width is 640 - 24
  // - 20 = 596, measured at 590.
  measured->setTextWidth(std::max(width - 6, 1));
  return int(std::ceil(measured->size().height())) + 3;
}

// Collapses on reading and leaves edited_ untouched, so switching collapsing off brings the
// repeats back.
std::string TranscriptChooser::effective(std::size_t i) const {
  if (!collapseRepeats_) return edited_[i];
  return TranscriptHygiene::collapseRepeatedWords(edited_[i], collapseMaxPhrase_);
}

std::string TranscriptChooser::effectiveReference() const {
  if (!collapseRepeats_) return reference_;
  return TranscriptHygiene::collapseRepeatedWords(reference_, collapseMaxPhrase_);
}

StyledText TranscriptChooser::attributed(std::size_t i) const {
  // Both sides are collapsed alike; otherwise repeats removed from the candidate alone would show
  // up as deleted words.
  return diffAttributed(effectiveReference(), effective(i), i == 0);
}

// Reads rows_[i], so the row must already be in rows_. An elapsed time of 0.84 is shown as "0.8s".
QString TranscriptChooser::headerTitle(std::size_t i) const {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1fs", groups_[i].fastestElapsed);
  QString title = qs(groups_[i].displayNames()) + QStringLiteral("  ·  ") + QString::fromLatin1(elapsed);
  if (rows_[i].isEdited) title += QStringLiteral("  ·  edited");
  return title;
}

ChooserRowLabel* TranscriptChooser::makeLabel(const StyledText& text, QWidget* parent) const {
  auto* label = new ChooserRowLabel(text, parent);
  // A child created under a parent that is already visible stays hidden until it is shown, which
  // is the case when an edit ends.
  label->show();
  return label;
}

// --- Building and layout ---

void TranscriptChooser::build() {
  auto* stack = new QWidget();
  stack->setGeometry(0, 0, layout_.width, 10);
  QPointer<TranscriptChooser> self(this);
  QFont radioFont = QApplication::font();
  radioFont.setPointSizeF(12);
  radioFont.setWeight(QFont::DemiBold);

  for (std::size_t i = 0; i < groups_.size(); ++i) {
    auto* row = new ChoiceRow(i, stack);
    // The row's callbacks are plain functions, not Qt connections, and the row can outlive the
    // chooser inside a window. The guarded pointer turns late clicks into no-ops.
    row->onSingleClick = [self](std::size_t index) {
      if (self) self->rowClicked(index);
    };
    row->onDoubleClick = [self](std::size_t index) {
      if (self) self->rowDoubleClicked(index);
    };

    // Radio buttons in different rows are not siblings; the chooser keeps
    // exactly one on itself.
    auto* radio = new QRadioButton(row);
    radio->setAutoExclusive(false);
    radio->setFont(radioFont);
    radio->setChecked(i == 0);
    QObject::connect(radio, &QRadioButton::clicked, this, [self, i] {
      if (self) self->select(i);
    });

    auto* edit = new QToolButton(row);
    edit->setAutoRaise(true);
    // Clicking the button leaves the keyboard focus where it is, for example in an open editor.
    edit->setFocusPolicy(Qt::NoFocus);
    if (!pencilIcon().isNull()) {
      edit->setIcon(pencilIcon());
      edit->setToolButtonStyle(Qt::ToolButtonIconOnly);
      edit->setAccessibleName(QStringLiteral("Edit"));
    } else {
      edit->setText(QStringLiteral("Edit"));
      edit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    edit->setToolTip(QString::fromLatin1(kEditToolTip));
    QObject::connect(edit, &QToolButton::clicked, this, [self, i] {
      if (self) self->editButtonClicked(i);
    });

    auto* box = new ChooserTextBox(row);
    RowUI ui;
    ui.index = i;
    ui.row = row;
    ui.box = box;
    ui.radio = radio;
    ui.editButton = edit;
    ui.attributed = attributed(i);
    ui.label = makeLabel(ui.attributed, box);
    rows_.push_back(std::move(ui));
    // Set only after the push, because headerTitle() looks the row up in rows_.
    radio->setText(headerTitle(i));
  }
  container_ = stack;
  relayout();
}

int TranscriptChooser::editorContentHeight(ChooserEditTextView* editor) {
  QTextDocument* document = editor ? editor->document() : nullptr;
  if (!document || !document->documentLayout()) return -1;
  // size() lays the whole document out at the editor's fixed wrap width.
  return int(std::ceil(document->size().height()));
}

int TranscriptChooser::boxHeight(const RowUI& row) const {
  const int inset = layout_.textInset;
  // With no edit in progress the optional is empty and equals no index, so each row takes the
  // measured branch below.
  if (editingIndex_ == row.index && row.editor) {
    const int used = editorContentHeight(row.editor);
    if (used < 0) return std::max(2 * inset + 20, 30);
    // The text area is never less than 20 high while editing. With an inset of 10, a used height
    // of 12 gives a box of 40 and one of 48 gives 68. The floor of 30 matters for an empty label:
    // 20 + 3 = 23 becomes 30.
    return used >= 20 ? std::max(2 * inset + used, 30) : std::max(2 * inset + 20, 30);
  }
  return std::max(2 * inset + measuredHeight(row.attributed, layout_.textWidth()), 30);
}

// Places all rows from scratch, top to bottom. With the default layout a box of 43 gives a row of
// 12 + 24 + 6 + 43 + 12 = 97, so the next row starts at 109.
void TranscriptChooser::relayout() {
  const int W = layout_.width, P = layout_.pad, T = layout_.textInset, H = layout_.headerH, G = layout_.gap,
            S = layout_.spacing;
  int y = 0;
  for (RowUI& ui : rows_) {
    const int b = boxHeight(ui);
    const int r = P + H + G + b + P;
    ui.row->setGeometry(0, y, W, r);
    ui.radio->setGeometry(P, P, W - 2 * P - 46 - G, H);
    ui.editButton->setGeometry(W - P - 46, P, 46, H);
    ui.box->setGeometry(P, P + H + G, W - 2 * P, b);
    const QRect text(T, T, W - 2 * P - 2 * T, b - 2 * T);
    if (ui.label) ui.label->setGeometry(text);
    if (ui.editor) ui.editor->setGeometry(text);
    y += r + S;
  }
  // The loop adds spacing after the last row too, which is taken off here: two rows of 97 end at y
  // = 218 and give a container of 206. Without rows the difference is negative and becomes 0.
  container_->setGeometry(0, 0, W, std::max(y - S, 0));
  // The scroll area watches its widget's size; this only makes it re-read
  // the new height at once.
  if (scroll_) scroll_->updateGeometry();
}

QScrollArea* TranscriptChooser::hostView(int maxHeight) {
  // Later calls return the same scroll area and ignore maxHeight.
  if (scroll_) return scroll_;
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // relayout() sets the container's size itself, so the scroll area must not stretch it to the
  // viewport.
  scroll->setWidgetResizable(false);
  scroll->setWidget(container_);
  // No background of its own: the panel shows through.
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which switches the widget's background filling on.
  container_->setAutoFillBackground(false);
  // With a maximum of 500, content of 80 gives 120, 206 stays 206 and 900 gives 500. The height is
  // set only here; rows that grow later scroll inside it.
  scroll->setGeometry(0, 0, layout_.width, std::min(maxHeight, std::max(contentHeight(), 120)));
  scroll_ = scroll;
  return scroll;
}

int TranscriptChooser::contentHeight() const { return container_ ? container_->height() : 0; }

QWidget* TranscriptChooser::contentView() const { return container_; }

TranscriptChooser::RowView TranscriptChooser::rowView(std::size_t i) const {
  const RowUI& ui = rows_.at(i);
  return RowView{ui.row, ui.radio, ui.editButton, ui.box, ui.label, ui.editor};
}

std::size_t TranscriptChooser::rowCount() const { return rows_.size(); }

const StyledText& TranscriptChooser::rowText(std::size_t i) const { return rows_.at(i).attributed; }

ChooserEditTextView* TranscriptChooser::editor() const {
  return editingIndex_ ? rows_[*editingIndex_].editor.data() : nullptr;
}

// Reads the stored text, not the open editor, so an edit in progress must be committed first for
// its typing to count.
std::string TranscriptChooser::selectedText() const { return effective(selectedIndex_); }

// --- Selection ---

void TranscriptChooser::select(std::size_t i) {
  selectedIndex_ = i;
  // Sets every button, including the clicked one: without auto-exclusion, clicking a checked radio
  // button unchecks it, and this checks it again.
  for (RowUI& ui : rows_) ui.radio->setChecked(ui.index == i);
}

void TranscriptChooser::rowClicked(std::size_t i) {
  // A click beside the editor in its own row must not end the edit.
  if (editingIndex_ == i) return;
  if (editingIndex_) commitEdit();
  select(i);
}

void TranscriptChooser::rowDoubleClicked(std::size_t i) {
  // The first press has already run rowClicked(), so an edit in another row is normally finished
  // by now; a double-click in the edited row accepts nothing.
  if (editingIndex_ == i) return;
  if (editingIndex_) commitEdit();
  select(i);
  if (onCommit) onCommit();
}

// --- Editing ---

void TranscriptChooser::editButtonClicked(std::size_t i) {
  if (editingIndex_ == i) {
    commitEdit();
  } else {
    beginEdit(i);
  }
}

// Opens the editor in row i after closing any other, and selects the row so that a submit from the
// editor accepts the text just typed.
void TranscriptChooser::beginEdit(std::size_t i) {
  if (editingIndex_ == i) return;
  if (editingIndex_) commitEdit();
  select(i);
  editingIndex_ = i;
  RowUI& ui = rows_[i];
  if (ui.label) {
    ui.label->hide();
    ui.label->deleteLater();
    // Cleared by hand because deletion is deferred; until then the guarded pointer would stay set
    // and relayout() would still place the old label.
    ui.label = nullptr;
  }
  // The editor gets the raw stored text, without collapsing and without the deleted words that the
  // diff displays.
  ui.editor = makeEditor(edited_[i], ui.box);
  ui.editor->show();
  setButton(ui.editButton, true);
  relayout();
  ui.editor->setFocus(Qt::OtherFocusReason);
  // Filling the editor leaves the cursor at the start; move it to the end so typing continues the
  // text.
  QTextCursor end = ui.editor->textCursor();
  end.movePosition(QTextCursor::End);
  ui.editor->setTextCursor(end);
}

ChooserEditTextView* TranscriptChooser::makeEditor(const std::string& text, QWidget* parent) {
  auto* editor = new ChooserEditTextView(parent);
  editor->setAcceptRichText(false);
  editor->setUndoRedoEnabled(true);
  editor->setFont(baseFont());
  QPalette palette = editor->palette();
  palette.setColor(QPalette::Text, labelColor());
  palette.setColor(QPalette::Base, Qt::transparent);
  editor->setPalette(palette);
  editor->setFrameShape(QFrame::NoFrame);
  editor->viewport()->setAutoFillBackground(false);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The text wraps at the rows' text width, whatever the widget's size, and
  // grows downwards without limit; the chooser sizes the box around it.
  editor->document()->setDocumentMargin(0);
  editor->setLineWrapMode(QTextEdit::FixedPixelWidth);
  editor->setLineWrapColumnOrWidth(layout_.textWidth());
  editor->setPlainText(qs(text));
  QPointer<TranscriptChooser> self(this);
  // Deferred, so the accept runs once the key press is handled.
  editor->onSubmit = [self] {
    // The chooser is the timer's context object, so a submit still pending when it is destroyed is
    // dropped.
    QTimer::singleShot(0, self, [self] {
      if (self) self->submitFromEditor();
    });
  };
  // Escape keeps what was typed: it commits the edit like the button does, but accepts nothing.
  editor->onCancelOperation = [self] {
    if (self) self->commitEdit();
  };
  // Connected after setPlainText(), so the initial fill triggers no relayout; from then on each
  // change resizes the box and moves the rows below.
  QObject::connect(editor, &QTextEdit::textChanged, this, [self] {
    if (self) self->relayout();
  });
  return editor;
}

void TranscriptChooser::submitFromEditor() {
  // The text must be stored before onCommit runs, since a receiver calling selectedText() would
  // otherwise get the text from before the edit.
  commitActiveEdit();
  if (onCommit) onCommit();
}

void TranscriptChooser::commitActiveEdit() { commitEdit(); }

// Stores the editor's text and puts the label back. Does nothing when no edit is open, so callers
// need not check first.
void TranscriptChooser::commitEdit() {
  if (!editingIndex_) return;
  const std::size_t i = *editingIndex_;
  RowUI& ui = rows_[i];
  // The editor widget was destroyed from outside: there is no text to take over, so only the
  // editing state is cleared.
  if (!ui.editor) {
    editingIndex_.reset();
    return;
  }
  edited_[i] = ui.editor->toPlainText().toStdString();
  // Set by each finished edit, even if the text is unchanged; headerTitle() below then adds the
  // mark.
  ui.isEdited = true;
  ui.attributed = attributed(i);
  QWidget* window = ui.box->window();
  // The editor may be handling the key that ended the edit: hide it now and
  // delete it once that event is done.
  ChooserEditTextView* editor = ui.editor;
  ui.editor = nullptr;
  editor->hide();
  editor->deleteLater();
  ui.label = makeLabel(ui.attributed, ui.box);
  setButton(ui.editButton, false);
  ui.radio->setText(headerTitle(i));
  // Must precede relayout(), so that the row counts as a label row again and the remaining state
  // agrees with what is shown.
  editingIndex_.reset();
  relayout();
  // Keyboard focus leaves the text, so Return and Escape reach the panel again.
  if (window) window->setFocus(Qt::OtherFocusReason);
}

void TranscriptChooser::setButton(QToolButton* button, bool editing) const {
  // Makes the same choice between icon and word as build(). An icon-only button has no text, so
  // its accessible name has to follow the state.
  if (!pencilIcon().isNull()) {
    button->setIcon(editing ? checkmarkIcon() : pencilIcon());
    button->setAccessibleName(editing ? QStringLiteral("Done") : QStringLiteral("Edit"));
  } else {
    button->setText(editing ? QStringLiteral("Done") : QStringLiteral("Edit"));
  }
  button->setToolTip(QString::fromLatin1(editing ? kDoneToolTip : kEditToolTip));
}

// --- Repeat collapsing ---

void TranscriptChooser::setCollapseRepeats(bool on) {
  if (on == collapseRepeats_) return;
  collapseRepeats_ = on;
  refreshRows();
}

void TranscriptChooser::setCollapseMaxPhrase(int n) {
  // Clamped before the comparison, so passing 0 when the length is already 1 changes nothing.
  n = std::max(n, 1);
  if (n == collapseMaxPhrase_) return;
  collapseMaxPhrase_ = n;
  // While collapsing is off the length is only stored; it takes effect when setCollapseRepeats()
  // switches it on.
  if (collapseRepeats_) refreshRows();
}

void TranscriptChooser::refreshRows() {
  for (RowUI& ui : rows_) {
    // The row being edited shows raw text in its editor; commitEdit() styles it with the settings
    // in force when the edit ends.
    if (editingIndex_ == ui.index) continue;
    ui.attributed = attributed(ui.index);
    if (ui.label) ui.label->setText(ui.attributed);
  }
  // The new texts may wrap to a different number of lines, so the heights and all positions below
  // them are recomputed.
  relayout();
}

}  // namespace orvane
