#pragma once

namespace orvane {

// Takes a broken display connection that the toolkit finds to the process's
// one way out (DisplayLoss) before the toolkit can end the process itself.
// Qt's xcb platform, finding its connection broken, logs a warning and calls
// exit(1) from inside the event loop; that exit would run the static
// destructors of Qt, the log and the model caches under our running threads.
//
// A message handler (the previous one still gets every message) looks at the
// toolkit's connection whenever Qt logs something, so the warning that comes
// before that exit finds it broken; an exit handler catches an exit() called
// some other way while the event loop runs with the connection broken. A
// display that cannot be reached while the application object is being made
// ends the process with status 1 and Qt's own words rather than an abort.
//
// The toolkit's connection is looked at through its platform: "xcb" here;
// another platform adds its own check to `toolkitConnectionBroken`.
namespace DisplayConnectionWatch {

// The steps of the launch the watch follows, in order; main thread, once
// each. `install` comes before the application object is made.
void install();
void applicationMade();
// Registers the exit handler: the last one registered runs first.
void eventLoopStarting();
// An exit() after this is the ordinary end of the process.
void eventLoopEnded();

// Whether the toolkit's own display connection broke; false where the
// platform has no check or there is no application object. Any thread.
bool toolkitConnectionBroken();

}  // namespace DisplayConnectionWatch
}  // namespace orvane
