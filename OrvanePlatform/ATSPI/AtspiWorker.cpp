/*
 * Runs AT-SPI work on one serial queue and supplies the tree helpers and the session its jobs use.
 * A job receives the session, which starts the bus on first need, keeps X connections by display
 * name, and finds applications or the active window. The helpers turn failed calls into empty
 * results, so a walk goes on past elements that have vanished.
 */
#include "OrvanePlatform/ATSPI/AtspiWorker.h"

#include <X11/Xatom.h>

#include <pthread.h>

#include <mutex>

#include "OrvanePlatform/ATSPI/AtspiSession.h"
#include "OrvanePlatform/X11/EwmhAgentSeams.h"

namespace orvane {

// Takes ownership of the string and frees it. Null becomes an empty optional, which callers can
// tell from a string that is present but empty.
std::optional<std::string> takeAtspiString(gchar* text) {
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// A failed read gives an empty optional, which equals no role, so role tests on it simply do not
// match.
std::optional<AtspiRole> roleOf(AtspiAccessible* element) {
  AtspiErrorSink e;
  const AtspiRole role = atspi_accessible_get_role(element, &e);
  if (e.failed()) return std::nullopt;
  return role;
}

bool hasState(AtspiAccessible* element, AtspiStateType state) {
  AtspiRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
  return states && atspi_state_set_contains(states.p, state);
}

std::vector<Accessible> childrenOf(AtspiAccessible* element) {
  std::vector<Accessible> out;
  AtspiErrorSink e;
  const gint count = atspi_accessible_get_child_count(element, &e);
  if (e.failed() || count <= 0) return out;
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &e);
    // A child that cannot be fetched is left out and the rest keep their order, so the result may
    // be shorter than the reported count.
    if (e.failed() || child == nullptr) continue;
    out.emplace_back(child);
  }
  return out;
}

Accessible findFocused(AtspiAccessible* element, int depth, int maxDepth, int& budget,
                       bool (*accept)(AtspiAccessible*)) {
  // The budget is shared by reference across the whole recursion and counts visited elements, not
  // levels: a budget of 3 visits three elements in all, however they are nested.
  if (--budget < 0) return {};
  // A focused element that the filter refuses does not end the search; its children are still
  // tried. An element at the maximum depth is tested itself, but its children are not read.
  if (hasState(element, ATSPI_STATE_FOCUSED) && (!accept || accept(element))) return Accessible::retained(element);
  if (depth >= maxDepth) return {};
  AtspiErrorSink e;
  const gint count = atspi_accessible_get_child_count(element, &e);
  if (e.failed()) return {};
  for (gint i = 0; i < count && budget > 0; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(element, i, &e));
    if (e.failed() || !child) continue;
    if (auto found = findFocused(child.p, depth + 1, maxDepth, budget, accept)) return found;
  }
  return {};
}

bool AtspiSession::busAvailable() {
  if (!initialised_) {
    // Set before the attempt, so a failed start is remembered and later calls answer false without
    // trying again.
    initialised_ = true;
    // atspi_init answers 0 on success, 1 when already initialised.
    available_ = atspi_init() <= 1 && atspi_is_initialized();
    if (available_) atspi_set_timeout(AtspiWorker::callTimeoutMs, AtspiWorker::callTimeoutMs);
  }
  return available_;
}

Display* AtspiSession::display(const std::string& displayName) {
  // The reference points into the map, so a new connection replaces the broken one under the same
  // name. A failed open leaves the entry empty and the next call tries again. The session keeps
  // ownership of the returned pointer.
  auto& handle = displays_[displayName];
  if (handle && !isDisplayDead(handle.get())) return handle.get();
  handle.reset();
  auto opened = openDisplay(displayName);
  if (!opened) return nullptr;
  handle = std::move(*opened);
  return handle.get();
}

namespace {

bool hasWMState(Display* d, Window window) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asking for zero length fetches no value but still reports the type, which is None when the
  // property is absent.
  const int status =
      XGetWindowProperty(d, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != 0;
}

// The managed client around the focus window: the focus window or its
// nearest ancestor with WM_STATE, else the client below its top-level window.
Window clientOfFocus(Display* d, Window focus) {
  const Window root = DefaultRootWindow(d);
  Window window = focus;
  for (int depth = 0; depth < 64 && window != 0 && window != root; ++depth) {
    // The walk goes upwards and tests each window first, so a focused inner widget leads to its
    // client. On reaching a child of the root without WM_STATE, likely a window manager's frame,
    // the search turns downwards instead.
    if (hasWMState(d, window)) return window;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, window, &rootReturn, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return clientOfTopLevel(d, window);
    window = parent;
  }
  return 0;
}

}  // namespace

std::optional<AtspiSession::ActiveWindow> AtspiSession::activeWindow(const std::string& displayName) {
  Display* d = display(displayName);
  if (!d) return std::nullopt;
  // A window may vanish between two requests, and Xlib's default error handler would end the
  // process.
  XErrorTrap trap(d);
  const Window root = DefaultRootWindow(d);
  Window client = 0;
  const Atom activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  if (auto active = readLongProperty(d, root, activeAtom, XA_WINDOW); active && !active->empty()) {
    client = static_cast<Window>((*active)[0]);
  }
  // Zero means the property is absent or names no window, so the input focus decides. None and
  // PointerRoot are special values rather than windows and are ruled out before the tree is
  // walked.
  if (client == 0) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    client = clientOfFocus(d, focus);
    if (client == 0) return std::nullopt;
  }
  ActiveWindow out;
  out.client = client;
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  if (auto pid = readLongProperty(d, client, pidAtom, XA_CARDINAL); pid && !pid->empty() && (*pid)[0] > 0) {
    out.pid = (*pid)[0];
  }
  out.appID = appIDOfWindow(d, client);
  if (trap.failed() && !out.pid && !out.appID) return std::nullopt;  // the window went meanwhile
  return out;
}

std::vector<Accessible> AtspiSession::applications(long pid) {
  std::vector<Accessible> out;
  if (!busAvailable()) return out;
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return out;
  for (auto& app : childrenOf(desktop.p)) {
    AtspiErrorSink e;
    const guint appPid = atspi_accessible_get_process_id(app.p, &e);
    if (e.failed() || static_cast<long>(appPid) != pid) continue;
    // libatspi caches what it has read, so the cache is dropped to make the following walk see the
    // current tree.
    atspi_accessible_clear_cache(app.p);
    out.push_back(std::move(app));
  }
  return out;
}

std::shared_ptr<AtspiWorker> AtspiWorker::shared() {
  // The weak pointer does not keep the worker alive: it ends with its last holder, and a later
  // call makes a new one. The lock stops two first callers from making one each.
  static std::mutex mutex;
  static std::weak_ptr<AtspiWorker> current;
  std::lock_guard lock(mutex);
  auto worker = current.lock();
  if (!worker) {
    worker = std::make_shared<AtspiWorker>();
    current = worker;
  }
  return worker;
}

AtspiWorker::AtspiWorker() : session_(std::make_unique<AtspiSession>()), queue_(queueLabel) {
  // /proc keeps 15 characters of a thread name; the full label stays in logs.
  queue_.async([] { pthread_setname_np(pthread_self(), threadName); });
}

AtspiWorker::~AtspiWorker() {
  // The session's X connections are closed on the thread that used them.
  queue_.sync([this] { session_.reset(); });
}

void AtspiWorker::run(const std::function<void(AtspiSession&)>& job) {
  // Waiting on a serial queue from its own job would never end, so a nested call runs directly.
  if (queue_.isCurrent()) {
    job(*session_);
    return;
  }
  queue_.sync([&] { job(*session_); });
}

}  // namespace orvane
