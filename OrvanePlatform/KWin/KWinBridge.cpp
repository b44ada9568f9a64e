/*
 * Runs a script inside KWin and exchanges JSON with it over the session bus. The script calls two
 * methods of an object exported here: Report brings window and screen state in, and the replies to
 * Report and Poll carry commands back out. A thread with its own GLib loop serves those calls,
 * while callers on other threads read the layout, post commands or wait for reports through the
 * state they share under one mutex. A bridge first exports the object, then has KWin load the
 * script, then waits for a first report. When KWin leaves the bus and returns, the name watch
 * loads the script again.
 */
#include "OrvanePlatform/KWin/KWinBridge.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/KWin/KWinBridgeScript.h"
#include "OrvanePlatform/KWin/KWinCommandMailbox.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* bridgePath = "/org/orvane/KWinBridge";
constexpr const char* bridgeInterface = "org.orvane.KWinBridge";
// GDBus checks incoming calls against this XML before onMethodCall sees them, so a method or
// signature changed here has to change in the handler and in the script too.
constexpr const char* introspection =
    "<node><interface name='org.orvane.KWinBridge'>"
    "<method name='Report'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "<method name='Poll'><arg type='s' direction='out'/></method>"
    "</interface></node>";
// A pointer report is held open this long for the frame it may bring on; the
// poll well inside the 25 s a Qt D-Bus call waits for its reply.
constexpr auto reportHold = 50ms;
constexpr auto pollHold = 10s;
// Bounds one blocking call into KWin. load() makes up to three in a row, so it can take about 9 s
// against a KWin that does not answer.
constexpr int callTimeoutMs = 3000;

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The text is copied into the result, so a caller can pass a temporary Error(raw) and have the
// GError freed within the same expression.
std::string messageOf(const Error& error) { return error ? error->message : "unknown error"; }

// Opens a connection of its own instead of GLib's shared one, so closing it later disturbs nobody
// else in the process. An empty address means the session bus. The caller owns the returned
// reference.
std::expected<GDBusConnection*, KWinError> connectTo(const std::string& address) {
  GError* raw = nullptr;
  std::string bus = address;
  if (bus.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!found) return std::unexpected(KWinError::of("no session bus: " + messageOf(Error(raw))));
    bus = found;
    g_free(found);
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  if (!connection) return std::unexpected(KWinError::of("cannot reach the bus " + bus + ": " + messageOf(Error(raw))));
  // Losing the bus must not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// Takes over `arguments` when they are a fresh, floating variant, as g_variant_new returns them. A
// null replyType accepts a reply of whatever type. NO_AUTO_START keeps the call from launching a
// KWin that is not running.
std::expected<Variant, KWinError> callKWin(GDBusConnection* connection, const char* path, const char* interface,
                                           const char* method, GVariant* arguments, const char* replyType) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kwinService, path, interface, method, arguments,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &raw);
  if (!reply) return std::unexpected(KWinError::of(std::string(interface) + "." + method + ": " + messageOf(Error(raw))));
  return Variant(reply);
}

// A failed or timed-out query also gives false, so false does not prove that the name is free.
bool nameHasOwner(GDBusConnection* connection, const char* name) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw);
  Error error(raw);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

bool kwinOnBus(const std::string& address) {
  auto connection = connectTo(address);
  if (!connection) return false;
  std::unique_ptr<GDBusConnection, ObjectUnref> held(*connection);
  const bool owned = nameHasOwner(held.get(), kwinService);
  g_dbus_connection_close_sync(held.get(), nullptr, nullptr);
  return owned;
}

// Fills the two markers in the script's source with the bus name and object path the script is to
// call. The search resumes behind the inserted text: for a marker at 100 replaced by ":1.42" it
// goes on at 105, so a value that held the marker itself could not loop forever.
std::string kwinBridgeScript(const std::string& service, const std::string& objectPath) {
  std::string text(kwinBridgeScriptSource());
  auto replace = [&](std::string_view marker, const std::string& value) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  };
  replace("@ORVANE_SERVICE@", service);
  replace("@ORVANE_PATH@", objectPath);
  return text;
}

// What the bridge, its thread and the GLib callbacks share. KWinBridge keeps it alive; callbacks
// hold weak pointers, so one that runs late finds nothing instead of freed memory. The connection,
// context, loop and script path are set before the thread starts and stay as they are; the members
// from `layout` down are guarded by `lock`.
struct KWinBridge::State {
  Options options;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  // 0 means the object is not exported; the destructor reads it to decide whether there is a
  // script to unload.
  guint registration = 0;
  guint watch = 0;
  std::filesystem::path scriptPath;
  std::jthread thread;

  mutable std::mutex lock;
  mutable std::condition_variable reported;
  KWinLayout layout;
  std::uint64_t reports = 0;  // since the script was last loaded
  // Set when KWin's name vanishes and cleared when it returns. While it is set, post() drops
  // commands.
  bool kwinGone = false;
  KWinCommandMailbox mailbox;
  // D-Bus calls still waiting for their reply, by the number given to the mailbox. Sending the
  // reply consumes the invocation, so its entry has to go at the same moment.
  std::map<KWinCommandMailbox::Call, GDBusMethodInvocation*> open;
  // Numbers are not reused, so a timer left over from an answered call cannot hit a newer one.
  KWinCommandMailbox::Call nextCall = 1;
  std::map<std::uint64_t, CursorListener> cursorListeners;
  std::uint64_t nextListener = 1;

  // The null tests cover a start() that failed before the loop was made.
  ~State() {
    if (connection) g_object_unref(connection);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // Sends the answers the mailbox gave. Under `lock`.
  void answer(const std::vector<KWinCommandMailbox::Answer>& answers) {
    for (const auto& given : answers) {
      auto found = open.find(given.call);
      // Already answered, for example by a command that came before the timer; a second reply
      // would use an invocation GDBus has released.
      if (found == open.end()) continue;
      g_dbus_method_invocation_return_value(found->second, g_variant_new("(s)", given.commands.dump().c_str()));
      open.erase(found);
    }
  }

  // Keeps `invocation` open for at most `hold`. Under `lock`.
  KWinCommandMailbox::Call keep(GDBusMethodInvocation* invocation, std::chrono::milliseconds hold,
                                const std::shared_ptr<State>& self) {
    const KWinCommandMailbox::Call call = nextCall++;
    open.emplace(call, invocation);
    // The timer is not cancelled when the call is answered early. It still fires, and answer()
    // then skips a number that is no longer open.
    GSource* timer = g_timeout_source_new(guint(hold.count()));
    // Weak, because the context owned by State holds this timer: a strong pointer would keep State
    // alive until the timer fired.
    struct Expiry {
      std::weak_ptr<State> state;
      KWinCommandMailbox::Call call;
    };
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* expiry = static_cast<Expiry*>(data);
          if (auto state = expiry->state.lock()) {
            std::lock_guard hold(state->lock);
            state->answer(state->mailbox.expire(expiry->call));
          }
          return G_SOURCE_REMOVE;
        },
        new Expiry{self, call}, [](gpointer data) { delete static_cast<Expiry*>(data); });
    // Attached to the bridge's context, so the expiry runs on the bridge's thread.
    g_source_attach(timer, context);
    g_source_unref(timer);
    return call;
  }

  // Runs on the bridge's thread. Text that is not JSON parses to a discarded value instead of
  // throwing, and the report is still counted and answered.
  void onReport(GDBusMethodInvocation* invocation, const char* text, const std::shared_ptr<State>& self) {
    auto report = nlohmann::json::parse(text, nullptr, false);
    Log::engine().debug("kwin: report {}", text);
    std::optional<Point> cursor;
    std::vector<CursorListener> listeners;
    {
      std::lock_guard hold(lock);
      if (!layout.apply(report)) Log::engine().warn("kwin: the script sent a report that is no object");
      ++reports;
      const bool pointer = report.is_object() && report.contains("cursor") && layout.cursor;
      if (pointer && !cursorListeners.empty()) {
        cursor = layout.cursor;
        // Copied so that the listeners run after the lock is released: one that calls post() or
        // removeCursorListener() would otherwise deadlock on the mutex.
        for (const auto& [id, listener] : cursorListeners) listeners.push_back(listener);
      }
      // Kept before the mailbox hears of it, because report() may answer this very call at once
      // and answer() has to find it in `open`.
      const KWinCommandMailbox::Call call = keep(invocation, reportHold, self);
      answer(mailbox.report(call, cursor.has_value()));
    }
    reported.notify_all();
    for (const auto& listener : listeners) listener(*cursor);
  }

  void onPoll(GDBusMethodInvocation* invocation, const std::shared_ptr<State>& self) {
    std::lock_guard hold(lock);
    const KWinCommandMailbox::Call call = keep(invocation, pollHold, self);
    answer(mailbox.poll(call));
  }

  // Writes the script and has KWin load and run it. On the caller's thread
  // or the bridge's.
  std::expected<void, KWinError> load() {
    // The script calls back to this connection's unique name, such as ":1.42", so no well-known
    // name has to be claimed.
    const char* unique = g_dbus_connection_get_unique_name(connection);
    {
      // Errors from the folder calls are not returned here; a folder that could not be made shows
      // as a failed write below.
      std::error_code error;
      std::filesystem::create_directories(scriptPath.parent_path(), error);
      std::filesystem::permissions(scriptPath.parent_path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      std::ofstream file(scriptPath, std::ios::trunc);
      file << kwinBridgeScript(unique ? unique : "", bridgePath);
      // Flushed to catch a failed write, and closed at the end of the block, so that KWin reads
      // the whole text.
      if (!file.flush()) return std::unexpected(KWinError::of("cannot write the script to " + scriptPath.string()));
    }
    {
      // Reset before the script runs, so that a wait for the first report cannot be met by one
      // from an earlier script. The lock is released before the blocking calls below, during which
      // the bridge's thread may need it.
      std::lock_guard hold(lock);
      reports = 0;
      answer(mailbox.drain());
    }
    // One of the same name left behind by an Orvane that did not stop.
    (void)callKWin(connection, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                   g_variant_new("(s)", options.scriptName.c_str()), "(b)");
    auto loaded = callKWin(connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                           g_variant_new("(ss)", scriptPath.c_str(), options.scriptName.c_str()), "(i)");
    if (!loaded) return std::unexpected(loaded.error());
    gint32 id = -1;
    g_variant_get(loaded->get(), "(i)", &id);
    // A refusal comes as a successful reply with a negative id, so it needs a test besides the one
    // for a failed call.
    if (id < 0) return std::unexpected(KWinError::of("KWin refused the script " + scriptPath.string()));
    // The id names the script's object: id 3 gives /Scripting/Script3.
    const std::string scriptObject = "/Scripting/Script" + std::to_string(id);
    auto ran = callKWin(connection, scriptObject.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
    if (!ran) return std::unexpected(ran.error());
    return {};
  }

  void unload() {
    (void)callKWin(connection, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                   g_variant_new("(s)", options.scriptName.c_str()), "(b)");
  }
};

namespace {

// Each branch has to answer the invocation, or the script's call would hang until it times out.
// With State gone the reply is an empty JSON array.
void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto state = static_cast<std::weak_ptr<KWinBridge::State>*>(data)->lock();
  if (!state) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "[]"));
    return;
  }
  if (g_strcmp0(method, "Report") == 0) {
    const gchar* text = nullptr;
    // "&s" borrows the text from `parameters`, so it has to be used before this handler returns.
    g_variant_get(parameters, "(&s)", &text);
    state->onReport(invocation, text ? text : "", state);
  } else if (g_strcmp0(method, "Poll") == 0) {
    state->onPoll(invocation, state);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// No property handlers, as the interface declares no properties.
const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};

void onKWinAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto state = static_cast<std::weak_ptr<KWinBridge::State>*>(data)->lock();
  if (!state) return;
  {
    std::lock_guard hold(state->lock);
    // The watch also reports an owner that is there when it begins. start() loads the script in
    // that case, so only a return after a loss goes on from here.
    if (!state->kwinGone) return;
    state->kwinGone = false;
  }
  // KWin came back: it knows no script of ours.
  if (auto loaded = state->load(); !loaded) {
    Log::engine().error("kwin: cannot load the bridge script again: {}", loaded.error().message);
    return;
  }
  Log::engine().info("kwin: KWin came back; the bridge script runs again");
  std::lock_guard hold(state->lock);
  // A freshly loaded script does not know that listeners are registered, so pointer reports are
  // asked for again.
  if (!state->cursorListeners.empty()) state->answer(state->mailbox.post(kwinCursorCommand(true)));
}

void onKWinVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto state = static_cast<std::weak_ptr<KWinBridge::State>*>(data)->lock();
  if (!state) return;
  std::lock_guard hold(state->lock);
  if (state->kwinGone) return;
  state->kwinGone = true;
  // With the count at 0, scriptRunning() turns false and waitFor() holds out for a report from the
  // next script.
  state->reports = 0;
  state->answer(state->mailbox.drain());
  Log::engine().warn("kwin: KWin left the session bus; the bridge waits for it");
}

}  // namespace

std::expected<std::shared_ptr<KWinBridge>, KWinError> KWinBridge::start(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  auto connection = connectTo(state->options.busAddress);
  if (!connection) return std::unexpected(connection.error());
  state->connection = *connection;
  if (!nameHasOwner(state->connection, kwinService)) {
    return std::unexpected(KWinError::of("org.kde.KWin is not on the session bus"));
  }
  std::filesystem::path folder = state->options.scriptFolder;
  if (folder.empty()) {
    auto base = base_folders::runtimeOrCacheHome();
    if (!base) return std::unexpected(KWinError::of("no runtime folder for the script"));
    folder = *base / "orvane";
  }
  // A file of each bridge's own: one that goes late takes only its own file along.
  static std::atomic<unsigned> bridges{0};
  // For a script name "x", process 4321 writes x-4321-1.js for its first bridge and x-4321-2.js
  // for its second.
  state->scriptPath = folder / (state->options.scriptName + "-" + std::to_string(::getpid()) + "-" +
                                std::to_string(++bridges) + ".js");
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);

  // The object and the name watch are served on the bridge's thread: GDBus
  // calls back in the context that was the thread's default when they were made.
  std::promise<std::string> ready;
  auto registered = ready.get_future();
  // Two separate boxes, since the object's registration and the name watch each free their own.
  auto* self = new std::weak_ptr<State>(state);
  auto* watched = new std::weak_ptr<State>(state);
  // A raw pointer is enough here: the thread is joined before State can go away.
  state->thread = std::jthread([raw = state.get(), self, watched, &ready](std::stop_token) {
    g_main_context_push_thread_default(raw->context);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    raw->registration = node ? g_dbus_connection_register_object(
                                   raw->connection, bridgePath, node->interfaces[0], &vtable, self,
                                   [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }, &error)
                             : 0;
    if (node) g_dbus_node_info_unref(node);
    if (raw->registration == 0) {
      delete self;
      ready.set_value(messageOf(Error(error)));
      delete watched;
      g_main_context_pop_thread_default(raw->context);
      return;
    }
    raw->watch = g_bus_watch_name_on_connection(raw->connection, kwinService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                onKWinAppeared, onKWinVanished, watched,
                                                [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    // start() resumes once this is set, and `ready` is a local of start(), so the thread must not
    // touch it afterwards.
    ready.set_value({});
    g_main_loop_run(raw->loop);
    g_bus_unwatch_name(raw->watch);
    g_dbus_connection_unregister_object(raw->connection, raw->registration);
    // What the unwatch and unregister left to run (their closures' frees).
    while (g_main_context_iteration(raw->context, FALSE)) {
    }
    g_main_context_pop_thread_default(raw->context);
  });
  // From here on an early return destroys the bridge, whose destructor unloads the script, ends
  // the thread and removes the file.
  std::shared_ptr<KWinBridge> bridge(new KWinBridge(state));
  if (const std::string failed = registered.get(); !failed.empty()) {
    // The thread has left its function by itself. Joined here, it makes the destructor skip the
    // unload and the quit.
    state->thread.join();
    return std::unexpected(KWinError::of("cannot export the bridge object: " + failed));
  }
  if (auto loaded = state->load(); !loaded) return std::unexpected(loaded.error());
  // The condition accepts whatever layout there is; waitFor() itself demands at least one report.
  if (!bridge->waitFor([](const KWinLayout&) { return true; }, state->options.firstReport)) {
    return std::unexpected(KWinError::of("the bridge script loaded but never reported"));
  }
  return bridge;
}

// Joins the bridge's thread and so must not run on it: a cursor listener must not drop the last
// reference to the bridge.
KWinBridge::~KWinBridge() {
  if (!state_) return;
  if (state_->thread.joinable()) {
    bool gone = false;
    {
      std::lock_guard hold(state_->lock);
      gone = state_->kwinGone;
      state_->answer(state_->mailbox.drain());
      state_->cursorListeners.clear();
    }
    // Without the lock, since the call can block for 3 s while the thread still serves the script.
    // Skipped when KWin is gone, as nobody would reply.
    if (!gone && state_->registration != 0) state_->unload();
    // Quit from inside the loop: a quit before it runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop, nullptr);
    g_source_attach(quit, state_->context);
    g_source_unref(quit);
    state_->thread.join();
  }
  std::error_code error;
  std::filesystem::remove(state_->scriptPath, error);
  // Closed after the join, because the thread's teardown still uses the connection.
  if (state_->connection) g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
}

// One bridge for the process. The lock is held through start(), so simultaneous first callers wait
// for one attempt instead of loading two scripts. After a failure at 0 s, a call at 3 s gets null
// at once and a call at 5 s tries again.
std::shared_ptr<KWinBridge> KWinBridge::shared() {
  static std::mutex lock;
  static std::shared_ptr<KWinBridge> bridge;
  static std::chrono::steady_clock::time_point lastTry;
  static bool tried = false;
  std::lock_guard hold(lock);
  if (bridge) return bridge;
  const auto now = std::chrono::steady_clock::now();
  if (tried && now - lastTry < 5s) return nullptr;
  tried = true;
  lastTry = now;
  auto started = start({});
  if (!started) {
    Log::engine().error("kwin: no bridge into KWin: {}", started.error().message);
    return nullptr;
  }
  bridge = *started;
  Log::engine().info("kwin: the bridge script runs ({})", bridge->scriptPath().string());
  return bridge;
}

KWinLayout KWinBridge::layout() const {
  std::lock_guard hold(state_->lock);
  return state_->layout;
}

ScreenSnapshot KWinBridge::screens() const {
  std::lock_guard hold(state_->lock);
  return state_->layout.screenSnapshot();
}

// Also false between a load and the script's first report.
bool KWinBridge::scriptRunning() const {
  std::lock_guard hold(state_->lock);
  return !state_->kwinGone && state_->reports > 0;
}

// No lock: the path and the name are fixed before the bridge's thread starts.
std::filesystem::path KWinBridge::scriptPath() const { return state_->scriptPath; }
const std::string& KWinBridge::scriptName() const { return state_->options.scriptName; }

// Takes the lock, so callers must not hold it. With KWin gone the command is dropped, not saved
// for the next script.
void KWinBridge::post(nlohmann::json command) {
  std::lock_guard hold(state_->lock);
  if (state_->kwinGone) return;
  state_->answer(state_->mailbox.post(std::move(command)));
}

// Tests the condition at once and again after reports. It runs under the lock, so it must not call
// back into the bridge, and waiting on the bridge's own thread would keep out the very reports it
// waits for.
bool KWinBridge::waitFor(const std::function<bool(const KWinLayout&)>& condition,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock hold(state_->lock);
  return state_->reported.wait_for(hold, timeout,
                                   [&] { return state_->reports > 0 && condition(state_->layout); });
}

bool KWinBridge::refresh(std::chrono::milliseconds timeout) {
  std::uint64_t before = 0;
  {
    std::lock_guard hold(state_->lock);
    // Read before the ask goes out, so a quick answer is not missed: with 7 reports counted, the
    // eighth ends the wait. When KWin is gone nothing is sent, and the wait can run to its
    // timeout.
    before = state_->reports;
  }
  post({{"op", "refresh"}});
  std::unique_lock hold(state_->lock);
  // The answer is a report with "reset"; any report after the ask will do
  // for a caller that only wants the layout fresh.
  return state_->reported.wait_for(hold, timeout, [&] { return state_->reports > before; });
}

std::uint64_t KWinBridge::addCursorListener(CursorListener listener) {
  std::uint64_t id = 0;
  bool first = false;
  {
    std::lock_guard hold(state_->lock);
    id = state_->nextListener++;
    first = state_->cursorListeners.empty();
    state_->cursorListeners.emplace(id, std::move(listener));
  }
  // Posted after the block because post() takes the same lock. Later listeners share the pointer
  // reports already on.
  if (first) post(kwinCursorCommand(true));
  return id;
}

void KWinBridge::removeCursorListener(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard hold(state_->lock);
    // An unknown id erases nothing and so posts nothing. With listeners 1 and 2, removing 1 leaves
    // pointer reports on and removing 2 turns them off.
    last = state_->cursorListeners.erase(id) > 0 && state_->cursorListeners.empty();
  }
  if (last) post(kwinCursorCommand(false));
}

}  // namespace orvane
