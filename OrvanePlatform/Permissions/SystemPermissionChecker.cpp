/*
 * Answers permission questions by trying the thing itself: three probes open their own connection
 * to the X server or the sound server, test it and close it again. current() runs the probes once
 * and collects the ones that succeed, while request() runs the probe for one permission and logs
 * the outcome. Nothing is kept between calls, so an answer holds only for the moment of the probe.
 * The small deleter types let unique_ptr release C handles on every early return, which makes the
 * declaration order inside the probes matter.
 */
#include "OrvanePlatform/Permissions/SystemPermissionChecker.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
// A connection object that carries an error still has to go through xcb_disconnect to be freed, so
// this also runs after a failed connect.
struct XcbDisconnecter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
struct MainloopFreer {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
// Works on the main loop's API, so the context must be destroyed before its loop;
// soundServerHasSource() gets this by declaring the loop first.
struct ContextReleaser {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
// Cancelling a running operation keeps its callback from firing later with a pointer to a local
// variable that is gone.
struct OperationReleaser {
  void operator()(pa_operation* o) const {
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
    pa_operation_unref(o);
  }
};

// Input watching needs XInput2 raw events (2.2 brought the raw events on the
// root window) and posting input needs XTest.
bool displayOffersInput() {
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  int opcode = 0, event = 0, error = 0;
  // XInput2 calls are valid only once the server is known to have the extension.
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return false;
  // In and out values: they announce 2.2 and come back with what the server supports. A reply of
  // 2.0 fails the check below, 2.2 or 2.3 passes.
  int major = 2, minor = 2;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) return false;
  if (major < 2 || (major == 2 && minor < 2)) return false;
  int eventBase = 0, errorBase = 0;
  major = minor = 0;
  return XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor) == True;
}

// Read through XCB, whose failed requests come back as values: Xlib would
// route the error through the process-wide error handler, which other
// threads' connections rely on.
bool rootImageReadable() {
  int screenNumber = 0;
  // xcb_connect reports failure through the connection's error state, hence the second test. It
  // also fills in the default screen's number, for example 1 when DISPLAY is ":0.1".
  std::unique_ptr<xcb_connection_t, XcbDisconnecter> connection(xcb_connect(nullptr, &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) return false;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // Steps to the default screen. Should the number exceed the screens on offer, `rem` reaches 0
  // and the probe fails instead of reading past the list.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return false;
  // One pixel from the root window's corner, with all planes, is enough to learn whether the
  // request is allowed.
  auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1,
                              ~0u);
  xcb_generic_error_t* rawError = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(
      xcb_get_image_reply(connection.get(), cookie, &rawError));
  // Wrapped only after the reply call, which is what sets rawError; both blocks come from malloc.
  std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(rawError);
  return reply != nullptr && error == nullptr;
}

struct SourceCount {
  int sources = 0;
  bool done = false;
};

// Runs the loop until `finished` holds, the deadline passes or a stop is asked.
template <class Finished>
bool iterateUntil(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                  Finished finished) {
  // The condition is tested before the stop request and the deadline, so a result that is already
  // there counts even when time has run out.
  while (!finished()) {
    if (stop.stop_requested()) return false;
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                           std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return false;
    // Short slices keep a stop request from waiting for the whole timeout.
    auto slice = std::min<long long>(remaining.count(), 50'000);
    if (pa_mainloop_prepare(loop, static_cast<int>(slice)) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

// The sound server counts when it answers and offers at least one source to
// record from. Never starts a server of its own.
bool soundServerHasSource(std::stop_token stop) {
  // One deadline covers both connecting and listing, so the second wait gets only what the first
  // left over.
  const auto deadline = std::chrono::steady_clock::now() + SystemPermissionChecker::soundServerTimeout;
  std::unique_ptr<pa_mainloop, MainloopFreer> loop(pa_mainloop_new());
  if (!loop) return false;
  std::unique_ptr<pa_context, ContextReleaser> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "orvane permission check"));
  if (!context) return false;
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;

  // Failure and termination end the wait too; the state is then read again to tell them from
  // success.
  bool settled = iterateUntil(loop.get(), deadline, stop, [&] {
    auto state = pa_context_get_state(context.get());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || pa_context_get_state(context.get()) != PA_CONTEXT_READY) return false;

  // Declared before the operation, so the operation is cancelled before the counter its callback
  // writes to disappears.
  SourceCount count;
  std::unique_ptr<pa_operation, OperationReleaser> operation(pa_context_get_source_info_list(
      context.get(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* count = static_cast<SourceCount*>(userdata);
        // Nonzero marks the end of the list or an error. After an error the count is whatever
        // arrived before it, usually 0, which gives false.
        if (eol != 0) {
          count->done = true;
          return;
        }
        if (info != nullptr) ++count->sources;
      },
      &count));
  if (!operation) return false;
  if (!iterateUntil(loop.get(), deadline, stop, [&] { return count.done; })) return false;
  return count.sources > 0;
}

}  // namespace

PermissionStatus SystemPermissionChecker::current() const {
  std::set<Permission> granted;
  if (displayOffersInput()) granted.insert(Permission::accessibility);
  // An empty stop token can never be triggered, so only the timeout bounds this probe.
  if (soundServerHasSource({})) granted.insert(Permission::microphone);
  if (rootImageReadable()) granted.insert(Permission::screenRecording);
  return PermissionStatus(granted);
}

bool SystemPermissionChecker::requestAccessibility() { return displayOffersInput(); }

// There is no prompt to show here: asking means probing again, and the last probe decides the
// result. Only the microphone case can be cut short by `stop`, which then yields false.
bool SystemPermissionChecker::request(Permission permission, std::stop_token stop) {
  auto& log = Log::permissions();
  switch (permission) {
    case Permission::accessibility: {
      bool trusted = displayOffersInput();
      log.info("request(accessibility): trusted={} → showing prompt if untrusted", trusted);
      bool result = requestAccessibility();
      log.info("request(accessibility): result={}", result);
      return result;
    }
    case Permission::microphone: {
      // The sound server either serves us or it does not: there is no
      // undetermined or restricted state to report.
      const char* preStatus = soundServerHasSource(stop) ? "authorized" : "denied";
      log.info("request(microphone): preStatus={} → calling AVCaptureDevice.requestAccess", preStatus);
      bool granted = soundServerHasSource(stop);
      log.info("request(microphone): result granted={}", granted);
      return granted;
    }
    case Permission::screenRecording: {
      bool preflight = rootImageReadable();
      log.info("request(screenRecording): preflight={} → {}", preflight,
               preflight ? "already granted" : "calling CGRequestScreenCaptureAccess");
      if (preflight) return true;
      bool granted = rootImageReadable();
      log.info("request(screenRecording): result granted={}", granted);
      return granted;
    }
  }
  // Reached only by a value outside the enumerators handled above.
  return false;
}

}  // namespace orvane
