/*
 * Turns watched hot keys into KGlobalAccel actions over D-Bus, and the service's signals back into
 * key events. One thread owns the bus connection and the table of registered actions; callers
 * change the wanted list under a lock and have that thread bring the actions in line. A signal is
 * matched to its hot key by action name and handed on from the same thread. start blocks until
 * that thread has made a first registration pass or failed to connect; stop joins it and keeps the
 * wanted list for a later start.
 */
#include "OrvanePlatform/KWin/KWinGlobalShortcuts.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Input/X11KeyCodes.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("input.hotkeys");
  return *logger;
}

constexpr const char* accelService = "org.kde.kglobalaccel";
constexpr const char* accelPath = "/kglobalaccel";
constexpr const char* accelInterface = "org.kde.KGlobalAccel";
constexpr const char* componentInterface = "org.kde.kglobalaccel.Component";
// setShortcut's flags: the key is present now (SetPresent), and is the one
// given, not one KGlobalAccel kept from an earlier run (NoAutoloading).
constexpr guint32 setPresentNoAutoloading = 0x2 | 0x4;

// Qt's modifier bits.
constexpr int qtShift = 0x02000000, qtControl = 0x04000000, qtAlt = 0x08000000, qtMeta = 0x10000000;

// The US layout's symbol of an X keycode.
std::optional<xkb_keysym_t> usKeysym(std::uint8_t keycode) {
  struct Keymap {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    Keymap() {
      const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
      if (context) keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Keymap() {
      if (keymap) xkb_keymap_unref(keymap);
      if (context) xkb_context_unref(context);
    }
  };
  static const Keymap us;
  if (!us.keymap) return std::nullopt;
  const xkb_keysym_t* syms = nullptr;
  // Layout 0, level 0 is the key without modifiers: the G key gives g, not G. A count below 1
  // means there is no symbol to read.
  if (xkb_keymap_key_get_syms_by_level(us.keymap, keycode, 0, 0, &syms) < 1) return std::nullopt;
  return syms[0];
}

// Printable ASCII maps to itself with letters raised to capitals, F keys go by offset, and a few
// named keys by table. F5 is 4 past F1, so it gives 0x01000030 + 4 = 0x01000034.
std::optional<int> qtKeyOf(xkb_keysym_t keysym) {
  // Printable Latin-1: Qt names letters by their capital.
  if (keysym >= 0x20 && keysym <= 0x7e) {
    return keysym >= 'a' && keysym <= 'z' ? static_cast<int>(keysym - 'a' + 'A') : static_cast<int>(keysym);
  }
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) return 0x01000030 + static_cast<int>(keysym - XKB_KEY_F1);
  static const std::map<xkb_keysym_t, int> special = {
      {XKB_KEY_Escape, 0x01000000}, {XKB_KEY_Tab, 0x01000001},    {XKB_KEY_BackSpace, 0x01000003},
      {XKB_KEY_Return, 0x01000004}, {XKB_KEY_KP_Enter, 0x01000005}, {XKB_KEY_Insert, 0x01000006},
      {XKB_KEY_Delete, 0x01000007}, {XKB_KEY_Pause, 0x01000008},  {XKB_KEY_Print, 0x01000009},
      {XKB_KEY_Home, 0x01000010},   {XKB_KEY_End, 0x01000011},    {XKB_KEY_Left, 0x01000012},
      {XKB_KEY_Up, 0x01000013},     {XKB_KEY_Right, 0x01000014},  {XKB_KEY_Down, 0x01000015},
      {XKB_KEY_Prior, 0x01000016},  {XKB_KEY_Next, 0x01000017},
  };
  const auto found = special.find(keysym);
  return found == special.end() ? std::nullopt : std::optional<int>(found->second);
}

}  // namespace

// Goes from hot key to X keycode to US symbol to Qt key and gives up at the first step without an
// answer. Control with G: g (0x67) becomes 0x47, and the Control bit makes it 0x04000047. The
// modifier bits lie above the key values used here, so OR leaves the key intact.
std::optional<int> kglobalaccelKeyOf(const HotKey& hotKey) {
  if (!hotKey.key || hotKey.modifiers.contains(Modifier::command)) return std::nullopt;
  const auto code = x11KeyCode(*hotKey.key);
  if (!code) return std::nullopt;
  const auto keysym = usKeysym(*code);
  if (!keysym) return std::nullopt;
  auto key = qtKeyOf(*keysym);
  if (!key) return std::nullopt;
  if (hotKey.modifiers.contains(Modifier::shift)) *key |= qtShift;
  if (hotKey.modifiers.contains(Modifier::control)) *key |= qtControl;
  if (hotKey.modifiers.contains(Modifier::option)) *key |= qtAlt;
  if (hotKey.modifiers.contains(Modifier::fn)) *key |= qtMeta;
  return key;
}

// The connection, subscription and action table belong to the tap's thread while it runs; start
// and stop create and free the context and loop from the caller's side.
struct KWinGlobalShortcutTapSource::Shared {
  std::string busAddress;
  std::string component;
  std::mutex lock;
  Handler handler;                           // under lock
  std::vector<HotKey> hotKeys;               // under lock
  std::map<std::string, HotKey> registered;  // action name → hot key, the tap's thread
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  std::thread thread;

  // Names follow the place in the watched list, and skipped entries leave gaps: with a
  // modifier-only hot key in the middle of three, the actions are hotkey-0 and hotkey-2.
  std::string actionName(std::size_t index) const { return "hotkey-" + std::to_string(index); }

  // KGlobalAccel's order is component, action, then the readable name of each. The result is a
  // floating variant that the enclosing g_variant_new takes over, so build a fresh one for each
  // call.
  GVariant* actionId(const std::string& action) const {
    const gchar* parts[] = {component.c_str(), action.c_str(), "Orvane", action.c_str()};
    return g_variant_new_strv(parts, 4);
  }

  // Blocks the tap's thread for up to 3000 ms, and takes over a floating `arguments`. True means
  // an answer without a D-Bus error; what the reply holds is dropped.
  bool callAccel(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, accelService, accelPath, accelInterface, method,
                                                  arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (!reply) {
      log().error("KWin hot keys: KGlobalAccel's {} failed: {}", method, error ? error->message : "no answer");
      if (error) g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  // On the tap's thread: the actions made to match the watched hot keys.
  void sync() {
    // Work on a copy: the D-Bus calls below can take seconds, and holding the lock would stall
    // callers for as long.
    std::vector<HotKey> wanted;
    {
      std::lock_guard hold(lock);
      wanted = hotKeys;
    }
    // The old actions go before new ones come, because hotkey-0 may stand for a different key in
    // the new list.
    for (const auto& [action, hotKey] : registered) {
      GVariant* reply = g_dbus_connection_call_sync(connection, accelService, accelPath, accelInterface, "unregister",
                                                    g_variant_new("(ss)", component.c_str(), action.c_str()), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    registered.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const auto key = kglobalaccelKeyOf(wanted[i]);
      if (!key) {
        if (wanted[i].key || wanted[i].modifiers != Modifier()) {
          log().warn("KWin hot keys: a hot key KGlobalAccel cannot take (modifiers alone, Hyper, or a key Qt has no "
                     "name for) is not heard");
        }
        continue;
      }
      const std::string action = actionName(i);
      // The action is registered before it is given a shortcut. If either call fails, this hot key
      // is left out and the loop goes on with the next.
      if (!callAccel("doRegister", g_variant_new("(@as)", actionId(action)))) continue;
      const gint32 keys[] = {*key};
      if (!callAccel("setShortcut",
                     g_variant_new("(@as@aiu)", actionId(action),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys, 1, sizeof(gint32)),
                                   setPresentNoAutoloading))) {
        continue;
      }
      registered[action] = wanted[i];
    }
  }

  void onSignal(const std::string& name, GVariant* parameters) {
    const gchar* componentName = nullptr;
    const gchar* action = nullptr;
    gint64 timestamp = 0;
    // g_variant_get needs the matching type, so a signal of another shape is dropped first. The &s
    // strings point into `parameters` and must not be freed.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
    g_variant_get(parameters, "(&s&sx)", &componentName, &action, &timestamp);
    const auto found = registered.find(action);
    if (componentName != component || found == registered.end() || !found->second.key) return;
    Handler h;
    {
      // Copied so that the lock is not held while the handler runs.
      std::lock_guard hold(lock);
      h = handler;
    }
    if (!h) return;
    const HotKey& hotKey = found->second;
    if (name == "globalShortcutPressed") {
      h(InputEvent::modifiersChanged(hotKey.modifiers, Point{}));
      h(InputEvent::keyDown(*hotKey.key, hotKey.modifiers));
    } else if (name == "globalShortcutReleased") {
      h(InputEvent::keyUp(*hotKey.key, hotKey.modifiers));
      h(InputEvent::modifiersChanged(Modifier(), Point{}));
    }
  }

  // Runs `work` on the tap's thread and waits for it.
  void onThread(std::function<void()> work) {
    if (!context) return;
    // The job points at this promise on the caller's stack, which holds because the wait below
    // lasts until set_value. The tap's thread must be serving the context, or the wait would not
    // end.
    std::promise<void> done;
    struct Job {
      std::function<void()> work;
      std::promise<void>* done;
    };
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          job->work();
          job->done->set_value();
          return G_SOURCE_REMOVE;
        },
        new Job{std::move(work), &done}, [](gpointer data) { delete static_cast<Job*>(data); });
    done.get_future().wait();
  }
};

KWinGlobalShortcutTapSource::KWinGlobalShortcutTapSource(std::string busAddress, std::string component)
    : shared_(std::make_shared<Shared>()) {
  shared_->busAddress = std::move(busAddress);
  shared_->component = std::move(component);
}

KWinGlobalShortcutTapSource::~KWinGlobalShortcutTapSource() { stop(); }

bool KWinGlobalShortcutTapSource::start(Handler handler) {
  // An earlier run has to end first: assigning over a joinable std::thread would terminate the
  // program.
  stop();
  Shared& s = *shared_;
  std::string bus = s.busAddress;
  GError* error = nullptr;
  if (bus.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!found) {
      log().error("KWin hot keys: no session bus: {}", error ? error->message : "");
      if (error) g_error_free(error);
      return false;
    }
    bus = found;
    g_free(found);
  }
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  std::promise<bool> ready;
  s.thread = std::thread([&s, &ready, bus] {
    // GDBus delivers signals to the context that is thread-default at the time of subscribing, so
    // this must come before the subscribe for onSignal to run on this thread.
    g_main_context_push_thread_default(s.context);
    GError* failure = nullptr;
    s.connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    if (!s.connection) {
      log().error("KWin hot keys: cannot reach the bus {}: {}", bus, failure ? failure->message : "");
      if (failure) g_error_free(failure);
      ready.set_value(false);
      g_main_context_pop_thread_default(s.context);
      return;
    }
    g_dbus_connection_set_exit_on_close(s.connection, FALSE);
    // KGlobalAccel's object of a component: its name with every character an
    // object path cannot hold as '_'.
    std::string path = "/component/" + s.component;
    // A component my-app.x gives /component/my_app_x.
    for (char& c : path) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '/') c = '_';
    }
    s.subscription = g_dbus_connection_signal_subscribe(
        s.connection, accelService, componentInterface, nullptr, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           gpointer data) { static_cast<Shared*>(data)->onSignal(name, parameters); },
        &s, nullptr);
    // Subscribed before registering, so an early press is not missed; its signal waits in the
    // context until the loop runs.
    s.sync();
    ready.set_value(true);
    g_main_loop_run(s.loop);
    // Leaving: the actions go, then the connection.
    {
      // With an empty list, the sync below unregisters the recorded actions and adds none.
      std::lock_guard hold(s.lock);
      s.hotKeys.clear();
    }
    s.sync();
    g_dbus_connection_signal_unsubscribe(s.connection, s.subscription);
    g_dbus_connection_flush_sync(s.connection, nullptr, nullptr);
    g_object_unref(s.connection);
    s.connection = nullptr;
    g_main_context_pop_thread_default(s.context);
  });
  {
    std::lock_guard hold(s.lock);
    s.handler = std::move(handler);
  }
  // After a failed connect the thread has returned but is still joinable, so stop has to join it
  // and free the loop and context.
  if (!ready.get_future().get()) {
    stop();
    return false;
  }
  return true;
}

// Also called by start and the destructor, so it must work on a tap that never ran. The handler is
// cleared first, so that signals arriving during the shutdown find none.
void KWinGlobalShortcutTapSource::stop() {
  Shared& s = *shared_;
  std::vector<HotKey> keep;
  {
    std::lock_guard hold(s.lock);
    s.handler = nullptr;
    keep = s.hotKeys;
  }
  if (s.thread.joinable()) {
    // Quit from inside the loop: a quit before it runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        s.loop, nullptr);
    // Attached to the tap's own context, which its loop serves. After a failed connect nothing
    // runs there any more, and the source goes with the context.
    g_source_attach(quit, s.context);
    g_source_unref(quit);
    s.thread.join();
  }
  {
    std::lock_guard hold(s.lock);
    s.hotKeys = std::move(keep);  // watched again at the next start
  }
  if (s.loop) g_main_loop_unref(s.loop);
  if (s.context) g_main_context_unref(s.context);
  s.loop = nullptr;
  s.context = nullptr;
}

// An equal list returns early and spares the D-Bus round trips. With the thread up, a changed list
// has been worked through when this returns; otherwise the sync in start picks it up.
void KWinGlobalShortcutTapSource::setWatchedHotKeys(std::vector<HotKey> hotKeys) {
  Shared& s = *shared_;
  {
    std::lock_guard hold(s.lock);
    if (s.hotKeys == hotKeys) return;
    s.hotKeys = std::move(hotKeys);
  }
  if (s.thread.joinable()) s.onThread([&s] { s.sync(); });
}

}  // namespace orvane
