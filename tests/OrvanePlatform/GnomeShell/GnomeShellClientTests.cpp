/*
 * Checks which owners of a bus name the client will talk to, on a real message bus that belongs to
 * the test alone. The fixture starts a daemon, reads its address from the daemon's output and
 * opens a second connection, which then plays the other programs of the session. The test takes
 * names one after another on that connection and tries to connect after each step, so every
 * attempt builds on the names taken before it.
 */
#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// A private session bus, and a connection of the test's own that takes names on it.
class GnomeShellClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a socket path.
    folder = std::filesystem::temp_directory_path() / ("orvane-gnome-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ChildProcess::Options options;
    options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                    "--address=unix:path=" + (folder / "bus").string()};
    options.captureStdout = true;
    auto started = ChildProcess::start(options);
    ASSERT_TRUE(started) << started.error();
    daemon = std::move(*started);
    // The address is printed once the daemon is listening, so waiting for this line also keeps the
    // connection below from coming too early.
    auto line = daemon.readLine(5s);
    ASSERT_TRUE(line) << "the private bus never said its address";
    address = *line;
    GError* error = nullptr;
    // Being a message bus connection makes GIO say Hello to the daemon, which must happen before
    // names can be requested.
    other = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(other) << (error ? error->message : "");
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the connection may still be null
    // here.
    if (other) {
      g_dbus_connection_close_sync(other, nullptr, nullptr);
      g_object_unref(other);
    }
    daemon.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Takes `name` for the test's connection, as a program of the session could.
  void own(const char* name) {
    // Flag 4 asks not to be queued: a name held by another connection fails at once instead of
    // being waited for.
    GVariant* reply = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(reply);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u) << "not the primary owner of " << name;
  }

  std::filesystem::path folder;
  ChildProcess daemon;
  std::string address;
  GDBusConnection* other = nullptr;
};

// The extension's name answers only when GNOME Shell itself holds it: a
// program that took it while the Shell's is elsewhere is not talked to.
TEST_F(GnomeShellClientTest, TalksOnlyToTheExtensionsNameWhenGnomeShellHoldsIt) {
  auto nobody = GnomeShellClient::connect(address);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code, GnomeShellError::Code::notRunning) << nobody.error().message;

  // The name now has an owner, so the refusal must come from who owns it and no longer from its
  // absence.
  own(kGnomeShellBusName);
  auto impostor = GnomeShellClient::connect(address);
  ASSERT_FALSE(impostor) << "a client of a program that is not GNOME Shell";
  EXPECT_NE(impostor.error().message.find("which is not GNOME Shell"), std::string::npos) << impostor.error().message;

  // The same connection now holds both names, which is what makes the client accept it.
  own("org.gnome.Shell");
  auto shell = GnomeShellClient::connect(address);
  EXPECT_TRUE(shell) << shell.error().message;
}

}  // namespace
}  // namespace orvane
