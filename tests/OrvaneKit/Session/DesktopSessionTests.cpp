#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OrvaneKit/Session/DesktopSession.h"

namespace orvane {
namespace {

using Kind = DesktopSession::Kind;

struct SessionCase {
  const char* name;
  std::map<std::string, std::string> environment;
  bool waylandSocketAlive;  // what the probe says of WAYLAND_DISPLAY
  bool swayAnswers;         // what the probe says of SWAYSOCK
  DesktopSession expected;
  bool kwinAnswers = false;  // whether org.kde.KWin has an owner on the session bus
  bool gnomeShellAnswers = false;  // whether Orvane's GNOME Shell extension answers
};

class DesktopSessionDetection : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DesktopSessionDetection, TakesTheBackendOfTheSession) {
  const SessionCase& c = GetParam();
  std::vector<std::string> probedSockets;
  const EnvironmentLookup environment = [&](std::string_view name) -> std::optional<std::string> {
    auto found = c.environment.find(std::string(name));
    if (found == c.environment.end()) return std::nullopt;
    return found->second;
  };
  DesktopSessionProbes probes;
  probes.waylandSocketAlive = [&](const std::string& socket) {
    probedSockets.push_back(socket);
    return c.waylandSocketAlive;
  };
  probes.swayAnswers = [&](const std::string&) { return c.swayAnswers; };
  std::vector<std::string> probedBuses;
  probes.kwinAnswers = [&](const std::string& bus) {
    probedBuses.push_back(bus);
    return c.kwinAnswers;
  };
  std::vector<std::string> probedShellBuses;
  probes.gnomeShellAnswers = [&](const std::string& bus) {
    probedShellBuses.push_back(bus);
    return c.gnomeShellAnswers;
  };
  EXPECT_EQ(detectDesktopSession(environment, probes), c.expected);
  if (c.environment.contains("WAYLAND_DISPLAY") && !c.environment.at("WAYLAND_DISPLAY").empty()) {
    EXPECT_EQ(probedSockets, std::vector<std::string>{c.environment.at("WAYLAND_DISPLAY")});
  }
  // The bus is asked only in a session that names KDE, at the session's own address.
  if (c.expected.kind == Kind::kwin) {
    const auto bus = c.environment.find("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(probedBuses, std::vector<std::string>{bus == c.environment.end() ? "" : bus->second});
  }
  if (c.expected.compositor != "KDE Plasma") EXPECT_TRUE(probedBuses.empty());
  // The extension is asked only in a Wayland session that names GNOME, at the session's own address.
  if (c.expected.compositor == "GNOME") {
    const auto bus = c.environment.find("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(probedShellBuses, std::vector<std::string>{bus == c.environment.end() ? "" : bus->second});
  } else {
    EXPECT_TRUE(probedShellBuses.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopSessionDetection,
    ::testing::Values(
        SessionCase{"plainX11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false, false, {Kind::x11, {}}},
        SessionCase{"nothingSet", {}, false, false, {Kind::x11, {}}},
        // A stale WAYLAND_DISPLAY (an X11 session started from a Wayland one) is not a Wayland session.
        SessionCase{"deadWaylandSocket", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false, false,
                    {Kind::x11, {}}},
        SessionCase{"sway", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}, {"DISPLAY", ":1"}},
                    true, true, {Kind::sway, "sway"}},
        // The session type alone says Wayland even when the socket is elsewhere.
        SessionCase{"swayBySessionType", {{"XDG_SESSION_TYPE", "wayland"}, {"SWAYSOCK", "/run/sway.sock"}}, false,
                    true, {Kind::sway, "sway"}},
        // A SWAYSOCK left over from another session does not make this one sway.
        SessionCase{"staleSwaySocketUnderGnome",
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"SWAYSOCK", "/run/old.sock"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                    true, false, {Kind::waylandUnsupported, "GNOME"}},
        SessionCase{"ubuntuGnome", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, false,
                    false, {Kind::waylandUnsupported, "GNOME"}},
        // Plasma whose KWin does not answer on the bus has nothing to load the script into.
        SessionCase{"plasmaWithoutKWin", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true,
                    false, {Kind::waylandUnsupported, "KDE Plasma"}},
        SessionCase{"plasma",
                    {{"WAYLAND_DISPLAY", "wayland-0"},
                     {"XDG_CURRENT_DESKTOP", "KDE"},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
                    true, false, {Kind::kwin, "KDE Plasma"}, true},
        SessionCase{"plasmaBySessionTypeWithoutBusAddress",
                    {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "Plasma:KDE"}}, false, false,
                    {Kind::kwin, "KDE Plasma"}, true},
        // An answering KWin does not make a GNOME session Plasma (a nested KWin, a stale name).
        SessionCase{"kwinOnTheBusUnderGnome", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                    true, false, {Kind::waylandUnsupported, "GNOME"}, true},
        SessionCase{"gnomeWithTheExtension",
                    {{"WAYLAND_DISPLAY", "wayland-0"},
                     {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
                    true, false, {Kind::gnomeShell, "GNOME"}, false, true},
        SessionCase{"gnomeBySessionTypeWithoutBusAddress",
                    {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, false, false,
                    {Kind::gnomeShell, "GNOME"}, false, true},
        // An extension answering on the bus does not make another desktop GNOME.
        SessionCase{"extensionAnsweringUnderPlasma", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
                    true, false, {Kind::waylandUnsupported, "KDE Plasma"}, false, true},
        // An X11 GNOME session (before GNOME 49) stays X11.
        SessionCase{"gnomeOnX11", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}},
                    false, false, {Kind::x11, {}}, false, true},
        // sway answering comes first, whatever the desktop names.
        SessionCase{"swayInsideAKdeNamedSession",
                    {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
                    true, true, {Kind::sway, "sway"}, true},
        // An X11 Plasma session stays X11.
        SessionCase{"plasmaOnX11", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "x11"}},
                    false, false, {Kind::x11, {}}, true},
        SessionCase{"otherCompositor", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Wayfire"}}, true,
                    false, {Kind::waylandUnsupported, "Wayfire"}},
        SessionCase{"unnamedCompositor", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, false,
                    {Kind::waylandUnsupported, "this compositor"}},
        // Empty values count as unset.
        SessionCase{"emptyValues", {{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", ""}, {"SWAYSOCK", ""}}, true, true,
                    {Kind::x11, {}}}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

TEST(DesktopSessionTests, OnlyACompositorWithoutABackendTurnsTheWindowServicesOff) {
  EXPECT_TRUE((DesktopSession{Kind::x11, {}}).hasWindowServices());
  EXPECT_TRUE((DesktopSession{Kind::sway, "sway"}).hasWindowServices());
  EXPECT_TRUE((DesktopSession{Kind::kwin, "KDE Plasma"}).hasWindowServices());
  EXPECT_TRUE((DesktopSession{Kind::kwin, "KDE Plasma"}).isWayland());
  EXPECT_FALSE((DesktopSession{Kind::waylandUnsupported, "GNOME"}).hasWindowServices());
  EXPECT_TRUE((DesktopSession{Kind::gnomeShell, "GNOME"}).hasWindowServices());
  EXPECT_TRUE((DesktopSession{Kind::gnomeShell, "GNOME"}).isWayland());
  EXPECT_FALSE((DesktopSession{Kind::x11, {}}).isWayland());
  EXPECT_TRUE((DesktopSession{Kind::sway, "sway"}).isWayland());
}

// Under GNOME without the extension, the words say what is missing and the
// steps to get it; with it, what works.
TEST(DesktopSessionTests, GnomeWithoutTheExtensionSaysHowToGetIt) {
  const DesktopSession without{Kind::waylandUnsupported, "GNOME"};
  const std::string note = desktopSessionNote(without);
  EXPECT_NE(note.find("GNOME Shell extension is not running"), std::string::npos) << note;
  EXPECT_NE(note.find("log out and in"), std::string::npos) << note;
  EXPECT_NE(note.find("Extensions app"), std::string::npos) << note;
  EXPECT_EQ(desktopSessionRow(without), "Window chords: off (Orvane's GNOME Shell extension is not running)");
  // Another compositor without a backend keeps its own words.
  EXPECT_EQ(desktopSessionNote({Kind::waylandUnsupported, "Wayfire"}).find("extension"), std::string::npos);

  const DesktopSession with{Kind::gnomeShell, "GNOME"};
  EXPECT_NE(desktopSessionNote(with, {"window search"}).find("Window search don't work under GNOME yet."),
            std::string::npos)
      << desktopSessionNote(with, {"window search"});
  EXPECT_EQ(desktopSessionKindName(Kind::gnomeShell), "gnome");
}

// Under KWin the words say what works through the script; a Plasma whose
// KWin does not answer names what is missing.
TEST(DesktopSessionTests, PlasmaSaysWhatWorksAndWhatIsMissing) {
  const DesktopSession kwin{Kind::kwin, "KDE Plasma"};
  const std::string note = desktopSessionNote(kwin, {"window search", "the agent"});
  EXPECT_NE(note.find("KWin script"), std::string::npos) << note;
  EXPECT_NE(note.find("Window search and the agent don't work under KDE Plasma yet."), std::string::npos) << note;
  EXPECT_EQ(desktopSessionNote(kwin).find("don't work"), std::string::npos);
  EXPECT_EQ(desktopSessionRow(kwin), "Window chords: through KWin \u2713");
  EXPECT_EQ(desktopSessionKindName(Kind::kwin), "kwin");

  const DesktopSession without{Kind::waylandUnsupported, "KDE Plasma"};
  EXPECT_NE(desktopSessionNote(without).find("KWin does not answer on the session bus"), std::string::npos)
      << desktopSessionNote(without);
  EXPECT_EQ(desktopSessionNote(without).find("no backend"), std::string::npos);
  EXPECT_EQ(desktopSessionRow(without), "Window chords: off (KWin does not answer on the session bus)");
}

}  // namespace
}  // namespace orvane
