#pragma once

#include <string_view>

namespace orvane {

// What becomes of the process when its connection to the display server
// breaks. Everything the application shows and every chord it hears goes
// through that connection, and the toolkit cannot carry on without it, so the
// application ends; but never through exit(), whose static destructors (the
// toolkit's, the log's, the model caches') would run while the capture,
// embedding and input threads still use them.
//
// Each display connection's error path reports here, from whichever thread
// noticed (Xlib's I/O error handler, the toolkit's own check); the process's
// handler decides what follows. Without one (a library used on its own, a
// test) a report returns and the caller carries on with a dead connection.
namespace DisplayLoss {

// Called once per process, on the thread that noticed, with what was lost
// ("the X display :1"). It does not return.
using Handler = void (*)(std::string_view lost);

// Installs the process's handler; nullptr removes it. Any thread.
void setHandler(Handler handler);

// Hands the loss to the handler, which ends the process. Without a handler
// it returns at once. A second report while the first is being handled
// blocks for good, so no thread runs on into what the ending leaves behind
// (or calls exit() itself). Any thread.
void report(std::string_view lost);

// The application's handler: one error line naming what was lost, the log
// flushed, then _exit(1), so nothing is torn down under a running thread.
[[noreturn]] void endProcess(std::string_view lost);

}  // namespace DisplayLoss
}  // namespace orvane
