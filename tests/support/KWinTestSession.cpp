/*
 * Brings up a KWin session whose bus and command pipe are reachable from the test process, and
 * drives its input over a separate Wayland connection. Starting the session writes a bus
 * configuration, launches a bus from it and leaves a loop reading shell lines from a pipe; opening
 * and closing windows are lines sent through that pipe. Input requests are flushed at once but not
 * waited for, so a test calls sync() before it relies on their effect.
 */
#include "tests/support/KWinTestSession.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "OrvanePlatform/KWin/KWinBridge.h"
#include "fake-input-client-protocol.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// The prelude passes this to printf inside single quotes, so the text must not contain a single
// quote. The daemon's --address option overrides the listen element given here.
constexpr const char* openBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth><auth>ANONYMOUS</auth>"
    "<allow_anonymous/><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";

}  // namespace

std::expected<std::unique_ptr<KWinTestSession>, std::string> KWinTestSession::start() {
  std::unique_ptr<KWinTestSession> kwin(new KWinTestSession());
  // The prelude's order matters: the configuration must be on disk before the daemon reads it, and
  // the pipe must exist before the loop opens it.
  DesktopRootSession::Options options;
  options.compositor = DesktopRootSession::Compositor::kwin;
  // Inside, only the session's folder is there to hold the bus's configuration.
  options.prelude = {
      std::string("printf '%s' '") + openBusConfig + "' >\"$XDG_RUNTIME_DIR/open-bus.conf\"",
      "dbus-daemon --config-file=\"$XDG_RUNTIME_DIR/open-bus.conf\" --fork "
      "--address=unix:path=$XDG_RUNTIME_DIR/open-bus",
      "export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/open-bus",
      // Each line written to the pipe is a shell command run inside.
      "mkfifo \"$XDG_RUNTIME_DIR/spawn\"",
      "( while :; do while read -r line; do sh -c \"$line\" </dev/null >/dev/null 2>&1 & done "
      "<\"$XDG_RUNTIME_DIR/spawn\"; done ) &"};
  options.environment = {{"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"}};
  // Taken before the session starts, so both the 20 s limit and startupTime() include the
  // session's own start, not just the wait for the bus name.
  const auto began = std::chrono::steady_clock::now();
  auto started = DesktopRootSession::start(options);
  if (!started) return std::unexpected(started.error());
  kwin->session_ = std::move(*started);
  kwin->bus_ = "unix:path=" + (kwin->session_->runtimeDir() / "open-bus").string();
  const auto deadline = began + 20s;
  while (!kwinOnBus(kwin->bus_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("KWin never took org.kde.KWin on its bus; the end of its log:\n" +
                             kwin->session_->logTail());
    }
    std::this_thread::sleep_for(10ms);
  }
  kwin->startupTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return kwin;
}

// A failed start is remembered as well: later callers get the same error at once instead of each
// waiting through another attempt.
std::expected<KWinTestSession*, std::string> KWinTestSession::shared() {
  static std::unique_ptr<KWinTestSession> kwin;
  static std::string failure;
  if (!kwin && failure.empty()) {
    auto started = start();
    if (started) {
      kwin = std::move(*started);
    } else {
      failure = started.error();
    }
  }
  if (!kwin) return std::unexpected(failure);
  return kwin.get();
}

// Opening the pipe blocks until the loop inside has it open for reading. Closing it ends the inner
// read loop, and the outer one reopens the pipe for the next call. The command must be a single
// line, since each line runs as its own shell, and its output is discarded.
void KWinTestSession::spawn(const std::string& command) const {
  std::ofstream pipe(session_->runtimeDir() / "spawn");
  pipe << command << "\n";
}

// The title goes unquoted into the shell line and names the pid file, so it has to be one plain
// word, unique among open windows. The shell inside foot sleeps 600 s, which bounds how long the
// window stays open.
void KWinTestSession::openWindow(const std::string& title) const {
  const std::string pidFile = (session_->runtimeDir() / (title + ".pid")).string();
  spawn("WAYLAND_DISPLAY=" + session_->waylandDisplay() + " foot --log-level=error -o resize-by-cells=no --title " +
        title + " sh -c 'sleep 600' & echo $! >" + pidFile);
}

void KWinTestSession::closeWindow(const std::string& title) const {
  spawn("kill $(cat " + (session_->runtimeDir() / (title + ".pid")).string() + ")");
}

std::expected<std::unique_ptr<KWinFakeInput>, std::string> KWinFakeInput::connect(const std::string& socket) {
  std::unique_ptr<KWinFakeInput> input(new KWinFakeInput());
  input->display_ = wl_display_connect(socket.c_str());
  if (!input->display_) return std::unexpected("cannot connect to " + socket);
  wl_registry* registry = wl_display_get_registry(input->display_);
  // libwayland keeps the pointer to the listener, hence static; the lambdas capture nothing and
  // reach the object through the data argument.
  static const wl_registry_listener listener = {
      [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* self = static_cast<KWinFakeInput*>(data);
        if (std::string_view(interface) == org_kde_kwin_fake_input_interface.name) {
          self->fake_ = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, std::min<std::uint32_t>(version, 4)));
        }
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registry, &listener, input.get());
  // Globals are announced as events, so fake_ is set only once this round trip has dispatched
  // them.
  wl_display_roundtrip(input->display_);
  wl_registry_destroy(registry);
  if (!input->fake_) return std::unexpected(std::string("KWin offers no org_kde_kwin_fake_input"));
  org_kde_kwin_fake_input_authenticate(input->fake_, "orvane-tests", "window engine tests");
  wl_display_roundtrip(input->display_);
  return input;
}

// The proxy belongs to the connection and has to go before it. Either may be null when connect()
// gave up early.
KWinFakeInput::~KWinFakeInput() {
  if (fake_) org_kde_kwin_fake_input_destroy(fake_);
  if (display_) wl_display_disconnect(display_);
}

// Wayland's fixed-point numbers have 8 fractional bits, so positions are kept to 1/256: 10.5 is
// sent as 2688.
void KWinFakeInput::moveTo(double x, double y) {
  org_kde_kwin_fake_input_pointer_motion_absolute(fake_, wl_fixed_from_double(x), wl_fixed_from_double(y));
  wl_display_flush(display_);
}

void KWinFakeInput::button(std::uint32_t code, bool down) {
  org_kde_kwin_fake_input_button(fake_, code, down ? 1 : 0);
  wl_display_flush(display_);
}

void KWinFakeInput::press(std::uint32_t key) {
  org_kde_kwin_fake_input_keyboard_key(fake_, key, 1);
  wl_display_flush(display_);
}

void KWinFakeInput::release(std::uint32_t key) {
  org_kde_kwin_fake_input_keyboard_key(fake_, key, 0);
  wl_display_flush(display_);
}

void KWinFakeInput::sync() { wl_display_roundtrip(display_); }

}  // namespace orvane::test
