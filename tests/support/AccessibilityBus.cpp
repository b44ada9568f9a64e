/*
 * Brings up a private session bus with an accessibility bus on it and points the test process
 * there. start() makes a temporary folder, runs the shell script under dbus-run-session and takes
 * the first line it prints as the bus address. That line comes only after the accessibility bus
 * name has an owner, so a returned bus is ready for use. shared() does this once per process on
 * the shared display and then activates the result.
 */
#include "tests/support/AccessibilityBus.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace orvane::test {
namespace {

// Runs inside dbus-run-session: starts the launcher, waits until it owns its
// name (it owns it once the accessibility bus runs), reports the session bus
// and then holds the session open until the test closes our standard input.
// Asking for the bus's address instead would let the session bus start a
// second launcher through D-Bus activation.
constexpr const char* sessionScript = R"(
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher \
                 /usr/lib/x86_64-linux-gnu/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || exit 2
"$launcher" --launch-immediately >/dev/null 2>&1 &
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'; do
  i=$((i+1)); [ "$i" -gt 600 ] && exit 4; sleep 0.025
done
echo "$DBUS_SESSION_BUS_ADDRESS"
exec cat >/dev/null
)";

}  // namespace

std::expected<AccessibilityBus, std::string> AccessibilityBus::start(const std::string& displayName) {
  AccessibilityBus bus;
  char pattern[] = "/tmp/orvane-a11y-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::unexpected("cannot create a folder for the accessibility bus");
  // Once home_ is set, an early return destroys `bus`, and its destructor stops the process and
  // deletes the folder.
  bus.home_ = pattern;
  const auto runtime = bus.home_ / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  ChildProcess::Options options;
  options.argv = {"dbus-run-session", "--", "sh", "-c", sessionScript};
  options.environment = {{"HOME", bus.home_.string()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"XDG_CONFIG_HOME", (bus.home_ / "config").string()},
                         {"DISPLAY", displayName},
                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                         {"AT_SPI_BUS_ADDRESS", std::nullopt}};
  options.pipeStdin = true;
  options.captureStdout = true;
  auto child = ChildProcess::start(std::move(options));
  if (!child) return std::unexpected("cannot start dbus-run-session: " + child.error());
  bus.process_ = std::move(*child);
  // The script gives up by itself after 600 sleeps of 0.025 s, 15 s plus the time of the queries.
  // If it exits without printing, the output ends and readLine() returns before its 30 s are over.
  auto address = bus.process_.readLine(std::chrono::seconds(30));
  if (!address || address->empty()) {
    return std::unexpected("the accessibility bus did not come up on a private session bus "
                           "(scripts/setup-deps installs dbus and at-spi2-core)");
  }
  bus.busAddress_ = *address;
  return bus;
}

std::expected<AccessibilityBus*, std::string> AccessibilityBus::shared() {
  // The static is initialised once, so a failure is kept as well: later calls return the same
  // error without another try.
  static std::expected<std::unique_ptr<AccessibilityBus>, std::string> instance =
      []() -> std::expected<std::unique_ptr<AccessibilityBus>, std::string> {
    auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
    if (!display) return std::unexpected(display.error());
    auto started = start((*display)->name());
    if (!started) return std::unexpected(started.error());
    // The heap keeps the object at one address, which the pointers handed out by shared() rely on.
    auto bus = std::make_unique<AccessibilityBus>(std::move(*started));
    bus->display_ = *display;
    bus->activate();
    return bus;
  }();
  if (!instance) return std::unexpected(instance.error());
  return instance->get();
}

// Emptying other.home_ keeps the destructor of the moved-from object from deleting the folder
// still in use.
AccessibilityBus::AccessibilityBus(AccessibilityBus&& other) noexcept
    : home_(std::exchange(other.home_, {})),
      process_(std::move(other.process_)),
      busAddress_(std::move(other.busAddress_)),
      display_(std::exchange(other.display_, nullptr)) {}

AccessibilityBus::~AccessibilityBus() {
  // The processes go first, since their sockets and files live in the folder removed next.
  process_.stop();
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

void AccessibilityBus::activate() const {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
}

}  // namespace orvane::test
