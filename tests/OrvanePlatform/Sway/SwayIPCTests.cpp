#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvanePlatform/Sway/SwayIPC.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using test::SwaySession;
using test::WaylandInjector;

// Events a subscription delivered, for a test thread to wait on.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  void add(std::string_view name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
    changed.notify_all();
  }
  // The commands of the binding events, once `count` have arrived or the deadline passed.
  std::vector<std::string> bindingCommands(std::size_t count) {
    std::unique_lock lock(mutex);
    std::vector<std::string> commands;
    changed.wait_for(lock, std::chrono::seconds(5), [&] {
      commands.clear();
      for (const auto& [name, payload] : events) {
        if (name == "binding") commands.push_back(payload["binding"].value("command", ""));
      }
      return commands.size() >= count;
    });
    return commands;
  }
};

SwaySession& sway() {
  auto session = SwaySession::shared();
  if (!session) {
    ADD_FAILURE() << session.error();
    std::abort();
  }
  return **session;
}

TEST(SwayIPCTests, AnswersTheQueriesOfTheHeadlessSession) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto ipc = SwayIPC::connect(sway().swaySocket());
  ASSERT_TRUE(ipc) << ipc.error().message;
  auto version = (*ipc)->getVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)["major"], 1);

  auto outputs = (*ipc)->getOutputs();
  ASSERT_TRUE(outputs);
  ASSERT_EQ(outputs->size(), 1u);
  EXPECT_EQ((*outputs)[0]["name"], "HEADLESS-1");
  EXPECT_EQ((*outputs)[0]["rect"]["width"], 1440);

  // The bar takes its strip off the workspace's rect.
  auto workspaces = (*ipc)->getWorkspaces();
  ASSERT_TRUE(workspaces);
  ASSERT_FALSE(workspaces->empty());
  EXPECT_GT((*workspaces)[0]["rect"]["y"].get<int>(), 0);
  EXPECT_LT((*workspaces)[0]["rect"]["height"].get<int>(), 900);

  auto tree = (*ipc)->getTree();
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["type"], "root");
}

TEST(SwayIPCTests, ReportsTheFailingCommandOfAList) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto ipc = SwayIPC::connect(sway().swaySocket());
  ASSERT_TRUE(ipc);
  EXPECT_TRUE((*ipc)->runCommand("nop first"));
  auto failed = (*ipc)->runCommand("nop fine; no_such_command 12");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SwayError::Code::commandFailed);
  EXPECT_FALSE(failed.error().message.empty());
  // The connection stays usable after a refused command.
  EXPECT_TRUE((*ipc)->getVersion());
}

TEST(SwayIPCTests, NoSocketIsAnErrorNotAHang) {
  auto missing = SwayIPC::connect("/nonexistent/sway-ipc.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SwayError::Code::noSocket);
  auto empty = SwayIPC::connect(std::string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, SwayError::Code::noSocket);
}

// The injector's keys reach sway's bindings with their modifier state, and
// the subscription hands the binding events on in order. Sway picks a release
// binding when its keys go down and runs it at the next release, whichever
// key that is, so one pair of bindings per key order covers both ways out.
TEST(SwayIPCTests, InjectedChordFiresRuntimeBindingsSeenByASubscription) {
  ORVANE_SKIP_WITHOUT_SWAY();
  EventLog log;
  auto subscription = SwaySubscription::start(sway().swaySocket(), {"binding"},
                                              [&](std::string_view name, const nlohmann::json& payload) {
                                                log.add(name, payload);
                                              });
  ASSERT_TRUE(subscription) << subscription.error().message;
  ASSERT_TRUE(sway().command("bindsym --no-repeat Mod4+Alt_L nop down-alt-last; "
                             "bindsym --release Mod4+Alt_L nop up-alt-last; "
                             "bindsym --no-repeat Mod1+Super_L nop down-super-last; "
                             "bindsym --release Mod1+Super_L nop up-super-last"));
  auto injector = WaylandInjector::connect(sway().waylandSocket(), sway().width(), sway().height());
  ASSERT_TRUE(injector) << injector.error();
  // Super then Alt, Super up first; Alt then Super, Super up first.
  (*injector)->press(KEY_LEFTMETA);
  (*injector)->press(KEY_LEFTALT);
  (*injector)->release(KEY_LEFTMETA);
  (*injector)->release(KEY_LEFTALT);
  (*injector)->press(KEY_LEFTALT);
  (*injector)->press(KEY_LEFTMETA);
  (*injector)->release(KEY_LEFTMETA);
  (*injector)->release(KEY_LEFTALT);
  ASSERT_TRUE((*injector)->sync());
  EXPECT_EQ(log.bindingCommands(4), (std::vector<std::string>{"nop down-alt-last", "nop up-alt-last",
                                                              "nop down-super-last", "nop up-super-last"}));

  // After stop() no more events arrive, even when bindings fire.
  (*subscription)->stop();
  (*injector)->press(KEY_LEFTMETA);
  (*injector)->press(KEY_LEFTALT);
  (*injector)->release(KEY_LEFTALT);
  (*injector)->release(KEY_LEFTMETA);
  ASSERT_TRUE((*injector)->sync());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.events.size(), 4u);
  }
  EXPECT_TRUE(sway().command("unbindsym --no-repeat Mod4+Alt_L; unbindsym --release Mod4+Alt_L; "
                             "unbindsym --no-repeat Mod1+Super_L; unbindsym --release Mod1+Super_L"));
}

}  // namespace
}  // namespace orvane
