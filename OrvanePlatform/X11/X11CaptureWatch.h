#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <optional>
#include <string>
#include <span>
#include <thread>

#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvanePlatform/X11/XInputListening.h"

namespace orvane {

// What the window capturer learns from events instead of asking on every
// capture, on a connection and thread of its own:
//
// - Whether a compositing manager runs: who owns _NET_WM_CM_S<screen>.
// - Where each window lies: the top-level window (child of the root, the
//   window manager's frame) around it and its parent, read once at the start
//   and then kept from the events (CreateNotify, ReparentNotify,
//   DestroyNotify), so a capture never reads the list of windows again.
// - The monitors: a count that moves on whenever they change, so those read
//   under one count still hold while it stays.
// - Drawing: while windows are redirected, a count per top-level window of
//   the times it was drawn into (XDamage), so a capture known to be of the
//   same count shows what the window still shows.
// - Covered windows: unless told not to, it keeps an off-screen copy of every
//   top-level window while no compositing manager runs, so a covered window
//   can be read whole. The children of the root are redirected with
//   XComposite's automatic redirection, under which the server itself still
//   draws the screen from those copies. A compositing manager redirects
//   windows itself: the owner of _NET_WM_CM_S<screen> is watched (XFixes), ours
//   is let go while one holds it and taken again when it exits. The
//   redirection belongs to this connection, so the server drops it with the
//   connection, also when the process dies. Windows redirected while mapped
//   are exposed and draw again into their copies; until a window has drawn
//   again, what it had not drawn reads as it was. The copies have a price on
//   every drag of a redirected window: the server then draws the moved
//   window from its copy, which on Xvfb under openbox took the server and
//   the manager some 15–20 µs more per step of the window manager's own
//   drag (WindowMoveLatencyBench's BM_MoveBesideCaptureWatch), and our
//   chord move in the app some 30 µs (AppWindowMoveLatencyBench). Listening
//   alone and the damage counts cost nothing there that could be measured.
// - Windows this process moves: while a chord holds a window (see
//   MoveUnderWay), its top-level window is left out of the redirection, so
//   the server moves it on the screen as it does an unredirected one; the
//   chord's drag then pays only what the other windows' redirection costs
//   (some 10 µs a step in the same benches). It is redirected again when
//   the hold ends. While it is left out it is read as shown (its pixmap
//   cannot be named); once redirected again it draws anew, into its copy,
//   what others cover of it.
class X11CaptureWatch {
 public:
  enum class Redirect { whileNoCompositor, never };

  // While one lives, this process moves the window `client` (the chord
  // engine holds one for the window it drags): every watch of the process
  // leaves that window's top-level window out of its redirection. Made and
  // let go on any thread; neither waits for a watch busy reading, whose
  // thread then does it as soon as that read is over. Where it is done at
  // once, it waits for the server to have done it (one round trip).
  class MoveUnderWay {
   public:
    explicit MoveUnderWay(unsigned long client);
    ~MoveUnderWay();
    MoveUnderWay(const MoveUnderWay&) = delete;
    MoveUnderWay& operator=(const MoveUnderWay&) = delete;

   private:
    unsigned long client_;
  };

  // Nothing when the display cannot be opened. Without Composite 0.2 or
  // XFixes nothing is redirected (one log line), and the layout is watched.
  // `displayName` empty: $DISPLAY.
  static std::unique_ptr<X11CaptureWatch> start(const std::string& displayName, Redirect redirect);
  ~X11CaptureWatch();
  X11CaptureWatch(const X11CaptureWatch&) = delete;
  X11CaptureWatch& operator=(const X11CaptureWatch&) = delete;

  // The thread rests a while after each read, so that a burst of events (a
  // window dragged) wakes it a few times a second, not once per event. While
  // it rests, each question below first reads what has come since, on the
  // asking thread, so the answer holds everything the server had sent by
  // then; while it is awake it reads events as they come and a question
  // costs no system call.
  //
  // How a question is answered: `current` reads first, as above; `asRead`
  // answers from what has been read, with no system call. A caller asking
  // several questions at one moment (a capture) looks at `behind` once and
  // asks them as read; while the watch is behind, it confirms with the
  // server what it uses of those answers, or catches up once.
  enum class Reading { current, asRead };
  // True while the thread rests (or waits, soon after a window appeared)
  // and something has come that it has not read, or a read that may hold it
  // is under way. One system call then, none while it is awake. Any thread.
  bool behind();
  // Reads what has come, when the thread rests; nothing while it is awake.
  // Any thread.
  void catchUp();

  // True while our redirection is in place. Any thread.
  bool redirecting(Reading reading = Reading::current);
  // Whether a compositing manager runs; nothing without XFixes. Any thread.
  std::optional<bool> compositorRuns(Reading reading = Reading::current);
  // The monitors' count. Any thread.
  std::uint64_t monitorGeneration(Reading reading = Reading::current);
  // A count that moves on whenever who redirects the windows may have
  // changed (ours taken or let go, a compositing manager come or gone): a
  // window's pixmap named under one count may no longer be its pixmap
  // under the next, and no event on the window says so. Any thread.
  std::uint64_t redirectionGeneration(Reading reading = Reading::current);

  // Called on the watch's thread after it read that a top-level window was
  // moved, resized, unmapped, reparented or destroyed (or that the
  // redirection changed): for a caller that keeps something per window it
  // wants to let go soon after. Set once, before the events it is for; the
  // watch is destroyed before what it touches.
  void onTopLevelChanges(std::function<void()> changed);

  // Where a window lies: its top-level window (itself when it is a child of
  // the root) and its parent.
  struct Placement {
    unsigned long topLevel = 0;
    unsigned long parent = 0;
    bool operator==(const Placement&) const = default;
  };
  // As the events tell; nothing for a window not seen. What a window manager
  // does without the root hearing of it (a client moved between two frames
  // of its own) is not seen, so a caller checks the parent. Any thread.
  std::optional<Placement> placementOf(unsigned long window, Reading reading = Reading::current);
  // A placement a caller walked itself, kept until the events tell otherwise.
  void learned(unsigned long window, Placement placement);

  // The placements of `windows`, walked up to the root a level at a time:
  // the questions of one level go out together, so the walk costs a round
  // trip per level (one or two under most window managers), not one per
  // window. A window gone meanwhile is left out. The caller owns the connection.
  static std::unordered_map<unsigned long, Placement> walk(Display* display, std::span<const unsigned long> windows);
  // A number the watch gives a top-level window when it first hears of it,
  // so a window id used again for another window has another; nothing for a
  // window that is not a top-level one as far as the events tell. What cannot
  // change while a window lives (its visual) holds while the number does.
  // Any thread.
  std::optional<std::uint64_t> topLevelSerial(unsigned long window) const;

  // How often the top-level window `frame` has been drawn into since it was
  // first watched; nothing when it is not watched (no XDamage, or a window
  // not known yet). Any thread.
  std::optional<std::uint64_t> drawCount(unsigned long frame, Reading reading = Reading::current);

  // How often the thread has woken to read events. For tests. Any thread.
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  // The top-level windows left out of the redirection for a move under way,
  // as requested of the server so far. For tests. Any thread.
  std::vector<unsigned long> leftOutForMoves();

 private:
  X11CaptureWatch(DisplayHandle display, WakePipe wake);
  // Redirects or lets go to match whether a compositing manager runs now.
  void reconcile();
  void watch();
  // Reads and applies what has come; with connectionMutex_ held.
  void readPending();
  // One event of those read together; `destroyedLater`: the window it names
  // is destroyed further on among them.
  void apply(const XEvent& event, bool destroyedLater);
  // What a question asked `current` reads first.
  void readFor(Reading reading) {
    if (reading == Reading::current && behind()) catchUp();
  }
  // Waits out the rest after a read; false when told to stop.
  bool rest() const;
  bool soonAfterNewWindow() const;
  std::optional<Placement> knownPlacement(unsigned long window) const;
  void monitorsChanged() { monitorGeneration_.fetch_add(1, std::memory_order_acq_rel); }
  // The placements of the root's children and of the managed clients.
  void seedPlacements();
  void placeReparented(unsigned long window, unsigned long parent);
  void becameTopLevel(unsigned long window);  // placementMutex_ held
  void watchDrawing(unsigned long window);
  void forgetDrawing(unsigned long window);
  // The moves under way changed: the frames left out are brought in line
  // now when the connection is free, else by whoever holds it, once done.
  // The lock of the moves held.
  void movesChanged();
  // Leaves out the frames of the windows moved now and redirects again those
  // no longer moved; connectionMutex_ and the lock of the moves held.
  void settleMoves();
  // Lets go of connectionMutex_, then settles the moves if they changed
  // while it was held.
  void releaseConnection();

  DisplayHandle display_;
  // Taken to read events or send requests once the thread runs: the watch
  // thread and a question's catching up share the connection.
  std::mutex connectionMutex_;
  WakePipe wake_;
  bool redirects_ = false;
  bool watchesCompositor_ = false;
  unsigned long selection_ = 0;   // _NET_WM_CM_S<screen>
  int fixesEventBase_ = -1;
  int randrEventBase_ = -1;
  int damageEventBase_ = -1;
  mutable std::mutex drawMutex_;  // the next one
  // Top-level window → its damage object and draw count.
  std::unordered_map<unsigned long, std::pair<unsigned long, std::uint64_t>> draws_;
  std::atomic<bool> redirecting_{false};
  std::atomic<bool> compositorRuns_{false};
  std::atomic<std::uint64_t> monitorGeneration_{0};
  std::atomic<std::uint64_t> redirectionGeneration_{0};
  std::mutex changedMutex_;
  std::function<void()> topLevelsChanged_;
  // A top-level window changed among the events read since the thread last
  // told (topLevelsChanged_).
  std::atomic<bool> topLevelChanged_{false};
  std::atomic<std::uint64_t> wakeups_{0};
  // What the events read in one pass call for once they are all applied;
  // with connectionMutex_ held.
  bool ownerChanged_ = false;
  bool monitorsChanged_ = false;
  // The thread is resting, or reading what came during a rest, or waiting
  // soon after a window appeared: captures look for news it has not read.
  std::atomic<bool> resting_{false};
  // When a window last appeared (a new child of the root), in steady_clock ticks.
  std::atomic<std::chrono::steady_clock::rep> newWindowAt_{0};
  // The moves under way changed since the frames left out were last settled.
  std::atomic<bool> movesChanged_{false};
  std::unordered_set<unsigned long> leftOut_;  // frames unredirected for a move; connectionMutex_ held
  mutable std::mutex placementMutex_;
  std::unordered_map<unsigned long, Placement> placements_;
  std::unordered_map<unsigned long, std::uint64_t> serials_;  // top-level window → its number
  std::uint64_t nextSerial_ = 1;
  std::jthread watcher_;  // last: joined before the rest goes
};

}  // namespace orvane
