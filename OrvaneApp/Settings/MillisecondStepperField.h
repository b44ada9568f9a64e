#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>

#include "OrvaneApp/Settings/Binding.h"

class QLineEdit;
class QToolButton;

namespace orvane {

// A whole number of milliseconds with a stepper beside it: a right-aligned
// field 72 wide and two stepper buttons, 6 apart. Never writes a value below
// `minimum`; text that is not a whole number commits the minimum. The values
// are 64-bit throughout (QSpinBox is 32-bit), and the stepper's top is 2^63.
// Main thread only.
class MillisecondStepperField : public QWidget {
  Q_OBJECT

 public:
  static constexpr double stepperMaximum = 9223372036854775808.0;  // 2^63

  MillisecondStepperField(Binding<std::int64_t> value, std::int64_t step, std::int64_t minimum = 0,
                          QWidget* parent = nullptr);

  // Rebinds and shows the binding's current value (the larger of it and the
  // minimum); the field's text stays alone while the user is typing in it.
  void refresh(Binding<std::int64_t> value, std::int64_t step, std::int64_t minimum);
  void refresh();
  void updateControls(std::int64_t value);

  // Writes the larger of the text's whole number and the minimum; empty or
  // other text, or an overflow, writes the minimum.
  void commit(const QString& text);
  // One stepper click: +1 up, -1 down.
  void stepBy(int direction);

  QLineEdit* field() const { return field_; }
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }
  double stepperValue() const { return stepperValue_; }

  // An optional sign and digits only, within 64 bits.
  static std::optional<std::int64_t> parseWholeNumber(std::string_view text);
  // The nearest whole number (halves away from zero), held to the 64-bit range; NaN gives 0.
  static std::int64_t saturatingRound(double value);

 private:
  void writeClamped(std::int64_t value);

  Binding<std::int64_t> value_;
  std::int64_t step_;
  std::int64_t minimum_;
  double stepperValue_ = 0;
  QLineEdit* field_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace orvane
