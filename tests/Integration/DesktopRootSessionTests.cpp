#include <signal.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopRootSession.h"

namespace orvane::test {
namespace {

using Compositor = DesktopRootSession::Compositor;
using namespace std::chrono_literals;

// The interface names the compositor on `socket` announces.
std::set<std::string> waylandGlobals(const std::string& socket) {
  std::set<std::string> names;
  wl_display* display = wl_display_connect(socket.c_str());
  if (!display) return names;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        static_cast<std::set<std::string>*>(data)->insert(interface);
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, &names);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return names;
}

struct DesktopCase {
  const char* name;
  Compositor compositor;
  // A bus name the compositor owns once it serves, or empty.
  const char* busName;
  // A Wayland global only this compositor announces.
  const char* global;
  // A program run in the session that succeeds only against this compositor, or none.
  std::vector<std::string> probe;
};

// The command lines of the processes that name `text` in theirs.
std::string processesNaming(const std::string& text) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) found += name + ": " + line + "\n";
  }
  return found;
}

class DesktopRootSessionTest : public ::testing::TestWithParam<DesktopCase> {};

// Each compositor starts headless, serves Wayland and its own bus name to
// clients of the host, runs a client in its pid namespace, and leaves no
// process behind when the session ends.
TEST_P(DesktopRootSessionTest, StartsServesAndEndsWithEveryProcessOfItsNamespace) {
  if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
  const DesktopCase& desktop = GetParam();
  pid_t init = -1;
  std::string folder;
  {
    DesktopRootSession::Options options;
    options.compositor = desktop.compositor;
    options.busName = desktop.busName;
    if (desktop.compositor == Compositor::sway) options.swayConfig = "xwayland disable";
    auto session = DesktopRootSession::start(options);
    ASSERT_TRUE(session) << session.error();
    init = (*session)->namespacePid();
    std::cout << desktop.name << " started in " << (*session)->startupTime().count() << " ms\n";

    // A client of the host reaches the compositor's Wayland socket.
    EXPECT_TRUE(waylandGlobals((*session)->waylandSocket()).contains(desktop.global))
        << desktop.name << " does not announce " << desktop.global;
    if (!desktop.probe.empty()) {
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = (*session)->clientEnvironment();
    ChildProcess::Options probe;
    probe.argv = (*session)->inSession(desktop.probe);
    probe.environment = environment;
    probe.captureStdout = true;
    auto child = ChildProcess::start(probe);
    ASSERT_TRUE(child) << child.error();
    auto output = child->readAll(20s);
    auto status = child->waitForExit(5s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the probe failed; its output: " << output.value_or("(none)") << "\ncompositor log:\n" << (*session)->logTail();
    }

    // A client run in the session sees the session's pid namespace, where the
    // namespace's first process is pid 1.
    ChildProcess::Options pidProbe;
    pidProbe.argv = (*session)->inSession({"sh", "-c", "cat /proc/1/cmdline | tr '\\0' ' '; echo; echo $$"});
    pidProbe.captureStdout = true;
    auto pids = ChildProcess::start(pidProbe);
    ASSERT_TRUE(pids) << pids.error();
    auto text = pids->readAll(10s);
    ASSERT_TRUE(text);
    // /proc is the host's here: its pid 1 is the host's init, while $$ is the
    // shell's pid in the session's namespace, a small number.
    const std::string pidLine = text->substr(text->find('\n') + 1);
    if ((*session)->ownPidNamespace()) EXPECT_LT(std::stoi(pidLine), 1000) << *text;
    folder = (*session)->folder().string();
  }
  // The session's end takes its whole namespace, or its compositor, with it.
  ASSERT_GT(init, 0);
  EXPECT_NE(::kill(init, 0), 0) << "the session's first process outlived it";
  EXPECT_EQ(processesNaming(folder), "");
}

INSTANTIATE_TEST_SUITE_P(
    CurrentDesktops, DesktopRootSessionTest,
    ::testing::Values(
        DesktopCase{"KWin", Compositor::kwin, "org.kde.KWin", "org_kde_kwin_keystate", {}},
        DesktopCase{"GnomeShell", Compositor::gnomeShell, "org.gnome.Shell", "gtk_shell1", {}},
        // The root's sway is a current release, not the host's 1.7.
        DesktopCase{"Sway", Compositor::sway, "", "zwlr_layer_shell_v1",
                    {"sh", "-c",
                     "for i in $(seq 100); do ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.1; done; "
                     "SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock) swaymsg -t get_version | grep '\"minor\": 1[0-9],'"}}),
    [](const ::testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
