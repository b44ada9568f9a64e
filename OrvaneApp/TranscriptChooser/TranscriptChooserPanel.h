#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/TranscriptChooser/TranscriptChooser.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/TranscriptGroup.h"

class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QScreen;
class QScrollArea;
class QToolButton;

namespace orvane {

// The up/down arrows that pick the longest collapsed phrase: whole numbers
// from a minimum to a maximum in steps of one, without wrapping.
class LengthStepper final : public QWidget {
 public:
  LengthStepper(int minimum, int maximum, int value, QWidget* parent);

  int value() const { return value_; }
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  void stepUp() { setValue(value_ + 1); }
  void stepDown() { setValue(value_ - 1); }
  // Clamped to the range; `onChange` hears of a change.
  void setValue(int value);
  std::function<void(int)> onChange;

  QSize sizeHint() const override;

 private:
  QToolButton* up_;
  QToolButton* down_;
  int minimum_;
  int maximum_;
  int value_;
};

// The floating window "Choose a transcript" that asks which of several
// diverging transcripts of one recording to insert: an explanation, the
// transcript chooser, the repeat-collapsing controls, Insert and Cancel.
// One instance serves one request and answers it exactly once. It stays
// above other windows and takes the keyboard focus when shown. Main thread.
class TranscriptChooserPanel final : public QObject {
 public:
  // The chosen (possibly edited and collapsed) text, or none for cancel.
  using Resolve = std::function<void(std::optional<std::string>)>;

  TranscriptChooserPanel();
  ~TranscriptChooserPanel() override;

  // Shows the panel for `groups` (at least one) and calls `resolve` once the
  // user decides. Never blocks. A presentation still pending is answered
  // none first.
  void present(const std::vector<TranscriptGroup>& groups, const std::vector<SpeechBackend>& missing,
               Resolve resolve);

  // The line under the title.
  static QString explanation(const std::vector<TranscriptGroup>& groups, const std::vector<SpeechBackend>& missing);
  // The work area of `screen`, or 1440 × 900 at the origin without one.
  static QRect screenFrame(const QScreen* screen);
  // The tallest the list may grow on that frame: 72 % of its height, at most 720.
  static int maxHeight(const QRect& screenFrame);
  // The text next to the stepper: "up to 3 words", "up to 1 word".
  static QString lengthText(int words);

  // The open window and its parts, for tests; null when none is shown.
  QDialog* window() const;
  TranscriptChooser* chooser() const { return chooser_.get(); }
  QLabel* explanationLabel() const;
  QCheckBox* collapseCheckbox() const;
  QLabel* lengthLabel() const;
  LengthStepper* lengthStepper() const { return lengthStepper_; }
  QScrollArea* scrollView() const;
  QPushButton* insertButton() const;
  QPushButton* cancelButton() const;

 private:
  class PanelWindow;

  void build(const std::vector<TranscriptGroup>& groups, const std::vector<SpeechBackend>& missing, Resolve resolve);
  QWidget* makeButtonBar(QWidget* parent);
  void layoutContent();
  void toggleCollapse(bool on);
  void changeCollapseLength(int n);
  void insertButtonPressed();
  void finish(std::optional<std::string> text);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPointer<QDialog> panel_;
  std::unique_ptr<TranscriptChooser> chooser_;
  Resolve onResolve_;
  QPointer<QLabel> title_;
  QPointer<QLabel> explanation_;
  QPointer<QCheckBox> collapse_;
  QPointer<QLabel> lengthLabel_;
  QPointer<LengthStepper> lengthStepper_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> buttonBar_;
  QPointer<QPushButton> insert_;
  QPointer<QPushButton> cancel_;
  int maxHeight_ = 0;
  bool activationRequested_ = false;
};

}  // namespace orvane
