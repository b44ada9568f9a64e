#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace orvane {

// Turns SIGTERM and SIGINT into a quit of the Qt event loop, so a signal ends
// the application by the same path as its Quit row (aboutToQuit, the
// coordinator's shutdown, exit status 0). The handler only writes the signal
// number to a pipe; a notifier reads it on the main thread. One instance per
// process; create it on the main thread after the QApplication.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  // Restores the previous dispositions and closes the pipe.
  ~TerminationSignals() override;

  // False when the pipe or the handlers could not be set up (logged once).
  bool installed() const { return installed_; }

 private:
  void drain();

  bool installed_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvane
