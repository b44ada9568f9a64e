/*
 * Talks to the GNOME Shell extension over a private D-Bus connection: methods become blocking
 * calls whose replies are unpacked into plain structs, and signals come back as handler calls.
 * connect() reaches the bus, checks who owns the extension's name, subscribes to its signals and
 * starts a thread that runs a GLib main loop; the order matters, as each step uses what the one
 * before it set up. After that, calls run on the caller's thread while signals are dispatched on
 * the client's own, and the two meet in State, where a mutex guards the handlers. Failures travel
 * as GnomeShellError values built by errorOf(), and the teardown in ~State() undoes connect() step
 * by step.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"

#include <gio/gio.h>

#include <cmath>
#include <future>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

// Applies to each method call separately, so connect(), which looks up two name owners in turn,
// can spend up to twice this long on them.
constexpr int kCallTimeoutMs = 1000;
constexpr const char* kAccessDenied = "app.orvane.Shell.Error.AccessDenied";

// unique_ptr skips its deleter for a null pointer, so g_variant_unref() is not reached with null
// and a failed lookup can be held in a VariantPtr and simply tested.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of `raw` and frees it on return, so callers must not touch the error afterwards.
// A null error is accepted and becomes "no reply".
GnomeShellError errorOf(GError* raw) {
  ErrorPtr error(raw);
  if (!error) return GnomeShellError::failed("no reply");
  // Must come before the strip below: for an error name GLib has no code for, such as
  // kAccessDenied, the name is kept inside the message text.
  // "GDBus.Error:app.orvane.Shell.Error.AccessDenied: no" gives that name here, and stripping then
  // leaves "no" as the message.
  gchar* remote = g_dbus_error_get_remote_error(error.get());
  const std::string name = remote ? remote : "";
  g_free(remote);
  g_dbus_error_strip_remote_error(error.get());
  std::string message = error->message ? error->message : "unknown error";
  if (name == kAccessDenied) return GnomeShellError::accessDenied(std::move(message));
  // Both codes mean the addressed name has no owner on the bus, which is how a call looks once the
  // Shell it was bound to has gone.
  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return GnomeShellError::notRunning("Orvane's GNOME Shell extension is not running (" + message + ")");
  }
  return GnomeShellError::failed(std::move(message));
}

Rect rectOf(gint32 x, gint32 y, gint32 width, gint32 height) { return Rect(x, y, width, height); }

// One (tssuiiiiiu) tuple.
GnomeShellWindow windowOf(GVariant* tuple) {
  // The variables must match the format string in type and order, as g_variant_get() writes
  // through untyped pointers. "&s" lends a pointer into the tuple instead of allocating, so the
  // titles are copied into the result while the tuple is still alive.
  guint64 id = 0;
  const gchar* title = nullptr;
  const gchar* wmClass = nullptr;
  guint32 pid = 0, flags = 0;
  gint32 x = 0, y = 0, width = 0, height = 0, workspace = -1;
  g_variant_get(tuple, "(t&s&suiiiiiu)", &id, &title, &wmClass, &pid, &x, &y, &width, &height, &workspace, &flags);
  return {id, title ? title : "", wmClass ? wmClass : "", pid, rectOf(x, y, width, height), workspace, flags};
}

std::vector<GnomeShellWindow> windowsOf(GVariant* list) {
  std::vector<GnomeShellWindow> windows;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  // Each child comes with a reference of its own, which the unref below gives back; windowOf() has
  // copied the strings by then.
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    windows.push_back(windowOf(child));
    g_variant_unref(child);
  }
  return windows;
}

// The unique name that owns `name` on the bus, or nothing when none does.
std::optional<std::string> ownerOf(GDBusConnection* connection, const char* name) {
  // The error is not asked for, so every failure, a timeout as much as a name without owner, reads
  // as "nobody owns it".
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                nullptr);
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string found = owner ? owner : "";
  g_variant_unref(reply);
  return found;
}

// The extension's name must belong to GNOME Shell itself: window titles and
// pointer positions go to it, and its answers move windows.
std::expected<std::string, GnomeShellError> shellOwner(GDBusConnection* connection) {
  const auto extension = ownerOf(connection, kGnomeShellBusName);
  if (!extension) return std::unexpected(GnomeShellError::notRunning("Orvane's GNOME Shell extension does not answer"));
  const auto shell = ownerOf(connection, "org.gnome.Shell");
  // Compares two optionals, and `extension` is known to hold a value here, so a missing
  // org.gnome.Shell counts as different too. With the extension's name at ":1.42" and the Shell at
  // ":1.17", or with no Shell at all, connecting is refused; value_or() words the second case.
  if (shell != extension) {
    return std::unexpected(GnomeShellError::failed(std::string(kGnomeShellBusName) + " is owned by " + *extension +
                                                   ", which is not GNOME Shell (" + shell.value_or("not running") +
                                                   "); Orvane does not talk to it"));
  }
  // The unique name is returned, not the well-known one, so the client stays bound to the process
  // found at this moment. After a Shell restart a new connect() is needed.
  return *extension;
}

}  // namespace

// What connect() builds up and the destructor takes down. The destructor copes with a half-built
// State, because connect() may return early at several points and leave the later fields null or
// zero.
struct GnomeShellClient::State {
  GDBusConnection* connection = nullptr;
  // The Shell's unique name on the bus: calls go to it and signals are taken
  // from it alone, so a program that claims the extension's name cannot
  // stand in for the Shell.
  std::string shell;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  guint subscription = 0;
  // Guards `handlers` alone. The other fields are set in connect() and then just read until the
  // destructor, so calls from several threads do not wait for each other here.
  std::mutex lock;
  Handlers handlers;
  std::jthread thread;

  // Returns a copy so that the lock is free again while a handler runs: a handler may itself call
  // setHandlers() without blocking on this non-recursive mutex. In turn, a handler that has just
  // been replaced can still finish, or be called, for the signal being dispatched.
  Handlers copyHandlers() {
    std::lock_guard hold(lock);
    return handlers;
  }

  // Sends one method call and waits for the reply. A floating `arguments` is consumed by GDBus, so
  // callers pass a fresh g_variant_new() and do not unref it. GDBus turns a reply of another type
  // than `replyType` into an error, which is why callers can unpack a successful reply with a
  // fixed format and no further check.
  std::expected<VariantPtr, GnomeShellError> call(const char* method, GVariant* arguments, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, shell.c_str(), kGnomeShellObjectPath,
                                                  kGnomeShellInterface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected(errorOf(error));
    return VariantPtr(reply);
  }

  // The result has two layers: an error when the call failed, and false when the Shell answered
  // but did not do it. Testing the expected alone tells just the first; the bool inside must be
  // read as well.
  std::expected<bool, GnomeShellError> callDone(const char* method, GVariant* arguments) {
    auto reply = call(method, arguments, "(b)");
    if (!reply) return std::unexpected(reply.error());
    gboolean done = FALSE;
    g_variant_get(reply->get(), "(b)", &done);
    return done != FALSE;
  }

  std::expected<void, GnomeShellError> callVoid(const char* method, GVariant* arguments) {
    auto reply = call(method, arguments, "()");
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

  // Runs on the client's thread, one signal at a time, so a slow handler holds up those behind it.
  // Each branch checks the parameters' type before unpacking, since g_variant_get() needs a format
  // that fits; a signal with a known name but another shape matches no branch and is dropped.
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, gpointer data) {
    auto* state = static_cast<State*>(data);
    const Handlers handlers = state->copyHandlers();
    const std::string_view signal(name);
    if (signal == "ModifiersChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uii)"))) {
      guint32 modifiers = 0;
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(uii)", &modifiers, &x, &y);
      if (handlers.modifiersChanged) handlers.modifiersChanged(modifiers, Point{double(x), double(y)});
    } else if (signal == "PointerMoved" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      if (handlers.pointerMoved) handlers.pointerMoved(Point{double(x), double(y)});
    } else if (signal == "WindowAdded" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("((tssuiiiiiu))"))) {
      VariantPtr tuple(g_variant_get_child_value(parameters, 0));
      if (handlers.windowAdded) handlers.windowAdded(windowOf(tuple.get()));
    } else if (signal == "WindowRemoved" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
      guint64 id = 0;
      g_variant_get(parameters, "(t)", &id);
      if (handlers.windowRemoved) handlers.windowRemoved(id);
    } else if (signal == "WindowMoved" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tiiii)"))) {
      guint64 id = 0;
      gint32 x = 0, y = 0, width = 0, height = 0;
      g_variant_get(parameters, "(tiiii)", &id, &x, &y, &width, &height);
      if (handlers.windowMoved) handlers.windowMoved(id, rectOf(x, y, width, height));
    } else if (signal == "WindowRetitled" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
      guint64 id = 0;
      const gchar* title = nullptr;
      g_variant_get(parameters, "(t&s)", &id, &title);
      if (handlers.windowRetitled) handlers.windowRetitled(id, title ? title : "");
    } else if (signal == "WindowFocused" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
      guint64 id = 0;
      g_variant_get(parameters, "(t)", &id);
      // The same "(t)" shape as WindowRemoved, so the signal's name alone tells the two apart.
      if (handlers.windowFocused) handlers.windowFocused(id);
    } else if (signal == "MonitorsChanged") {
      if (handlers.monitorsChanged) handlers.monitorsChanged();
    }
  }

  // The order is the rule here: unsubscribe so no new signal is dispatched to this State, stop and
  // join the thread so a running handler has returned, then close the connection and release the
  // loop and context the thread was using. It must run on another thread than the client's own,
  // because a thread cannot join itself.
  ~State() {
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (loop && thread.joinable()) {
      // Quit from inside the loop: a quit before it runs would be lost, and
      // a client dropped right after it connected would wait here for ever.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    if (connection) {
      // The connection was opened for this client and is not GLib's shared session connection, so
      // closing it disturbs nobody else in the process. The close also makes the bus tell its
      // peers that this unique name is gone.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }
};

std::expected<std::unique_ptr<GnomeShellClient>, GnomeShellError> GnomeShellClient::connect(const std::string& busAddress) {
  std::string address = busAddress;
  if (address.empty()) {
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // errorOf() is used for its message (and to free the error); the kind is set to noBus, as no
    // Shell has been asked yet.
    if (!found) return std::unexpected(GnomeShellError::noBus("no session bus: " + errorOf(error).message));
    address = found;
    g_free(found);
  }
  // From here on each early return drops this pointer, and ~State() releases whatever had been set
  // up so far.
  auto state = std::make_shared<State>();
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus introduce itself to the bus daemon and obtain a unique
  // name, without which the bus would not route calls for it.
  state->connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!state->connection) {
    return std::unexpected(GnomeShellError::noBus("cannot reach the session bus: " + errorOf(error).message));
  }
  // Losing the bus then shows up as failing calls instead of ending the process.
  g_dbus_connection_set_exit_on_close(state->connection, FALSE);
  // Has to precede the subscription, which filters by the unique name found here.
  auto shell = shellOwner(state->connection);
  if (!shell) return std::unexpected(shell.error());
  state->shell = std::move(*shell);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  // Signals are dispatched in the thread-default context at subscription:
  // the client's own, which its thread runs. The extension sends them to
  // this connection alone, from the Shell's unique name.
  g_main_context_push_thread_default(state->context);
  // The null member subscribes to all signals of the interface, and onSignal() sorts them by name.
  // The raw state pointer stays valid because moving the shared_ptr into the client does not move
  // the State itself, and ~State() unsubscribes first.
  state->subscription = g_dbus_connection_signal_subscribe(
      state->connection, state->shell.c_str(), kGnomeShellInterface, nullptr, kGnomeShellObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &State::onSignal, state.get(), nullptr);
  g_main_context_pop_thread_default(state->context);
  GMainLoop* loop = state->loop;
  GMainContext* context = state->context;
  // The lambda takes the raw loop and context, not the shared State: a reference held by the
  // thread would keep State alive, and the destructor that stops the thread would not run. Signals
  // arriving before the loop starts wait in the context. The callable takes no stop token, so the
  // loop has to be ended by g_main_loop_quit().
  state->thread = std::jthread([loop, context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  // The constructor is private, which rules out make_unique here.
  return std::unique_ptr<GnomeShellClient>(new GnomeShellClient(std::move(state)));
}

GnomeShellClient::GnomeShellClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Releasing state_ runs ~State(), so this blocks until a handler that is running has returned.
GnomeShellClient::~GnomeShellClient() = default;

void GnomeShellClient::setHandlers(Handlers handlers) {
  std::lock_guard hold(state_->lock);
  state_->handlers = std::move(handlers);
}

std::expected<GnomeShellStatus, GnomeShellError> GnomeShellClient::status() {
  auto reply = state_->call("Status", nullptr, "(a{sv})");
  if (!reply) return std::unexpected(reply.error());
  GnomeShellStatus status;
  VariantPtr dict(g_variant_get_child_value(reply->get(), 0));
  const gchar* version = nullptr;
  // A key that is absent or has another type makes the lookup return false and leaves the field at
  // its default, so the reply may hold any subset of the keys.
  if (g_variant_lookup(dict.get(), "shell-version", "&s", &version) && version) status.shellVersion = version;
  g_variant_lookup(dict.get(), "interface-version", "u", &status.interfaceVersion);
  // GLib writes a gboolean, which is an int. Passing the address of a one-byte bool field would
  // overwrite what lies next to it, hence a temporary for each flag.
  gboolean overview = FALSE;
  if (g_variant_lookup(dict.get(), "overview", "b", &overview)) status.overviewShown = overview != FALSE;
  gboolean startingUp = FALSE;
  if (g_variant_lookup(dict.get(), "starting-up", "b", &startingUp)) status.startingUp = startingUp != FALSE;
  gboolean watching = FALSE;
  if (g_variant_lookup(dict.get(), "watching", "b", &watching)) status.watching = watching != FALSE;
  gboolean textInput = FALSE;
  if (g_variant_lookup(dict.get(), "text-input", "b", &textInput)) status.textInput = textInput != FALSE;
  gint32 x = 0, y = 0, width = 0, height = 0;
  if (g_variant_lookup(dict.get(), "preview", "(iiii)", &x, &y, &width, &height)) status.preview = rectOf(x, y, width, height);
  // A type string has no "&", so the lookup uses "s" where the unpacking below uses "&s". Without
  // the key the pointer is null and status.tray stays empty.
  if (VariantPtr tray{g_variant_lookup_value(dict.get(), "tray", G_VARIANT_TYPE("(s(iiii)a(siiii))"))}) {
    GnomeShellTray shown;
    const gchar* title = nullptr;
    GVariantIter* items = nullptr;
    // The array in the format yields a newly allocated iterator, which must be freed after the
    // loop; the borrowed title and labels need no freeing, but they live just as long as `tray`.
    g_variant_get(tray.get(), "(&s(iiii)a(siiii))", &title, &x, &y, &width, &height, &items);
    shown.title = title ? title : "";
    shown.button = rectOf(x, y, width, height);
    const gchar* label = nullptr;
    while (g_variant_iter_next(items, "(&siiii)", &label, &x, &y, &width, &height)) {
      shown.menu.push_back({label ? label : "", rectOf(x, y, width, height)});
    }
    g_variant_iter_free(items);
    status.tray = std::move(shown);
  }
  return status;
}

std::expected<std::vector<GnomeShellWindow>, GnomeShellError> GnomeShellClient::windows() {
  auto reply = state_->call("Windows", nullptr, "(a(tssuiiiiiu))");
  if (!reply) return std::unexpected(reply.error());
  // A reply is always a tuple, even for a single value, so the array has to be taken out of it as
  // child 0.
  VariantPtr list(g_variant_get_child_value(reply->get(), 0));
  return windowsOf(list.get());
}

std::expected<std::optional<GnomeShellWindow>, GnomeShellError> GnomeShellClient::window(std::uint64_t id) {
  auto reply = state_->call("Window", g_variant_new("(t)", guint64(id)), "(a(tssuiiiiiu))");
  if (!reply) return std::unexpected(reply.error());
  VariantPtr list(g_variant_get_child_value(reply->get(), 0));
  auto windows = windowsOf(list.get());
  // The reply is a list of no or one window, so an empty list is a successful answer saying the
  // window is gone, not an error.
  if (windows.empty()) return std::optional<GnomeShellWindow>();
  return std::optional<GnomeShellWindow>(windows.front());
}

std::expected<bool, GnomeShellError> GnomeShellClient::moveResize(std::uint64_t id, const Rect& frame) {
  // The casts matter: g_variant_new() is variadic and reads each argument with the width its
  // format letter names. lround() rounds halves away from zero, so 10.5 becomes 11 and -10.5
  // becomes -11. Origin and size are rounded separately: x 10.4 with width 100.4 is sent as 10 and
  // 100, a right edge of 110, though the exact edge is 110.8.
  return state_->callDone("MoveResize", g_variant_new("(tiiii)", guint64(id), gint32(std::lround(frame.origin.x)),
                                                      gint32(std::lround(frame.origin.y)),
                                                      gint32(std::lround(frame.size.width)),
                                                      gint32(std::lround(frame.size.height))));
}

std::expected<bool, GnomeShellError> GnomeShellClient::move(std::uint64_t id, Point origin) {
  return state_->callDone("Move", g_variant_new("(tii)", guint64(id), gint32(std::lround(origin.x)),
                                                gint32(std::lround(origin.y))));
}

std::expected<bool, GnomeShellError> GnomeShellClient::activate(std::uint64_t id) {
  return state_->callDone("Activate", g_variant_new("(t)", guint64(id)));
}

std::expected<bool, GnomeShellError> GnomeShellClient::maximize(std::uint64_t id) {
  return state_->callDone("Maximize", g_variant_new("(t)", guint64(id)));
}

std::expected<bool, GnomeShellError> GnomeShellClient::unmaximize(std::uint64_t id) {
  return state_->callDone("Unmaximize", g_variant_new("(t)", guint64(id)));
}

std::expected<bool, GnomeShellError> GnomeShellClient::minimize(std::uint64_t id) {
  return state_->callDone("Minimize", g_variant_new("(t)", guint64(id)));
}

std::expected<std::vector<GnomeShellMonitor>, GnomeShellError> GnomeShellClient::monitors() {
  auto reply = state_->call("Monitors", nullptr, "(a(iiiiiiiib))");
  if (!reply) return std::unexpected(reply.error());
  std::vector<GnomeShellMonitor> monitors;
  VariantPtr list(g_variant_get_child_value(reply->get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  gint32 wx = 0, wy = 0, ww = 0, wh = 0, mx = 0, my = 0, mw = 0, mh = 0;
  gboolean primary = FALSE;
  // Eight integers for two rectangles, then the flag. With no strings or containers in the format,
  // nothing has to be freed between rounds, and the monitors keep the order in which they were
  // sent.
  while (g_variant_iter_next(&iter, "(iiiiiiiib)", &wx, &wy, &ww, &wh, &mx, &my, &mw, &mh, &primary)) {
    monitors.push_back({rectOf(wx, wy, ww, wh), rectOf(mx, my, mw, mh), primary != FALSE});
  }
  return monitors;
}

std::expected<GnomeShellPointer, GnomeShellError> GnomeShellClient::pointer() {
  auto reply = state_->call("Pointer", nullptr, "(iiu)");
  if (!reply) return std::unexpected(reply.error());
  gint32 x = 0, y = 0;
  guint32 modifiers = 0;
  // Position first, then modifiers; the ModifiersChanged signal carries them the other way round,
  // "(uii)".
  g_variant_get(reply->get(), "(iiu)", &x, &y, &modifiers);
  return GnomeShellPointer{Point{double(x), double(y)}, modifiers};
}

std::expected<void, GnomeShellError> GnomeShellClient::watch(bool modifiers, bool windows,
                                                             const std::vector<std::uint32_t>& chordMasks) {
  GVariantBuilder chords;
  // The explicit type lets an empty `chordMasks` produce a valid empty array, where there is no
  // element to infer it from.
  g_variant_builder_init(&chords, G_VARIANT_TYPE("au"));
  for (std::uint32_t mask : chordMasks) g_variant_builder_add(&chords, "u", guint32(mask));
  // g_variant_new() consumes the builder, so it needs no clearing and must not be used again.
  // watch(true, false, {4, 8}) sends (true, false, [4, 8]).
  return state_->callVoid("Watch", g_variant_new("(bbau)", gboolean(modifiers), gboolean(windows), &chords));
}

std::expected<void, GnomeShellError> GnomeShellClient::showTray(bool shown) {
  return state_->callVoid("ShowTray", g_variant_new("(b)", gboolean(shown)));
}

// Returns nothing because the outcome is not known: a failed call goes unnoticed. An empty `frame`
// selects HidePreview, which is sent without arguments.
void GnomeShellClient::showPreview(std::optional<Rect> frame) {
  GVariant* arguments = nullptr;
  const char* method = "HidePreview";
  if (frame) {
    method = "ShowPreview";
    arguments = g_variant_new("(iiii)", gint32(std::lround(frame->origin.x)), gint32(std::lround(frame->origin.y)),
                              gint32(std::lround(frame->size.width)), gint32(std::lround(frame->size.height)));
  }
  // Without a callback the call goes out marked as wanting no reply.
  g_dbus_connection_call(state_->connection, state_->shell.c_str(), kGnomeShellObjectPath, kGnomeShellInterface, method,
                         arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

std::expected<void, GnomeShellError> GnomeShellClient::pointerMoveTo(Point at) {
  // Sent as doubles and not rounded, unlike the window frames, so fractions of a pixel reach the
  // extension.
  return state_->callVoid("PointerMoveTo", g_variant_new("(dd)", at.x, at.y));
}

std::expected<void, GnomeShellError> GnomeShellClient::pointerButton(std::uint32_t button, bool pressed) {
  return state_->callVoid("PointerButton", g_variant_new("(ub)", guint32(button), gboolean(pressed)));
}

std::expected<void, GnomeShellError> GnomeShellClient::key(std::uint32_t keyval, bool pressed) {
  return state_->callVoid("Key", g_variant_new("(ub)", guint32(keyval), gboolean(pressed)));
}

std::expected<void, GnomeShellError> GnomeShellClient::typeText(const std::string& text) {
  // A "s" variant must be valid UTF-8, so this is checked before one is built. Given the length,
  // the check also rejects a zero byte inside the text, so c_str() below covers the whole string:
  // "a", zero, "b" with size 3 is refused and not cut to "a". Empty text passes.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    return std::unexpected(GnomeShellError::failed("the text to type is not UTF-8"));
  }
  return state_->callVoid("TypeText", g_variant_new("(s)", text.c_str()));
}

std::expected<std::optional<std::string>, GnomeShellError> GnomeShellClient::clipboardText() {
  auto reply = state_->call("ClipboardText", nullptr, "(bs)");
  if (!reply) return std::unexpected(reply.error());
  gboolean has = FALSE;
  const gchar* text = nullptr;
  g_variant_get(reply->get(), "(b&s)", &has, &text);
  // The flag keeps "no text" apart from "empty text": (false, "") gives nothing, (true, "") gives
  // an empty string.
  if (!has) return std::optional<std::string>();
  return std::optional<std::string>(text ? text : "");
}

std::expected<void, GnomeShellError> GnomeShellClient::setClipboardText(const std::string& text) {
  // The same condition as in typeText(): valid UTF-8 without zero bytes, checked before the call
  // so the clipboard is left as it was on failure.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    return std::unexpected(GnomeShellError::failed("the clipboard text is not UTF-8"));
  }
  return state_->callVoid("SetClipboardText", g_variant_new("(s)", text.c_str()));
}

void GnomeShellClient::sync() {
  // The Shell sends its signals before the reply to a later call, so after
  // the round trip they are queued for the client's thread, ahead of the idle.
  (void)status();
  // The promise lives on this stack and the callback gets its address, so the wait at the end has
  // no timeout: returning earlier would leave the client's thread with a dangling pointer.
  std::promise<void> handled;
  auto done = handled.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        static_cast<std::promise<void>*>(data)->set_value();
        return G_SOURCE_REMOVE;
      },
      &handled);
  done.wait();
}

}  // namespace orvane
