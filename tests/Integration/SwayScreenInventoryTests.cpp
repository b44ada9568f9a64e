// The agent's screen inventory on the sway backend: the windows it lists come
// from sway's layout tree, native and XWayland alike, with their frames, front
// to back, and none that is not shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "OrvaneAgentFeature/LiveAgentServices.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SwayScreenInventory, ListsNativeAndXWaylandWindowsFromTheTreeFrontToBack) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto session = test::SwaySession::shared();
  ASSERT_TRUE(session) << session.error();
  test::SwaySession& sway = **session;
  sway.exportAsDefault();
  SwayTreeReader tree(sway.swaySocket());
  const auto conOf = [&](pid_t pid) {
    std::int64_t found = 0;
    waitUntil([&] {
      auto layout = tree.layout();
      for (const auto& w : layout ? layout->windows : std::vector<SwayWindow>{}) {
        if (w.pid == pid && w.frame.width() > 0) found = w.conID;
      }
      return found != 0;
    });
    return found;
  };
  const auto client = [&](const std::string& title, const std::string& appID) {
    ChildProcess::Options options;
    options.argv = {ORVANE_WLCLIENT_PATH, "--title", title, "--size", "400x300", "--app-id", appID};
    options.environment = sway.clientEnvironment();
    options.environment.push_back({"QT_QPA_PLATFORM", "wayland"});
    options.environment.push_back({"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"});
    options.captureStdout = true;
    return ChildProcess::start(std::move(options));
  };

  // A tiled XWayland terminal under two floating native windows, the later
  // one over part of the first, and one more native window on a workspace
  // not shown.
  auto xterm = ChildProcess::start({"xterm", "-class", "OrvaneXTerm", "-T", "ledger", "-e", "sleep", "60"},
                                   sway.clientEnvironment());
  ASSERT_TRUE(xterm) << xterm.error();
  const std::int64_t xtermCon = conOf(xterm->pid());
  auto first = client("float first", "orvane-first");
  ASSERT_TRUE(first) << first.error();
  const std::int64_t firstCon = conOf(first->pid());
  auto second = client("float second", "orvane-second");
  ASSERT_TRUE(second) << second.error();
  const std::int64_t secondCon = conOf(second->pid());
  auto away = client("float away", "orvane-away");
  ASSERT_TRUE(away) << away.error();
  const std::int64_t awayCon = conOf(away->pid());
  ASSERT_TRUE(xtermCon && firstCon && secondCon && awayCon);
  const auto run = [&](const std::string& command) { ASSERT_TRUE(sway.command(command)); };
  run("[con_id=" + std::to_string(awayCon) + "] move to workspace 6");
  run("[con_id=" + std::to_string(firstCon) + "] move absolute position 100 150");
  run("[con_id=" + std::to_string(secondCon) + "] move absolute position 300 250");
  run("[con_id=" + std::to_string(firstCon) + "] focus");
  run("[con_id=" + std::to_string(secondCon) + "] focus");
  ASSERT_TRUE(waitUntil([&] {
    auto layout = tree.layout();
    const SwayWindow* f = layout ? layout->window(firstCon) : nullptr;
    const SwayWindow* s = layout ? layout->window(secondCon) : nullptr;
    return f && s && f->frame.origin == Point{100, 150} && s->frame.origin == Point{300, 250} && s->focused;
  }));
  const auto layout = tree.layout();
  ASSERT_TRUE(layout);

  AgentConfiguration config = AgentConfiguration::defaultValue();
  config.enabled = true;
  auto services = LiveAgentServices::runtimeServices(SnapConfiguration{}, {});
  services.makeTimer = {};
  auto runtime = std::make_shared<AgentRuntime>(config, 0.5, std::move(services));
  Configuration configuration;
  configuration.agent = config;
  configuration.windowSearch.captureScale = 0.5;
  runtime->apply(configuration);
  // Without a detection model the windows are the whole inventory.
  const auto inventory = runtime->screenInventory(LocateAnythingInventoryProfile::ui(), {});
  ASSERT_TRUE(inventory);
  struct Listed {
    std::string label;
    Rect box;
    bool operator==(const Listed&) const = default;
  };
  std::vector<Listed> windows;
  for (const auto& item : inventory->items) {
    if (item.sourceTaskID == "windows") windows.push_back({item.label, item.desktopBox});
  }
  const Rect shown(0, 0, sway.width(), sway.height());
  // Reading order, each with its whole frame (title bar and borders) as sway
  // draws it; the floating windows are not taken for covered by the tiled one
  // beneath them.
  const std::vector<Listed> expected = {
      {"Window: OrvaneXTerm - ledger", layout->window(xtermCon)->frame.intersection(shown)},
      {"Window: orvane-first - float first", layout->window(firstCon)->frame},
      {"Window: orvane-second - float second", layout->window(secondCon)->frame},
  };
  ASSERT_EQ(windows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(windows[i].label, expected[i].label) << i;
    EXPECT_EQ(windows[i].box, expected[i].box) << i;
  }
  run("workspace 1");
}

}  // namespace
}  // namespace orvane
