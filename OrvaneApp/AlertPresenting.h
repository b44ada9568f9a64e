#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane {

// One modal alert: a message, an informative text and its buttons in order.
//   informational  a notice
//   warning        something the user should act on or confirm
//   critical       something failed
struct Alert {
  enum class Style { informational, warning, critical };

  Style style = Style::informational;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons = {"OK"};
  // The button Return answers. An alert that reports a failure and offers to
  // open a pane makes it the one that closes ("OK"), so a key meant for the
  // application behind opens nothing.
  std::size_t defaultButton = 0;

  bool operator==(const Alert&) const = default;
};

// Shows the shell's alerts. Main thread only; the call returns when the user
// has answered.
class AlertPresenting {
public:
  virtual ~AlertPresenting() = default;
  AlertPresenting() = default;
  AlertPresenting(const AlertPresenting&) = delete;
  AlertPresenting& operator=(const AlertPresenting&) = delete;

  // Brings the application forward, shows the alert and returns the index of
  // the button chosen (0 for the first); a dismissed alert answers the last
  // button's index.
  virtual int present(const Alert& alert) = 0;

  // Shows the alert without waiting for an answer, for a notice the user may
  // read when it suits them. The fallback waits like present().
  virtual void show(const Alert& alert) { (void)present(alert); }
};

// The live alerts: a QMessageBox, raised above the other windows but not
// given the keyboard: the user may be dictating or typing into another
// application, whose keys must not land in the alert. It is shown with an
// EWMH user time of 0, which asks the window manager not to focus it; a click
// on it gives it the keyboard.
class MessageBoxAlertPresenter final : public AlertPresenting {
public:
  int present(const Alert& alert) override;
  // A message box that is not modal and closes itself when dismissed; a
  // notice still open is replaced by the next one.
  void show(const Alert& alert) override;
};

}  // namespace orvane
