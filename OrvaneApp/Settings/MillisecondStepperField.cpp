/*
 * Couples a text field and two arrow buttons to one integer binding. Typed text is parsed when
 * editing ends, and an arrow adds or subtracts one step; both paths raise the result to the
 * minimum, write it through the binding and then read the stored value back. The last shown or
 * stepped value is kept as a double, from which the next arrow step starts.
 */
#include "OrvaneApp/Settings/MillisecondStepperField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane {
namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

QToolButton* makeArrow(Qt::ArrowType arrow, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  // Holding an arrow down repeats the click, and each repeat is a full step with its own write.
  button->setAutoRepeat(true);
  button->setFixedSize(18, 12);
  // A click on an arrow leaves the keyboard focus where it is, so it does not end editing in the
  // field.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

// Accepts surrounding blanks and one sign, so " +250 " gives 250. Empty text, a lone sign, "2.5"
// and numbers beyond 64 bits give no value.
std::optional<std::int64_t> MillisecondStepperField::parseWholeNumber(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  std::string signedText = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // The digits are already checked, so an error here means the number is out of range.
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::int64_t MillisecondStepperField::saturatingRound(double value) {
  // NaN passes neither bound check below, and casting it to an integer would be undefined.
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  if (rounded >= stepperMaximum) return int64Max;
  if (rounded <= -stepperMaximum) return int64Min;
  return static_cast<std::int64_t>(rounded);
}

MillisecondStepperField::MillisecondStepperField(Binding<std::int64_t> value, std::int64_t step,
                                                 std::int64_t minimum, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), step_(step), minimum_(minimum) {
  field_ = new QLineEdit(this);
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setFixedWidth(72);
  up_ = makeArrow(Qt::UpArrow, this);
  down_ = makeArrow(Qt::DownArrow, this);

  auto* arrows = new QVBoxLayout;
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  arrows->addWidget(up_);
  arrows->addWidget(down_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(field_, 0, Qt::AlignVCenter);
  row->addLayout(arrows);
  row->setAlignment(arrows, Qt::AlignVCenter);
  row->addStretch(1);

  // Return and focus leaving the field both end editing.
  connect(field_, &QLineEdit::editingFinished, this, [this] { commit(field_->text()); });
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
  refresh();
}

void MillisecondStepperField::refresh(Binding<std::int64_t> value, std::int64_t step, std::int64_t minimum) {
  value_ = std::move(value);
  step_ = step;
  minimum_ = minimum;
  refresh();
}

void MillisecondStepperField::refresh() {
  // Without a getter the controls stay as they are.
  if (value_.get) updateControls(value_.get());
}

void MillisecondStepperField::updateControls(std::int64_t value) {
  std::int64_t shown = std::max(value, minimum_);
  // While the user is typing the typed text is left alone; the committed,
  // validated value shows once editing ends.
  bool editing = field_->hasFocus() && field_->isModified();
  if (!editing) {
    QString text = QString::number(shown);
    if (field_->text() != text) field_->setText(text);
    field_->setModified(false);
  }
  stepperValue_ = static_cast<double>(shown);
}

void MillisecondStepperField::commit(const QString& text) {
  // Must come before the refresh: after Return the field still has focus, and a set flag would
  // make the typed text count as unfinished.
  field_->setModified(false);
  std::string utf8 = text.toStdString();
  // Unreadable text falls back to the minimum, so with a minimum of 0 both "abc" and "-5" write 0.
  writeClamped(parseWholeNumber(utf8).value_or(minimum_));
  // A write that changes nothing stored (a clamp, an unset owner) brings no
  // refresh, so show the stored value now.
  refresh();
}

void MillisecondStepperField::stepBy(int direction) {
  // Computed in double, where a step near the 64-bit limits cannot overflow as integers would.
  // With step 25 and minimum 0, going down from 10 gives -15, clamped to 0.
  double next = stepperValue_ + static_cast<double>(direction) * static_cast<double>(step_);
  next = std::clamp(next, static_cast<double>(minimum_), stepperMaximum);
  // Kept before the write so that, without a getter to refresh from, the next step still continues
  // from here.
  stepperValue_ = next;
  writeClamped(saturatingRound(next));
  refresh();
}

void MillisecondStepperField::writeClamped(std::int64_t value) {
  if (value_.set) value_.set(std::max(value, minimum_));
}

}  // namespace orvane
