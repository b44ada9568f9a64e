/*
 * Starts gnome-keyring on a private bus under a temporary home and learns the bus address from the
 * first line the script prints. The object owns both the process and the directory, and gives them
 * up together when it is moved from or destroyed.
 */
#include "tests/support/KeyringSession.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace orvane::test {
namespace {

// Runs inside dbus-run-session: starts the keyring, waits until it owns the
// Secret Service name, reports the bus and then holds the session open until
// the test closes our standard input.
constexpr const char* sessionScript = R"(
if [ "$ORVANE_KEYRING_LOGIN" = 1 ]; then
  printf orvane-test | gnome-keyring-daemon --unlock --replace --components=secrets >/dev/null 2>&1 || exit 3
else
  gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null 2>&1 || exit 3
fi
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i+1)); [ "$i" -gt 400 ] && exit 4; sleep 0.025
done
echo "$DBUS_SESSION_BUS_ADDRESS"
exec cat >/dev/null
)";

}  // namespace

std::expected<KeyringSession, std::string> KeyringSession::start(Keyrings keyrings) {
  KeyringSession session;
  char pattern[] = "/tmp/orvane-keyring-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::unexpected("cannot create a temporary home");
  // Recorded before anything else can fail, so that the destructor removes the directory on every
  // later error return.
  session.home_ = pattern;
  auto runtime = session.home_ / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);

  ChildProcess::Options options;
  options.argv = {"dbus-run-session", "--", "sh", "-c", sessionScript};
  options.environment = {{"HOME", session.home_.string()},
                         {"XDG_DATA_HOME", (session.home_ / "data").string()},
                         {"XDG_CONFIG_HOME", (session.home_ / "config").string()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"ORVANE_KEYRING_LOGIN", keyrings == Keyrings::withLoginKeyring ? "1" : "0"},
                         {"DISPLAY", std::nullopt},
                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  options.pipeStdin = true;
  options.captureStdout = true;
  auto child = ChildProcess::start(std::move(options));
  if (!child) return std::unexpected("cannot start dbus-run-session: " + child.error());
  session.process_ = std::move(*child);
  // The script exits without printing if the keyring fails to start or never takes its name. Its
  // polling sleeps at most 400 × 25 ms = 10 s, which leaves room within these 20 s.
  auto address = session.process_.readLine(std::chrono::seconds(20));
  if (!address || address->empty()) {
    return std::unexpected("gnome-keyring did not come up on a private session bus "
                           "(scripts/setup-deps installs dbus and gnome-keyring)");
  }
  session.busAddress_ = *address;
  return session;
}

// A moved-from path has an unspecified value, so the exchange empties it explicitly; otherwise the
// old object's destructor could delete the home still in use by the new one.
KeyringSession::KeyringSession(KeyringSession&& other) noexcept
    : home_(std::exchange(other.home_, {})),
      process_(std::move(other.process_)),
      busAddress_(std::move(other.busAddress_)) {}

KeyringSession::~KeyringSession() {
  // The processes stop first, since they could still be writing to the home while it is being
  // removed.
  process_.stop();
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

// The final 1 replaces an address the process inherited, such as that of the desktop's own bus.
void KeyringSession::activate() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1); }

}  // namespace orvane::test
