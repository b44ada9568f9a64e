#include "OrvanePlatform/X11/X11CaptureWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> captureLog() { return Log::category("windowsearch.capture"); }

// How long the thread rests after reading what came: every step of a window
// drag sends the root an event (and a damage one), and waking once per step
// took the processor from the drag itself. Questions read what came
// meanwhile themselves, so none is answered from older news.
constexpr auto kRest = std::chrono::milliseconds(100);
// Except for a while after a window appears: its first capture tends to
// follow at once, and the events of its mapping, read then by the capture,
// were most of what that capture cost. Meanwhile the thread reads them as
// they come, resting only briefly.
constexpr auto kAfterNewWindow = std::chrono::milliseconds(100);
constexpr auto kBriefRest = std::chrono::milliseconds(1);

// Watching who owns a selection needs XFixes 1.
bool hasFixes(Display* d, int& fixesEventBase) {
  int error = 0, major = 0, minor = 0;
  return XFixesQueryExtension(d, &fixesEventBase, &error) && XFixesQueryVersion(d, &major, &minor) && major >= 1;
}

// Naming a window's pixmap needs Composite 0.2.
bool hasComposite(Display* d) {
  int event = 0, error = 0, major = 0, minor = 0;
  return XCompositeQueryExtension(d, &event, &error) && XCompositeQueryVersion(d, &major, &minor) &&
         (major > 0 || minor >= 2);
}

// The windows this process moves, and the watches that leave their frames
// out of the redirection. A watch's connection is taken only with try_lock
// while this is held, so neither waits for the other.
struct MovesUnderWay {
  std::mutex mutex;
  std::unordered_map<unsigned long, int> clients;  // client window → moves of it under way
  std::vector<X11CaptureWatch*> watches;
};

// Never destroyed: a move may end on a thread that outlives the statics.
MovesUnderWay& movesUnderWay() {
  static auto* moves = new MovesUnderWay;
  return *moves;
}

}  // namespace

X11CaptureWatch::MoveUnderWay::MoveUnderWay(unsigned long client) : client_(client) {
  MovesUnderWay& moves = movesUnderWay();
  std::lock_guard lock(moves.mutex);
  ++moves.clients[client];
  for (X11CaptureWatch* watch : moves.watches) watch->movesChanged();
}

X11CaptureWatch::MoveUnderWay::~MoveUnderWay() {
  MovesUnderWay& moves = movesUnderWay();
  std::lock_guard lock(moves.mutex);
  if (auto found = moves.clients.find(client_); found != moves.clients.end() && --found->second <= 0) {
    moves.clients.erase(found);
  }
  for (X11CaptureWatch* watch : moves.watches) watch->movesChanged();
}

void X11CaptureWatch::movesChanged() {
  movesChanged_.store(true);
  // The holder of the connection settles them when it lets go.
  if (!connectionMutex_.try_lock()) return;
  settleMoves();
  connectionMutex_.unlock();
}

void X11CaptureWatch::settleMoves() {
  movesChanged_.store(false);
  std::unordered_set<unsigned long> wanted;
  if (redirecting_.load(std::memory_order_relaxed)) {
    for (const auto& [client, count] : movesUnderWay().clients) {
      if (auto placement = knownPlacement(client)) wanted.insert(placement->topLevel);
    }
  }
  Display* d = display_.get();
  if (isDisplayDead(d)) return;
  bool sent = false;
  // A request for a window gone meanwhile fails; its error is only counted.
  for (unsigned long frame : leftOut_) {
    if (wanted.contains(frame)) continue;
    XCompositeRedirectWindow(d, frame, CompositeRedirectAutomatic);
    sent = true;
  }
  for (unsigned long frame : wanted) {
    if (leftOut_.contains(frame)) continue;
    XCompositeUnredirectWindow(d, frame, CompositeRedirectAutomatic);
    sent = true;
  }
  leftOut_ = std::move(wanted);
  if (!sent) return;
  // A pixmap named of a window let out no longer follows what it draws, and
  // no event on the window says so: the count moves on only once the server
  // has done the requests, so a capture that names a pixmap under the new
  // count finds the window let out, never one named a moment before under
  // the old redirection (other connections' requests are not ordered with
  // these). The events the wait read in are taken in at once, as the thread
  // may be asleep waiting for the socket to have some.
  XSync(d, False);
  redirectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
  readPending();
}

void X11CaptureWatch::releaseConnection() {
  connectionMutex_.unlock();
  if (!movesChanged_.load()) return;
  MovesUnderWay& moves = movesUnderWay();
  std::lock_guard lock(moves.mutex);
  movesChanged();
}

std::vector<unsigned long> X11CaptureWatch::leftOutForMoves() {
  std::lock_guard lock(connectionMutex_);
  return {leftOut_.begin(), leftOut_.end()};
}

std::unique_ptr<X11CaptureWatch> X11CaptureWatch::start(const std::string& displayName, Redirect redirect) {
  auto opened = openDisplay(displayName);
  if (!opened) return nullptr;
  auto wake = WakePipe::make();
  if (!wake) return nullptr;
  std::unique_ptr<X11CaptureWatch> watch(new X11CaptureWatch(std::move(*opened), std::move(*wake)));
  Display* d = watch->display_.get();
  const Window root = DefaultRootWindow(d);

  // Everything is watched before it is first read, so no change falls between.
  XSelectInput(d, root, SubstructureNotifyMask);
  int randrError = 0;
  if (XRRQueryExtension(d, &watch->randrEventBase_, &randrError)) {
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    watch->randrEventBase_ = -1;
  }
  const bool fixes = hasFixes(d, watch->fixesEventBase_);
  if (fixes) {
    watch->watchesCompositor_ = true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    watch->selection_ = XInternAtom(d, name.c_str(), False);
    XFixesSelectSelectionInput(d, root, watch->selection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  if (redirect == Redirect::whileNoCompositor) {
    if (!hasComposite(d)) {
      captureLog()->info("covered windows are read as shown: the display has no Composite 0.2");
    } else if (!fixes) {
      captureLog()->info("covered windows are read as shown: the display has no XFixes");
    } else {
      watch->redirects_ = true;
    }
  }
  if (fixes) watch->reconcile();
  watch->seedPlacements();
  // Drawing is counted for the windows the capturer reads from their pixmaps.
  int damageError = 0;
  int damageMajor = 0, damageMinor = 0;
  // The server takes damage requests only from a client that told it its version.
  if (watch->redirects_ && XDamageQueryExtension(d, &watch->damageEventBase_, &damageError) &&
      XDamageQueryVersion(d, &damageMajor, &damageMinor)) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) watch->watchDrawing(children[i]);
      if (children) XFree(children);
    }
  } else {
    watch->damageEventBase_ = -1;
  }
  {
    // A move under way already is left out by the thread's first read: the
    // redirection just taken asks for that.
    MovesUnderWay& moves = movesUnderWay();
    std::lock_guard lock(moves.mutex);
    moves.watches.push_back(watch.get());
  }
  XSync(d, False);
  watch->watcher_ = std::jthread([raw = watch.get()] { raw->watch(); });
  return watch;
}

X11CaptureWatch::X11CaptureWatch(DisplayHandle display, WakePipe wake)
    : display_(std::move(display)), wake_(std::move(wake)) {}

X11CaptureWatch::~X11CaptureWatch() {
  {
    MovesUnderWay& moves = movesUnderWay();
    std::lock_guard lock(moves.mutex);
    std::erase(moves.watches, this);
  }
  wake_.wake();
  if (watcher_.joinable()) watcher_.join();
  // Closing the connection lets the redirection go.
}

std::unordered_map<unsigned long, X11CaptureWatch::Placement> X11CaptureWatch::walk(
    Display* display, std::span<const unsigned long> windows) {
  xcb_connection_t* c = XGetXCBConnection(display);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
  struct Step {
    unsigned long window;
    xcb_window_t current;
    xcb_window_t parent;
  };
  std::vector<Step> pending;
  pending.reserve(windows.size());
  for (unsigned long window : windows) pending.push_back({window, static_cast<xcb_window_t>(window), XCB_NONE});
  std::unordered_map<unsigned long, Placement> placed;
  std::vector<xcb_query_tree_cookie_t> cookies;
  for (int depth = 0; depth < 16 && !pending.empty(); ++depth) {
    cookies.clear();
    for (const Step& step : pending) cookies.push_back(xcb_query_tree(c, step.current));
    std::vector<Step> next;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      xcb_generic_error_t* error = nullptr;
      xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, cookies[i], &error);
      std::free(error);
      if (!reply) continue;
      Step step = pending[i];
      const xcb_window_t parent = reply->parent;
      std::free(reply);
      if (depth == 0) step.parent = parent;
      if (parent == root || parent == XCB_NONE) {
        placed[step.window] = Placement{step.current, step.parent};
      } else {
        step.current = parent;
        next.push_back(step);
      }
    }
    pending = std::move(next);
  }
  return placed;
}

void X11CaptureWatch::seedPlacements() {
  Display* d = display_.get();
  const Window root = DefaultRootWindow(d);
  // The root's children are top-level windows themselves; the managed
  // clients are walked up to theirs.
  std::vector<unsigned long> windows;
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
    windows.assign(children, children + count);
    if (children) XFree(children);
  }
  if (auto clients = readLongProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
    for (long client : *clients) windows.push_back(static_cast<unsigned long>(client));
  }
  auto placed = walk(d, windows);
  std::lock_guard lock(placementMutex_);
  placements_ = std::move(placed);
  for (const auto& [window, placement] : placements_) {
    if (placement.topLevel == window) becameTopLevel(window);
  }
}

void X11CaptureWatch::becameTopLevel(unsigned long window) { serials_[window] = nextSerial_++; }

std::optional<std::uint64_t> X11CaptureWatch::topLevelSerial(unsigned long window) const {
  std::lock_guard lock(placementMutex_);
  auto found = serials_.find(window);
  if (found == serials_.end()) return std::nullopt;
  return found->second;
}

std::optional<X11CaptureWatch::Placement> X11CaptureWatch::placementOf(unsigned long window, Reading reading) {
  readFor(reading);
  return knownPlacement(window);
}

std::optional<X11CaptureWatch::Placement> X11CaptureWatch::knownPlacement(unsigned long window) const {
  std::lock_guard lock(placementMutex_);
  auto found = placements_.find(window);
  if (found == placements_.end()) return std::nullopt;
  return found->second;
}

void X11CaptureWatch::learned(unsigned long window, Placement placement) {
  std::lock_guard lock(placementMutex_);
  placements_[window] = placement;
}

void X11CaptureWatch::placeReparented(unsigned long window, unsigned long parent) {
  const unsigned long root = DefaultRootWindow(display_.get());
  Placement placement{window, root};
  if (parent != root) {
    // A parent known as a top-level window (a frame) needs no question; one
    // deeper inside a frame is walked up once.
    auto above = knownPlacement(parent);
    if (!above || above->parent != root) {
      const unsigned long asked[] = {parent};
      auto walked = walk(display_.get(), asked);
      above = walked.contains(parent) ? std::optional(walked[parent]) : std::nullopt;
    }
    if (!above) {
      // The new parent is gone already: the window went with it.
      std::lock_guard lock(placementMutex_);
      placements_.erase(window);
      serials_.erase(window);
      return;
    }
    placement = Placement{above->topLevel, parent};
  }
  std::lock_guard lock(placementMutex_);
  placements_[window] = placement;
  if (parent == root) {
    becameTopLevel(window);
  } else {
    serials_.erase(window);
  }
  // What lay inside the window moves with it.
  for (auto& [inside, where] : placements_) {
    if (inside != window && (where.topLevel == window || where.parent == window)) where.topLevel = placement.topLevel;
  }
}

bool X11CaptureWatch::redirecting(Reading reading) {
  readFor(reading);
  return redirecting_.load(std::memory_order_acquire);
}

std::optional<bool> X11CaptureWatch::compositorRuns(Reading reading) {
  if (!watchesCompositor_) return std::nullopt;
  readFor(reading);
  return compositorRuns_.load(std::memory_order_acquire);
}

std::uint64_t X11CaptureWatch::monitorGeneration(Reading reading) {
  readFor(reading);
  return monitorGeneration_.load(std::memory_order_acquire);
}

std::uint64_t X11CaptureWatch::redirectionGeneration(Reading reading) {
  readFor(reading);
  return redirectionGeneration_.load(std::memory_order_acquire);
}

void X11CaptureWatch::onTopLevelChanges(std::function<void()> changed) {
  std::lock_guard lock(changedMutex_);
  topLevelsChanged_ = std::move(changed);
}

std::optional<std::uint64_t> X11CaptureWatch::drawCount(unsigned long frame, Reading reading) {
  readFor(reading);
  std::lock_guard lock(drawMutex_);
  auto found = draws_.find(frame);
  if (found == draws_.end()) return std::nullopt;
  return found->second.second;
}

void X11CaptureWatch::watchDrawing(unsigned long window) {
  if (damageEventBase_ < 0) return;
  // One event when the window is first drawn into after each subtraction.
  const Damage damage = XDamageCreate(display_.get(), window, XDamageReportNonEmpty);
  std::lock_guard lock(drawMutex_);
  draws_.insert_or_assign(window, std::pair<unsigned long, std::uint64_t>{damage, 0});
}

void X11CaptureWatch::forgetDrawing(unsigned long window) {
  if (damageEventBase_ < 0) return;
  std::lock_guard lock(drawMutex_);
  // The damage object went with a destroyed window; a window let out of the
  // root keeps it until it is destroyed, which frees it.
  draws_.erase(window);
}

void X11CaptureWatch::reconcile() {
  Display* d = display_.get();
  const Window root = DefaultRootWindow(d);
  const bool managerRuns = XGetSelectionOwner(d, selection_) != None;
  compositorRuns_.store(managerRuns, std::memory_order_release);
  // Another manager may have taken over from one that left, with the same
  // answer: every owner change counts.
  redirectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
  topLevelChanged_.store(true, std::memory_order_release);
  if (!redirects_) return;
  const bool redirecting = redirecting_.load(std::memory_order_relaxed);
  if (!managerRuns && !redirecting) {
    XErrorTrap trap(d);
    XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
    if (trap.failed()) {
      captureLog()->warn("covered windows are read as shown: the windows could not be redirected");
      return;
    }
    redirecting_.store(true, std::memory_order_release);
    // Every child of the root is redirected now, the moved ones too.
    leftOut_.clear();
    movesChanged_.store(true);
    redirectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
    captureLog()->info("top-level windows redirected, so covered windows are read whole");
  } else if (managerRuns && redirecting) {
    XErrorTrap trap(d);
    XCompositeUnredirectSubwindows(d, root, CompositeRedirectAutomatic);
    trap.failed();
    redirecting_.store(false, std::memory_order_release);
    leftOut_.clear();
    redirectionGeneration_.fetch_add(1, std::memory_order_acq_rel);
    captureLog()->info("a compositing manager runs: our window redirection is let go");
  }
}

namespace {

bool somethingToRead(Display* d) {
  pollfd waiting{ConnectionNumber(d), POLLIN, 0};
  return poll(&waiting, 1, 0) != 0;
}

}  // namespace

bool X11CaptureWatch::behind() {
  // Awake, the thread reads what comes as it comes; resting, it may be
  // behind. Nothing waiting to be read, and no read under way that may hold
  // what came before, leaves the answers current too.
  if (!resting_.load(std::memory_order_acquire)) return false;
  if (!somethingToRead(display_.get()) && connectionMutex_.try_lock()) {
    connectionMutex_.unlock();
    return false;
  }
  return true;
}

void X11CaptureWatch::catchUp() {
  if (!resting_.load(std::memory_order_acquire)) return;
  connectionMutex_.lock();
  readPending();
  releaseConnection();
}

void X11CaptureWatch::readPending() {
  Display* d = display_.get();
  if (isDisplayDead(d)) return;
  std::vector<XEvent> events;
  std::unordered_map<unsigned long, std::size_t> lastDestroyed;  // window → its last DestroyNotify among them
  // What has come is taken in whole before any of it is applied: the
  // requests it calls for go out together with the next look for more, and
  // a window destroyed further on (one mapped and closed while the thread
  // rested) is not watched in vain, which would cost a request and an error.
  // XPending also takes in what arrived since, and events read in with the
  // replies of a walk or a reconcile are taken in the same pass.
  while (XPending(d) > 0) {
    events.clear();
    lastDestroyed.clear();
    do {
      XNextEvent(d, &events.emplace_back());
    } while (XEventsQueued(d, QueuedAlready) > 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].type == DestroyNotify) lastDestroyed[events[i].xdestroywindow.window] = i;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      const XEvent& event = events[i];
      const unsigned long named = event.type == CreateNotify     ? event.xcreatewindow.window
                                  : event.type == ReparentNotify ? event.xreparent.window
                                                                 : 0;
      const auto destroyed = named ? lastDestroyed.find(named) : lastDestroyed.end();
      apply(event, destroyed != lastDestroyed.end() && destroyed->second > i);
    }
  }
  if (monitorsChanged_) {
    monitorsChanged_ = false;
    monitorsChanged();
  }
  if (ownerChanged_) {
    ownerChanged_ = false;
    reconcile();
  }
}

void X11CaptureWatch::apply(const XEvent& event, bool destroyedLater) {
  Display* d = display_.get();
  switch (event.type) {
    case ConfigureNotify:
    case UnmapNotify:
      topLevelChanged_.store(true, std::memory_order_release);
      break;
    // A window put under another parent: a client taken into a frame or
    // let out of one.
    case ReparentNotify:
      topLevelChanged_.store(true, std::memory_order_release);
      placeReparented(event.xreparent.window, event.xreparent.parent);
      movesChanged_.store(true);  // a moved window may have another frame now
      if (event.xreparent.parent != DefaultRootWindow(d)) {
        forgetDrawing(event.xreparent.window);
      } else if (!destroyedLater) {
        watchDrawing(event.xreparent.window);
      }
      break;
    case CreateNotify:
      if (event.xcreatewindow.parent == DefaultRootWindow(d)) {
        newWindowAt_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        {
          std::lock_guard lock(placementMutex_);
          placements_[event.xcreatewindow.window] = Placement{event.xcreatewindow.window, DefaultRootWindow(d)};
          becameTopLevel(event.xcreatewindow.window);
        }
        if (!destroyedLater) watchDrawing(event.xcreatewindow.window);
        movesChanged_.store(true);  // a moved window the watch had not heard of yet
      }
      break;
    // Only the root's children are heard of: with a frame the windows
    // in it go (a client let out first was placed anew).
    case DestroyNotify: {
      topLevelChanged_.store(true, std::memory_order_release);
      const unsigned long gone = event.xdestroywindow.window;
      {
        std::lock_guard lock(placementMutex_);
        std::erase_if(placements_, [&](const auto& entry) {
          return entry.first == gone || entry.second.topLevel == gone;
        });
        serials_.erase(gone);
      }
      forgetDrawing(gone);
      leftOut_.erase(gone);
      break;
    }
    default:
      if (damageEventBase_ >= 0 && event.type == damageEventBase_ + XDamageNotify) {
        const auto& drawn = reinterpret_cast<const XDamageNotifyEvent&>(event);
        XDamageSubtract(d, drawn.damage, None, None);
        std::lock_guard lock(drawMutex_);
        if (auto found = draws_.find(drawn.drawable); found != draws_.end()) ++found->second.second;
        break;
      }
      if (watchesCompositor_ && event.type == fixesEventBase_ + XFixesSelectionNotify) {
        ownerChanged_ = true;
      } else if (randrEventBase_ >= 0 &&
                 (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
        monitorsChanged_ = true;
      }
  }
}

bool X11CaptureWatch::soonAfterNewWindow() const {
  const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                     std::chrono::steady_clock::duration(newWindowAt_.load(std::memory_order_relaxed));
  return since < kAfterNewWindow;
}

bool X11CaptureWatch::rest() const {
  const auto length = soonAfterNewWindow() ? kBriefRest : kRest;
  pollfd woken{wake_.readEnd(), POLLIN, 0};
  const int ready = poll(&woken, 1, int(length.count()));
  return ready == 0 || (ready < 0 && errno == EINTR);
}

void X11CaptureWatch::watch() {
  // Linux keeps 15 characters.
  pthread_setname_np(pthread_self(), "ws.capturewatch");
  Display* d = display_.get();
  // Events read in with the replies at the start are taken first: the
  // connection would not wake the poll for them.
  while (true) {
    connectionMutex_.lock();
    readPending();
    releaseConnection();
    // Told here, on the thread, with the connection free: what the callback
    // does costs no capture's catching up.
    if (topLevelChanged_.exchange(false, std::memory_order_acq_rel)) {
      std::lock_guard lock(changedMutex_);
      if (topLevelsChanged_) topLevelsChanged_();
    }
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    if (isDisplayDead(d)) break;
    resting_.store(true, std::memory_order_release);
    if (!rest()) break;
    // What came during the rest is read at once, and another rest follows.
    if (somethingToRead(d)) continue;
    // Soon after a window appears, captures still look for news the thread
    // has not read yet: its first capture may start between the news coming
    // and the thread waking to it.
    resting_.store(soonAfterNewWindow(), std::memory_order_release);
    if (!waitForEvents(d, wake_)) break;
  }
}

}  // namespace orvane
