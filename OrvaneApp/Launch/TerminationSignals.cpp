/*
 * Uses a pipe to carry signals out of the handler, where little is allowed, into the Qt event
 * loop. The handler writes a byte, the read end wakes the notifier, and the drain step empties the
 * pipe and asks the application to quit. The pipe and the saved dispositions are file-level state
 * shared by handler, constructor and destructor.
 */
#include "OrvaneApp/Launch/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

int gPipe[2] = {-1, -1};
struct sigaction gPreviousTerm {};
struct sigaction gPreviousInt {};

void onSignal(int number) {
  // Only async-signal-safe calls here: one write, errno kept.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // The write end is non-blocking, so a full pipe drops the byte instead of hanging; the bytes
  // already waiting still lead to the quit.
  [[maybe_unused]] ssize_t written = write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log::app().error("termination signals: no pipe ({})", std::strerror(errno));
    return;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &action, &gPreviousTerm) != 0 || sigaction(SIGINT, &action, &gPreviousInt) != 0) {
    Log::app().error("termination signals: no handler ({})", std::strerror(errno));
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
  installed_ = true;
}

TerminationSignals::~TerminationSignals() {
  // The handlers go first, so no signal writes to a pipe that is closing.
  if (installed_) {
    sigaction(SIGTERM, &gPreviousTerm, nullptr);
    sigaction(SIGINT, &gPreviousInt, nullptr);
  }
  notifier_.reset();
  for (int& fd : gPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Reads until the non-blocking pipe is empty, so several signals waiting together cause one quit.
void TerminationSignals::drain() {
  unsigned char bytes[16];
  bool any = false;
  while (read(gPipe[0], bytes, sizeof(bytes)) > 0) any = true;
  if (!any) return;
  Log::app().info("termination signal received; quitting");
  QCoreApplication::quit();
}

}  // namespace orvane
