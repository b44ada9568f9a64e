/*
 * Finds the window under the pointer and gives back an object that moves or resizes it without
 * making the caller wait for the Shell. windowUnderCursor reads the window list over a shared
 * connection, turns down windows that must stay put, restores a maximised one and wraps the result
 * in a GnomeShellGrabbedWindow. There, commit only leaves the newest frame in pending_, and a
 * worker thread picks it up and makes the call. Once the Shell refuses a frame, failed_ makes
 * later commits return false.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellWindowController.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Restores a maximised window and puts it under the pointer. Mutter gives
// the restored size once the client has drawn it, so the frame is read until
// the window is no longer maximised and its size holds for two readings
// (within half a second). Gives the frame asked for.
std::optional<Rect> restore(GnomeShellClient& client, const GnomeShellWindow& window, Point pointer) {
  // Two ways to fail: the call itself did not succeed, or it did and answered false.
  if (auto done = client.unmaximize(window.id); !done || !*done) return std::nullopt;
  std::optional<Size> restored;
  int unchanged = 0;
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    auto now = client.window(window.id);
    if (!now || !*now) return std::nullopt;
    // The maximised flag can clear before the new size arrives, so a reading that still has the
    // old size does not count.
    if ((*now)->has(GnomeShellWindow::maximized) || (*now)->frame.size == window.frame.size) continue;
    // Going from 1920x1080, readings of 1920x1080, 1200x800 and 1200x800 are skipped, counted as 0
    // and counted as 1, which ends the loop. `restored` starts empty, so the first usable reading
    // never counts as unchanged.
    unchanged = restored == (*now)->frame.size ? unchanged + 1 : 0;
    restored = (*now)->frame.size;
    if (unchanged >= 1) break;
  }
  // Empty only when no reading was usable. A size still changing at the deadline is taken as last
  // read.
  if (!restored) return std::nullopt;
  const Rect placed = restoredUnderPointer(window.frame, *restored, pointer);
  (void)client.move(window.id, placed.origin);
  return placed;
}

// One grabbed window: its frame at the grab and the calls to it.
class GnomeShellGrabbedWindow final : public WindowCommitting {
 public:
  GnomeShellGrabbedWindow(std::shared_ptr<GnomeShellClient> client, std::uint64_t id, Rect frame)
      : client_(std::move(client)), id_(id), frame_(frame), worker_([this](std::stop_token stop) { run(stop); }) {}

  // Sends what is still pending, then stops (the thread's stop wakes its wait).
  ~GnomeShellGrabbedWindow() override { worker_.request_stop(); }

  Rect startFrame() const override { return frame_; }

  bool commit(const FramePlan& plan) override {
    // True means the frame was taken for sending, not that the Shell applied it. If B and C are
    // committed while A is being sent, C replaces B and B never goes out.
    std::lock_guard hold(lock_);
    if (failed_) return false;
    pending_ = plan;
    wake_.notify_all();
    return true;
  }

 private:
  void run(std::stop_token stop) {
    for (;;) {
      FramePlan plan;
      {
        std::unique_lock hold(lock_);
        // After a stop request this wait returns whether a frame is pending: a last frame is still
        // sent, and the next round finds none and ends the thread.
        if (!wake_.wait(hold, stop, [&] { return pending_.has_value(); })) return;
        plan = *pending_;
        pending_.reset();
      }
      // Called without the lock, so commit does not wait for the round trip to the Shell.
      auto done = plan.moveOnly ? client_->move(id_, plan.frame.origin) : client_->moveResize(id_, plan.frame);
      if (!done || !*done) {
        std::lock_guard hold(lock_);
        if (!failed_) {
          Log::engine().warn("GNOME Shell: window {} refused a frame: {}", id_,
                             done ? std::string("it is gone or full screen") : done.error().message);
        }
        // Final for this grab: with the pending frame dropped and new ones refused, the worker
        // just waits for its stop.
        failed_ = true;
        pending_.reset();
      }
    }
  }

  std::shared_ptr<GnomeShellClient> client_;
  std::uint64_t id_;
  Rect frame_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::optional<FramePlan> pending_;
  bool failed_ = false;
  // Being last, it is also destroyed first, and a jthread joins on destruction, so run does not
  // outlive the members it uses.
  std::jthread worker_;  // last: it starts once the rest is there
};

}  // namespace

GnomeShellWindowController::GnomeShellWindowController(std::string busAddress) : busAddress_(std::move(busAddress)) {}

GnomeShellWindowController::~GnomeShellWindowController() = default;

std::shared_ptr<WindowCommitting> GnomeShellWindowController::windowUnderCursor(Point point) {
  std::shared_ptr<GnomeShellClient> client;
  std::expected<std::vector<GnomeShellWindow>, GnomeShellError> windows =
      std::unexpected(GnomeShellError::failed("not asked"));
  {
    std::lock_guard hold(lock_);
    // A kept connection may have lost its bus since the last grab. noBus on the first attempt
    // drops the client and the second connects anew; another error ends the loop and keeps the
    // client.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!client_) {
        auto connected = GnomeShellClient::connect(busAddress_);
        if (!connected) {
          Log::engine().warn("GNOME Shell: {}", connected.error().message);
          return nullptr;
        }
        client_ = std::move(*connected);
      }
      windows = client_->windows();
      if (windows || windows.error().code != GnomeShellError::Code::noBus) break;
      client_.reset();
    }
    // The grab gets its own share, so a later reconnect that resets client_ does not take the
    // connection from a window still being dragged. After two noBus answers this is null, but the
    // check on `windows` returns before it is used.
    client = client_;
  }
  if (!windows) {
    Log::engine().warn("GNOME Shell: the windows cannot be read ({})", windows.error().message);
    return nullptr;
  }
  const auto window = gnomeShellWindowAt(*windows, point);
  if (!window) return nullptr;
  // Tested before the maximised case, so a window that is both is not unmaximised.
  if (window->has(GnomeShellWindow::fullscreen)) {
    Log::engine().debug("GNOME Shell: the window under the pointer is full screen; left alone");
    return nullptr;
  }
  // A maximised window passes even without the movable bit, since it is restored before it is
  // moved.
  if (!window->has(GnomeShellWindow::movable) && !window->has(GnomeShellWindow::maximized)) {
    Log::engine().debug("GNOME Shell: the window under the pointer cannot move; left alone");
    return nullptr;
  }
  Rect frame = window->frame;
  if (window->has(GnomeShellWindow::maximized)) {
    const auto restored = restore(*client, *window, point);
    if (!restored) {
      Log::engine().warn("GNOME Shell: window {} could not be restored from maximised", window->id);
      return nullptr;
    }
    // The drag starts from where the window was put, not from its maximised frame.
    frame = *restored;
  }
  return std::make_shared<GnomeShellGrabbedWindow>(std::move(client), window->id, frame);
}

}  // namespace orvane
