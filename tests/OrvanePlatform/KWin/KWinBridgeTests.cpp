// The bridge against a stand-in for KWin's scripting interface on a private
// bus: what it asks of KWin when it starts, stops and when KWin comes back,
// and how its commands reach the script. The stand-in plays the script too,
// calling the bridge as the real one does.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "OrvanePlatform/KWin/KWinBridge.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Checks the condition about every 5 ms on the calling thread. The last check after the deadline
// counts a condition that came true during the final sleep.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The order of the interfaces matters: registerObject picks them by position, 0 for Scripting and
// 1 for Script.
constexpr const char* scriptingXml =
    "<node>"
    "<interface name='org.kde.kwin.Scripting'>"
    "<method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='i' direction='out'/></method>"
    "<method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
    "</interface>"
    "<interface name='org.kde.kwin.Script'><method name='run'/></interface>"
    "</node>";

// KWin as far as the bridge sees it: the scripting interface under
// org.kde.KWin, and a script that reports one window when it runs and keeps
// a poll open for commands.
class StandInKWin {
 public:
  explicit StandInKWin(std::string address) : address_(std::move(address)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      // GLib delivers method calls and async results to the context that is the thread's default
      // when the object is registered or the call is made. This has to come before both, or the
      // handlers would not run in this loop.
      g_main_context_push_thread_default(context_);
      // Opens a connection of its own to the given address; the message bus flag makes GLib
      // register with the bus, without which it could not own a name.
      connection_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      node_ = g_dbus_node_info_new_for_xml(scriptingXml, nullptr);
      registerObject("/Scripting", 0);
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
    own();
  }
  ~StandInKWin() {
    // The loop is stopped and the thread joined before anything is released, because handlers use
    // these objects and this instance until the thread ends.
    g_main_loop_quit(loop_);
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Takes or gives up the name, as KWin starting and ending does.
  void own() { nameCall("RequestName", g_variant_new("(su)", "org.kde.KWin", 4u)); }
  void leave() {
    {
      // Running scripts are forgotten before the name goes, so a script of the same name is
      // accepted when KWin comes back. The load count stays, so the next script after a restart
      // gets id 2, not 1. The lock is let go before the blocking bus call.
      std::lock_guard hold(lock_);
      running_.clear();
    }
    nameCall("ReleaseName", g_variant_new("(s)", "org.kde.KWin"));
  }

  // This and the getters below return copies made under the lock, because the loop thread changes
  // the values while the test reads them.
  int loads() const {
    std::lock_guard hold(lock_);
    return loads_;
  }
  std::vector<std::string> unloaded() const {
    std::lock_guard hold(lock_);
    return unloaded_;
  }
  std::string lastPath() const {
    std::lock_guard hold(lock_);
    return lastPath_;
  }
  // The commands the script's polls brought back, in order.
  std::vector<nlohmann::json> commands() const {
    std::lock_guard hold(lock_);
    return commands_;
  }

 private:
  // Blocks for up to 2 seconds, so once it returns with a reply the bus has dealt with the name.
  // The call takes over the floating arguments; a failure gives a null reply and is not reported.
  void nameCall(const char* method, GVariant* arguments) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  // The instance is passed as a bare pointer, so it has to outlive the loop that calls back into
  // it; the destructor's join sees to that. Calls for /Scripting and for each script object all
  // end up in call().
  void registerObject(const std::string& path, int interface) {
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<StandInKWin*>(data)->call(path, method, parameters, invocation);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, path.c_str(), node_->interfaces[interface], &vtable, this, nullptr,
                                      nullptr);
  }

  // Plays both KWin interfaces on the loop thread. The bridge is expected to call unloadScript,
  // loadScript and then run on the object named after the returned id; run is what sets off the
  // report and the first poll.
  void call(const std::string& path, const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "loadScript") {
      const gchar* file = nullptr;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(&s&s)", &file, &name);
      int id = 0;
      {
        std::lock_guard hold(lock_);
        // A name is taken only from run until unloadScript or leave(), so a script that was loaded
        // but never run does not block another of its name.
        if (running_.contains(name)) {
          id = -1;  // KWin refuses a second script of a name
        } else {
          id = ++loads_;
          lastPath_ = file;
          // The strings from the message are borrowed, so they are copied here for use when run
          // arrives.
          scripts_[id] = {file, name};
        }
      }
      // The script's object exists before the id is sent, so a caller that runs it at once finds
      // it.
      if (id > 0) registerObject("/Scripting/Script" + std::to_string(id), 1);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", id));
    } else if (method == "unloadScript") {
      const gchar* name = nullptr;
      g_variant_get(parameters, "(&s)", &name);
      bool was = false;
      {
        std::lock_guard hold(lock_);
        // Each request is noted, even for a name that is not running, which is how the tests see
        // the clean-up before the first load. The reply says whether there was anything to unload.
        unloaded_.push_back(name);
        was = running_.erase(name) > 0;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", was));
    } else if (method == "run") {
      // The id is the tail of the object path: /Scripting/Script2 gives 2.
      const int id = std::stoi(path.substr(std::string("/Scripting/Script").size()));
      std::string file, service;
      {
        std::lock_guard hold(lock_);
        file = scripts_[id].first;
        running_.insert(scripts_[id].second);
      }
      // The script as written for the bridge names it.
      std::ifstream in(file);
      // The text is read when the script runs, so the bridge must have written its file with the
      // bus name filled in by then. A line const service = ":1.42"; gives :1.42 as the place to
      // report to.
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      std::smatch found;
      if (std::regex_search(text, found, std::regex("const service = \"([^\"]+)\";"))) service = found[1];
      // The run call is answered first, so the bridge gets its reply ahead of the report and the
      // poll sent on the same connection.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // The window id carries the script's id, {w1} for the first load and {w2} after a restart,
      // so a test can tell which script a layout came from. The screen's area is 40 lower than its
      // geometry, which shows which of the two the bridge uses.
      report(service, nlohmann::json{{"reset", true},
                                     {"windows",
                                      {{{"id", "{w" + std::to_string(id) + "}"},
                                        {"caption", "stand-in"},
                                        {"normal", true},
                                        {"frame", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 200}}}}}},
                                     {"screens",
                                      {{{"name", "Virtual-0"},
                                        {"geometry", {{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}}},
                                        {"area", {{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 860}}}}}}});
      poll(service);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
    }
  }

  // Sent without waiting for an answer, so the loop thread stays free to serve the bridge's own
  // calls.
  void report(const std::string& service, const nlohmann::json& body) {
    g_dbus_connection_call(connection_, service.c_str(), "/org/orvane/KWinBridge", "org.orvane.KWinBridge", "Report",
                           g_variant_new("(s)", body.dump().c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                           5000, nullptr, nullptr, nullptr);
  }

  // As the script does: a poll, and another as soon as it is answered.
  void poll(const std::string& service) {
    // Lives on the heap because the answer arrives after poll() has returned.
    struct Pending {
      StandInKWin* self;
      std::string service;
    };
    g_dbus_connection_call(
        connection_, service.c_str(), "/org/orvane/KWinBridge", "org.orvane.KWinBridge", "Poll", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 25000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership first, so the early return below frees it too.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!reply) return;  // the bridge went
          const gchar* text = nullptr;
          g_variant_get(reply, "(&s)", &text);
          auto commands = nlohmann::json::parse(text, nullptr, false);
          // The text points into the reply, so the reply can be released only after parsing.
          g_variant_unref(reply);
          {
            std::lock_guard hold(pending->self->lock_);
            for (const auto& command : commands) pending->self->commands_.push_back(command);
          }
          // The next poll starts only after an answer, so each chain has one open at a time and
          // commands stay in order. A null reply, which also follows 25 seconds without an answer,
          // ends the chain.
          pending->self->poll(pending->service);
        },
        new Pending{this, service});
  }

  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  // Guards the members below it, which the loop thread writes and the test thread reads.
  mutable std::mutex lock_;
  // Counts accepted loads and also supplies the script ids, starting at 1.
  int loads_ = 0;
  std::string lastPath_;
  // Script id to its file path and name.
  std::map<int, std::pair<std::string, std::string>> scripts_;
  std::set<std::string> running_;
  std::vector<std::string> unloaded_;
  std::vector<nlohmann::json> commands_;
};

class KWinBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders.
    folder = std::filesystem::temp_directory_path() / ("orvane-kwin-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ChildProcess::Options options;
    // With --nofork the child is the daemon itself, so stopping the child stops the bus. The
    // address goes to the captured stdout, and reading that line also tells that the daemon is
    // ready for connections.
    options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                    "--address=unix:path=" + (folder / "bus").string()};
    options.captureStdout = true;
    auto started = ChildProcess::start(options);
    ASSERT_TRUE(started) << started.error();
    daemon = std::move(*started);
    auto line = daemon.readLine(5s);
    ASSERT_TRUE(line) << "the private bus never said its address";
    address = *line;
    kwin = std::make_unique<StandInKWin>(address);
  }
  void TearDown() override {
    kwin.reset();
    daemon.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::expected<std::shared_ptr<KWinBridge>, KWinError> start() {
    return KWinBridge::start({.busAddress = address, .scriptFolder = folder / "scripts", .scriptName = "bridge-test"});
  }

  std::filesystem::path folder;
  ChildProcess daemon;
  std::string address;
  std::unique_ptr<StandInKWin> kwin;
};

// Started: a script of that name left behind is unloaded, the new one loaded,
// run, and its first report taken; stopped: unloaded, its file gone.
TEST_F(KWinBridgeTest, LoadsItsScriptAndUnloadsItAtStop) {
  auto bridge = start();
  ASSERT_TRUE(bridge) << bridge.error().message;
  EXPECT_EQ(kwin->loads(), 1);
  // Nothing was running yet, but the bridge asks for its name to be unloaded before it loads.
  EXPECT_EQ(kwin->unloaded(), std::vector<std::string>{"bridge-test"});
  EXPECT_TRUE((*bridge)->scriptRunning());
  // The layout is read without waiting, so start() has to return only after the first report was
  // taken in.
  const KWinLayout layout = (*bridge)->layout();
  ASSERT_EQ(layout.windows.size(), 1u);
  EXPECT_EQ(layout.windows[0].caption, "stand-in");
  // The height is 860, from the reported area, not 900 from the geometry.
  EXPECT_EQ((*bridge)->screens().frames(), std::vector<Rect>{Rect(0, 0, 1440, 860)});
  // Copied now, because the bridge is gone after the reset below.
  const std::filesystem::path file = (*bridge)->scriptPath();
  EXPECT_EQ(file.string(), kwin->lastPath());
  EXPECT_TRUE(std::filesystem::exists(file));
  // Drops the test's pointer to the bridge. The checks that follow do not wait, so the unloading
  // and the removal of the file must be done when this returns.
  bridge->reset();
  EXPECT_EQ(kwin->unloaded(), (std::vector<std::string>{"bridge-test", "bridge-test"}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Commands outside a report go back through the script's standing poll, in order.
TEST_F(KWinBridgeTest, CommandsReachTheScriptThroughItsPoll) {
  auto bridge = start();
  ASSERT_TRUE(bridge) << bridge.error().message;
  (*bridge)->post(kwinActivateCommand("{w1}"));
  // Waiting here means the second command is posted after the first poll was answered, so it needs
  // the script to have polled again.
  ASSERT_TRUE(waitUntil(2s, [&] { return kwin->commands().size() == 1; }));
  (*bridge)->post(kwinFrameCommand("{w1}", Rect(5, 6, 7, 8), false));
  ASSERT_TRUE(waitUntil(2s, [&] { return kwin->commands().size() == 2; }));
  EXPECT_EQ(kwin->commands(),
            (std::vector<nlohmann::json>{kwinActivateCommand("{w1}"), kwinFrameCommand("{w1}", Rect(5, 6, 7, 8), false)}));
}

// KWin gone and back (a restart): the script is loaded into the new one.
TEST_F(KWinBridgeTest, LoadsTheScriptAgainWhenKWinComesBack) {
  auto bridge = start();
  ASSERT_TRUE(bridge) << bridge.error().message;
  kwin->leave();
  // The bridge learns of the lost name through the bus, at its own pace. Taking the name back
  // before that could leave the restart unnoticed.
  ASSERT_TRUE(waitUntil(2s, [&] { return !(*bridge)->scriptRunning(); })) << "the bridge did not see KWin go";
  kwin->own();
  // The count goes on from the first load, so 2 means exactly one more; the script must also be
  // running, as loading alone does not run it.
  ASSERT_TRUE(waitUntil(3s, [&] { return kwin->loads() == 2 && (*bridge)->scriptRunning(); }))
      << "the script was not loaded again";
  // The id {w2} comes from the second script, so the layout is not the one left from before the
  // restart.
  EXPECT_EQ((*bridge)->layout().windows.at(0).id, "{w2}");
}

// Without KWin on the bus there is no bridge, and it says why.
TEST_F(KWinBridgeTest, FailsWithoutKWin) {
  // SetUp has already taken the name, so it is given up first; the bus itself keeps running.
  kwin->leave();
  EXPECT_FALSE(kwinOnBus(address));
  auto bridge = start();
  ASSERT_FALSE(bridge);
  EXPECT_NE(bridge.error().message.find("org.kde.KWin"), std::string::npos) << bridge.error().message;
  // With the name back, the same check succeeds, so the earlier failure was due to the missing
  // name and not to the address.
  kwin->own();
  EXPECT_TRUE(kwinOnBus(address));
}

}  // namespace
}  // namespace orvane
