#include "OrvaneApp/Backend/DisplayConnectionWatch.h"

#include <QGuiApplication>

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "OrvaneKit/Support/DisplayLoss.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane::DisplayConnectionWatch {
namespace {

enum class Phase { makingApplication, starting, running, ended };

QtMessageHandler previousHandler = nullptr;
std::atomic<Phase> phase{Phase::makingApplication};

void reportToolkitLoss() {
  const char* name = std::getenv("DISPLAY");
  DisplayLoss::report(std::string("the X display ") + (name != nullptr && *name != '\0' ? name : "(unnamed)"));
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Before the message goes out: the warning about a broken connection is
  // the last thing Qt does before it calls exit().
  if (type != QtDebugMsg && type != QtInfoMsg && phase.load() != Phase::makingApplication &&
      toolkitConnectionBroken()) {
    reportToolkitLoss();
  }
  if (previousHandler != nullptr) previousHandler(type, context, message);
  // While the application object is made, the one fatal error is a platform
  // that cannot start, such as a display that cannot be reached: the user
  // has Qt's words above, and no crash report for it.
  if (type == QtFatalMsg && phase.load() == Phase::makingApplication) {
    Log::app().error("Orvane cannot start: {}", message.toStdString());
    Log::sinks().flush();
    ::_exit(1);
  }
}

void onExit() {
  if (phase.load() == Phase::running && toolkitConnectionBroken()) reportToolkitLoss();
}

}  // namespace

bool toolkitConnectionBroken() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

void install() { previousHandler = qInstallMessageHandler(onQtMessage); }

void applicationMade() { phase.store(Phase::starting); }

void eventLoopStarting() {
  std::atexit(onExit);
  phase.store(Phase::running);
}

void eventLoopEnded() { phase.store(Phase::ended); }

}  // namespace orvane::DisplayConnectionWatch
