#include "OrvanePlatform/X11/Permissions/SystemPermissionChecker.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/PulseAudio/PulseServerConnection.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

struct XcbDisconnecter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Input watching needs XInput2 raw events (2.2 brought the raw events on the
// root window) and posting input needs XTest.
bool displayOffersInput() {
  auto opened = openDisplay();
  if (!opened) return false;
  Display* display = opened->get();
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  if (queryXInputVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return false;
  int eventBase = 0, errorBase = 0;
  major = minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == True;
}

// Read through XCB, whose failed requests come back as values: Xlib would
// route the error through the process-wide error handler, which other
// threads' connections rely on.
bool rootImageReadable(const std::string& displayName = {}) {
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, XcbDisconnecter> connection(
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) return false;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return false;
  auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1,
                              ~0u);
  xcb_generic_error_t* rawError = nullptr;
  std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(
      xcb_get_image_reply(connection.get(), cookie, &rawError));
  std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(rawError);
  return reply != nullptr && error == nullptr;
}

// The sound server counts when it answers, sources or none: the microphone
// is the server's to give, and a source it lacks now may be plugged in at any
// time. Dictation keeps running then, so the hot key can say there is no
// input, and records again as soon as one is back.
bool soundServerAnswers(std::stop_token stop) {
  auto connection =
      PulseServerConnection::open("orvane permission check", SystemPermissionChecker::soundServerTimeout, stop);
  if (!connection) return false;
  return connection->sourceCount().has_value();
}

}  // namespace

PermissionStatus SystemPermissionChecker::current() const {
  std::set<Permission> granted;
  if (displayOffersInput()) granted.insert(Permission::accessibility);
  if (soundServerAnswers({})) granted.insert(Permission::microphone);
  if (rootImageReadable()) granted.insert(Permission::screenRecording);
  return PermissionStatus(granted);
}

bool SystemPermissionChecker::screenRecordingGranted(const std::string& displayName) {
  return rootImageReadable(displayName);
}

bool SystemPermissionChecker::soundServerReady(std::stop_token stop) { return soundServerAnswers(stop); }

bool SystemPermissionChecker::requestAccessibility() { return displayOffersInput(); }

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
      const char* preStatus = soundServerAnswers(stop) ? "authorized" : "denied";
      log.info("request(microphone): preStatus={} → asking the sound server for its sources", preStatus);
      bool granted = soundServerAnswers(stop);
      log.info("request(microphone): result granted={}", granted);
      return granted;
    }
    case Permission::screenRecording: {
      bool preflight = rootImageReadable();
      log.info("request(screenRecording): preflight={} → {}", preflight,
               preflight ? "already granted" : "reading the root window");
      if (preflight) return true;
      bool granted = rootImageReadable();
      log.info("request(screenRecording): result granted={}", granted);
      return granted;
    }
  }
  return false;
}

}  // namespace orvane
