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
  EXPECT_EQ(detectDesktopSession(environment, probes), c.expected);
  if (c.environment.contains("WAYLAND_DISPLAY") && !c.environment.at("WAYLAND_DISPLAY").empty()) {
    EXPECT_EQ(probedSockets, std::vector<std::string>{c.environment.at("WAYLAND_DISPLAY")});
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
        SessionCase{"plasma", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true, false,
                    {Kind::waylandUnsupported, "KDE Plasma"}},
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
  EXPECT_FALSE((DesktopSession{Kind::waylandUnsupported, "GNOME"}).hasWindowServices());
  EXPECT_FALSE((DesktopSession{Kind::x11, {}}).isWayland());
  EXPECT_TRUE((DesktopSession{Kind::sway, "sway"}).isWayland());
}

}  // namespace
}  // namespace orvane
