/*
 * Runs the floating window in which the user picks, edits and inserts one of several transcripts.
 * present() answers a pending request with none, then build() stores the callback, creates the
 * chooser and the window, and has layoutContent() place each widget by hand. The collapse controls
 * pass their state on to the chooser, which holds the selected text. A commit in the chooser,
 * Insert, Cancel, Escape and the close button all lead to finish(), which takes the callback out,
 * retires window and chooser, and calls the callback last. A second call therefore finds nothing
 * left to answer.
 */
#include "OrvaneApp/TranscriptChooser/TranscriptChooserPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

#include "OrvaneApp/Backend/EwmhActiveWindow.h"

namespace orvane {
namespace {

// Pixels. build() also writes 640 literally as the first value of the chooser's Layout, so a
// change here does not reach it.
constexpr int kLayoutWidth = 640;
constexpr int kMargin = 20;
constexpr int kButtonBarHeight = 52;

void requireMainThread() {
  if (QThread::currentThread() != qApp->thread()) qFatal("OrvaneApp/TranscriptChooserPanel: called off the main thread");
}

QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// The secondary and tertiary label colours: the label colour at lower strength.
QColor labelColor(double alpha) {
  QColor color = QApplication::palette().color(QPalette::WindowText);
  color.setAlphaF(float(alpha));
  return color;
}
constexpr double kSecondaryAlpha = 0.5;
constexpr double kTertiaryAlpha = 0.26;

void setTextColor(QLabel* label, const QColor& color) {
  // Starts from the label's own palette so that its other colour roles stay as they are.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// A string_view need not end in a zero byte, so its length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// --- LengthStepper ---

LengthStepper::LengthStepper(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), value_(std::clamp(value, minimum, maximum)) {
  // The initializer list has already clamped the starting value, without a call to onChange.
  // std::clamp requires minimum <= maximum, here and in setValue().
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up_, down_}) {
    button->setAutoRaise(true);
    // A click on an arrow leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
  }
  // Two halves of 14 × 11, stacked; together they fill the 14 × 22 of sizeHint(), and the two
  // places have to agree.
  up_->setGeometry(0, 0, 14, 11);
  down_->setGeometry(0, 11, 14, 11);
  QObject::connect(up_, &QToolButton::clicked, this, [this] { stepUp(); });
  QObject::connect(down_, &QToolButton::clicked, this, [this] { stepDown(); });
}

void LengthStepper::setValue(int value) {
  value = std::clamp(value, minimum_, maximum_);
  // This is also what stops the arrows at the ends: with a range of 1 to 6, stepUp() at 6 asks for
  // 7, gets 6 after clamping, and nothing is reported.
  if (value == value_) return;
  // Stored before the callback runs, so value() already gives the new number inside it.
  value_ = value;
  if (onChange) onChange(value_);
}

QSize LengthStepper::sizeHint() const { return QSize(14, 22); }

// --- The window ---

// Escape (QDialog's reject) and the title bar's close button both answer none.
class TranscriptChooserPanel::PanelWindow final : public QDialog {
 public:
  explicit PanelWindow(TranscriptChooserPanel& owner)
      : QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::CustomizeWindowHint),
        owner_(&owner) {
    // finish() or the panel's destructor deletes the window; if it also deleted itself on close,
    // ownership would be split.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // Does not call QDialog::reject(); hiding the window is left to finish().
  void reject() override {
    if (owner_) owner_->finish(std::nullopt);
  }
  // Cuts the way back to the panel. A window waiting for its deferred deletion can then no longer
  // answer a later request through Escape or close.
  void detach() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (owner_) owner_->finish(std::nullopt);
  }

 private:
  TranscriptChooserPanel* owner_;
};

TranscriptChooserPanel::TranscriptChooserPanel() = default;

TranscriptChooserPanel::~TranscriptChooserPanel() {
  if (panel_) {
    // Detached first, so that nothing the window does while it is destroyed calls finish() on a
    // panel that is itself being destroyed.
    static_cast<PanelWindow*>(panel_.data())->detach();
    delete panel_.data();
  }
}

QDialog* TranscriptChooserPanel::window() const { return panel_; }
QLabel* TranscriptChooserPanel::explanationLabel() const { return explanation_; }
QCheckBox* TranscriptChooserPanel::collapseCheckbox() const { return collapse_; }
QLabel* TranscriptChooserPanel::lengthLabel() const { return lengthLabel_; }
QScrollArea* TranscriptChooserPanel::scrollView() const { return scroll_; }
QPushButton* TranscriptChooserPanel::insertButton() const { return insert_; }
QPushButton* TranscriptChooserPanel::cancelButton() const { return cancel_; }

QString TranscriptChooserPanel::explanation(const std::vector<TranscriptGroup>& groups,
                                            const std::vector<SpeechBackend>& missing) {
  // Counts engines, not groups: two groups with 2 and 1 backends read "3 engines produced 2
  // different transcripts". Engines in `missing` are not part of the sum and are named separately.
  std::size_t engines = 0;
  for (const TranscriptGroup& group : groups) engines += group.backends.size();
  QString text = QString::number(engines) + QStringLiteral(" engines produced ") + QString::number(groups.size()) +
                 QStringLiteral(" different transcripts — pick one.");
  if (!missing.empty()) {
    QStringList names;
    for (SpeechBackend backend : missing) names << qs(displayName(backend));
    text += QStringLiteral("  (") + names.join(QStringLiteral(", ")) + QStringLiteral(" returned nothing.)");
  }
  text += QStringLiteral("  Use the pencil to edit a transcript in place before inserting.");
  return text;
}

QRect TranscriptChooserPanel::screenFrame(const QScreen* screen) {
  return screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
}

// The fraction is cut off: a frame 768 high gives 552.96 and so 552, while 1080 gives 777.6 and is
// held at 720.
int TranscriptChooserPanel::maxHeight(const QRect& frame) { return int(std::min(frame.height() * 0.72, 720.0)); }

QString TranscriptChooserPanel::lengthText(int words) {
  return QStringLiteral("up to ") + QString::number(words) + QStringLiteral(" word") +
         (words == 1 ? QString() : QStringLiteral("s"));
}

void TranscriptChooserPanel::present(const std::vector<TranscriptGroup>& groups,
                                     const std::vector<SpeechBackend>& missing, Resolve resolve) {
  requireMainThread();
  // The earlier callback runs here, before build() overwrites onResolve_ and chooser_. Without a
  // pending request this changes nothing visible.
  finish(std::nullopt);
  build(groups, missing, std::move(resolve));
}

void TranscriptChooserPanel::build(const std::vector<TranscriptGroup>& groups,
                                   const std::vector<SpeechBackend>& missing, Resolve resolve) {
  chooser_ = std::make_unique<TranscriptChooser>(groups, TranscriptChooser::Layout{640, 12, 10, 24, 6, 12});
  // finish() hands the chooser to deleteLater(), so it can outlive this panel; the guarded pointer
  // turns its late callbacks into no-ops.
  QPointer<TranscriptChooserPanel> self(this);
  chooser_->onCommit = [self] {
    if (!self) return;
    // The text is copied into the optional before finish() starts, because finish() gives the
    // chooser away.
    self->finish(self->chooser_ ? std::optional<std::string>(self->chooser_->selectedText()) : std::nullopt);
  };
  onResolve_ = std::move(resolve);

  const QRect frame = screenFrame(QGuiApplication::primaryScreen());
  maxHeight_ = maxHeight(frame);

  auto* window = new PanelWindow(*this);
  window->setWindowTitle(QStringLiteral("Choose a transcript"));
  auto* content = window;

  title_ = new QLabel(QStringLiteral("Choose a transcript"), content);
  title_->setFont(systemFont(15, QFont::Bold));

  explanation_ = new QLabel(explanation(groups, missing), content);
  explanation_->setFont(systemFont(12));
  explanation_->setWordWrap(true);
  setTextColor(explanation_, labelColor(kSecondaryAlpha));

  collapse_ = new QCheckBox(QStringLiteral("Collapse accidental repeated words"), content);
  collapse_->setFont(systemFont(12));
  collapse_->setToolTip(QStringLiteral("Remove adjacent repeats (e.g. “you you” → “you”, “do you do you” → “do you”) "
                                       "from every transcript"));
  collapse_->setChecked(false);
  QObject::connect(collapse_, &QCheckBox::toggled, this, [self](bool on) {
    if (self) self->toggleCollapse(on);
  });

  // Starts disabled because the checkbox starts unchecked. The 3 is repeated in the label's text
  // below, and the two must match; onChange reports changes only, so this starting value is not
  // sent to the chooser here.
  lengthStepper_ = new LengthStepper(1, 6, 3, content);
  lengthStepper_->setEnabled(false);
  lengthStepper_->onChange = [self](int n) {
    if (self) self->changeCollapseLength(n);
  };

  lengthLabel_ = new QLabel(lengthText(3), content);
  lengthLabel_->setFont(systemFont(12));
  lengthLabel_->setToolTip(QStringLiteral("Longest repeated phrase to collapse (in words)"));
  setTextColor(lengthLabel_, labelColor(kTertiaryAlpha));

  scroll_ = chooser_->hostView(maxHeight_);
  // As a child of the window, the scroll view is destroyed together with it.
  scroll_->setParent(content);
  buttonBar_ = makeButtonBar(content);

  // Has to be set before layoutContent(), which sizes the window through panel_. The layout in
  // turn has to come before the move, which centres by the final size: on a 1440 wide frame at x =
  // 0 the 680 wide window lands at 720 - 340 = 380.
  panel_ = window;
  layoutContent();
  window->move(frame.x() + frame.width() / 2 - window->width() / 2,
               frame.y() + frame.height() / 2 - window->height() / 2);

  activationRequested_ = false;
  window->show();
  // The native handle is certain to exist only after show(), so the filter cannot be installed
  // earlier.
  window->windowHandle()->installEventFilter(this);
  window->raise();
  window->activateWindow();
}

// Window managers refuse a plain focus grab from an application that is not
// active; once the window is on screen, ask for it through EWMH.
bool TranscriptChooserPanel::eventFilter(QObject* watched, QEvent* event) {
  // An expose event can arrive many times, and also when the window stops being visible. The flag
  // limits the request to one per presentation, isExposed() drops the second kind, and the handle
  // comparison ignores a window from an earlier presentation.
  if (event->type() == QEvent::Expose && panel_ && watched == panel_->windowHandle() && !activationRequested_ &&
      panel_->windowHandle()->isExposed()) {
    activationRequested_ = true;
    // EWMH belongs to X11, whose window ids fit in 32 bits.
    EwmhActiveWindow::request(std::uint32_t(panel_->winId()));
  }
  // The event is only observed; it goes on to the window as usual.
  return QObject::eventFilter(watched, event);
}

QWidget* TranscriptChooserPanel::makeButtonBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  auto* separator = new QFrame(bar);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  // layoutContent() finds the line by this name and uses the result without a null check, so both
  // strings have to stay the same.
  separator->setObjectName(QStringLiteral("separator"));
  insert_ = new QPushButton(QStringLiteral("Insert"), bar);
  insert_->setDefault(true);
  insert_->setAutoDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), bar);
  // Buttons in a QDialog are auto-default unless told otherwise, and Cancel would take over the
  // Return key when focused.
  cancel_->setAutoDefault(false);
  QPointer<TranscriptChooserPanel> self(this);
  QObject::connect(insert_, &QPushButton::clicked, this, [self] {
    if (self) self->insertButtonPressed();
  });
  QObject::connect(cancel_, &QPushButton::clicked, this, [self] {
    if (self) self->finish(std::nullopt);
  });
  return bar;
}

// The frames the panel's constraints give: a 20-pixel margin around a
// column 640 wide, the collapse controls in one row, the list at its fixed
// height, and the button bar across the whole width at the bottom.
void TranscriptChooserPanel::layoutContent() {
  const int contentWidth = kLayoutWidth + 2 * kMargin;
  const QSize titleSize = title_->sizeHint();
  title_->setGeometry(kMargin, kMargin, kLayoutWidth, titleSize.height());
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. A title at 20 with height
  // 24 ends at 43, and the explanation starts at 43 + 1 + 4 = 48.
  const int explanationTop = title_->geometry().bottom() + 1 + 4;
  // The explanation wraps, so its height depends on the column width and cannot come from
  // sizeHint().
  explanation_->setGeometry(kMargin, explanationTop, kLayoutWidth, explanation_->heightForWidth(kLayoutWidth));

  const int checkboxTop = explanation_->geometry().bottom() + 1 + 10;
  const QSize checkboxSize = collapse_->sizeHint();
  collapse_->setGeometry(kMargin, checkboxTop, checkboxSize.width(), checkboxSize.height());
  // Checkbox, label and stepper differ in height and are all centred on this line.
  const int centre = checkboxTop + checkboxSize.height() / 2;
  const QSize labelSize = lengthLabel_->sizeHint();
  const int labelLeft = kMargin + checkboxSize.width() + 18;
  lengthLabel_->setGeometry(labelLeft, centre - labelSize.height() / 2, labelSize.width(), labelSize.height());
  const QSize stepperSize = lengthStepper_->sizeHint();
  const int stepperTop = centre - stepperSize.height() / 2;
  lengthStepper_->setGeometry(labelLeft + labelSize.width() + 6, stepperTop, stepperSize.width(), stepperSize.height());

  // The list starts below whichever reaches lower. With a checkbox at 100, 20 high, the centre is
  // 110 and the 22 high stepper spans 99 to 121, so the choice is between 130 and 127, and 130
  // wins.
  const int scrollTop = std::max(checkboxTop + checkboxSize.height() + 10, stepperTop + stepperSize.height() + 6);
  // A short list gets just the height it needs; a longer one stops at maxHeight_ and scrolls.
  const int scrollHeight = std::min(maxHeight_, chooser_->contentHeight());
  scroll_->setGeometry(kMargin, scrollTop, kLayoutWidth, scrollHeight);

  const int barTop = scrollTop + scrollHeight + 12;
  buttonBar_->setGeometry(0, barTop, contentWidth, kButtonBarHeight);
  auto* separator = buttonBar_->findChild<QFrame*>(QStringLiteral("separator"));
  separator->setGeometry(0, 0, contentWidth, separator->sizeHint().height());
  const QSize insertSize = insert_->sizeHint();
  const QSize cancelSize = cancel_->sizeHint();
  // Placed from the right edge inwards: with Insert 80 wide and Cancel 70 wide, Insert starts at
  // 680 - 16 - 80 = 584 and Cancel at 584 - 8 - 70 = 506.
  const int insertLeft = contentWidth - 16 - insertSize.width();
  insert_->setGeometry(insertLeft, (kButtonBarHeight - insertSize.height()) / 2, insertSize.width(), insertSize.height());
  cancel_->setGeometry(insertLeft - 8 - cancelSize.width(), (kButtonBarHeight - cancelSize.height()) / 2,
                       cancelSize.width(), cancelSize.height());

  // The fixed size keeps the user from resizing a window whose children no layout would move. Each
  // run of this method sets it anew.
  panel_->setFixedSize(contentWidth, barTop + kButtonBarHeight);
}

void TranscriptChooserPanel::toggleCollapse(bool on) {
  if (chooser_) chooser_->setCollapseRepeats(on);
  lengthStepper_->setEnabled(on);
  // The label is dimmed by colour to match the stepper, which is disabled while collapsing is off.
  setTextColor(lengthLabel_, labelColor(on ? kSecondaryAlpha : kTertiaryAlpha));
}

void TranscriptChooserPanel::changeCollapseLength(int n) {
  lengthLabel_->setText(lengthText(n));
  // The label's width changes with its text; the stepper follows it.
  layoutContent();
  if (chooser_) chooser_->setCollapseMaxPhrase(n);
}

void TranscriptChooserPanel::insertButtonPressed() {
  if (!chooser_) return finish(std::nullopt);
  // Takes over an edit still open in a row first, so that selectedText() includes it.
  chooser_->commitActiveEdit();
  finish(chooser_->selectedText());
}

void TranscriptChooserPanel::finish(std::optional<std::string> text) {
  Resolve resolve = std::move(onResolve_);
  // A moved-from std::function is left in an unspecified state, so it is emptied explicitly; the
  // test for a pending request depends on that.
  onResolve_ = nullptr;
  if (panel_) {
    // Hidden, not closed: closing would answer again. Deleted once the event
    // that decided (a click, a key) is done with it.
    auto* window = static_cast<PanelWindow*>(panel_.data());
    window->detach();
    window->hide();
    window->deleteLater();
    // The deferred deletion would clear this pointer only later. Until then window() would return
    // the old window.
    panel_ = nullptr;
  }
  if (!resolve) return;
  // The chooser may be the caller (a double-click, Ctrl+Return): it goes once
  // that call has returned.
  if (chooser_) chooser_.release()->deleteLater();
  // Last, when panel_, chooser_ and onResolve_ are empty, so the callback can present again
  // without its new state being cleared afterwards.
  resolve(std::move(text));
}

}  // namespace orvane
