/*
 * Runs one loop that sleeps until the Wayland socket or an eventfd becomes readable, dispatches
 * the events and then runs the queued jobs. Other threads add jobs under a lock and write to the
 * eventfd to end the sleep. Waiting for completion is itself a job, which makes a roundtrip and
 * signals the waiting thread.
 */
#include "OrvanePlatform/Wayland/WaylandEventThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <wayland-client.h>

namespace orvane {

struct WaylandEventThread::State {
  wl_display* display = nullptr;
  int wakeFd = -1;
  std::mutex lock;
  std::deque<std::function<void()>> jobs;
  std::jthread thread;

  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof(one));
  }

  void runJobs() {
    // Reading resets the eventfd's counter, so several wake() calls may end in one pass; the swap
    // below takes all their jobs at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof(count));
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard hold(lock);
      ready.swap(jobs);
    }
    // Run without the lock, so a job may itself call post(); the new job then waits for the loop's
    // next turn.
    for (auto& job : ready) job();
  }

  void run(std::stop_token stop) {
    const int fd = wl_display_get_fd(display);
    while (!stop.stop_requested()) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      // Requests made by listeners and jobs are sent before sleeping, since the poll has no
      // timeout. A successful prepare_read must be paired with a read or a cancel, which is why
      // the paths below do one or the other.
      wl_display_flush(display);
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        wl_display_cancel_read(display);
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(display) < 0) return;
      } else {
        wl_display_cancel_read(display);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
      if (wl_display_dispatch_pending(display) < 0) return;
      if (fds[1].revents & POLLIN) runJobs();
    }
  }
};

std::expected<std::unique_ptr<WaylandEventThread>, std::string> WaylandEventThread::start(wl_display* display) {
  auto state = std::make_shared<State>();
  state->display = display;
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) return std::unexpected(std::string("eventfd failed"));
  std::unique_ptr<WaylandEventThread> thread(new WaylandEventThread());
  thread->state_ = state;
  state->thread = std::jthread([raw = state.get()](std::stop_token stop) { raw->run(std::move(stop)); });
  return thread;
}

WaylandEventThread::~WaylandEventThread() { stop(); }

void WaylandEventThread::stop() {
  if (!state_ || !state_->thread.joinable()) return;
  // The stop is requested before the wake-up, so the woken loop sees it instead of going back to
  // sleep.
  state_->thread.request_stop();
  state_->wake();
  state_->thread.join();
}

void WaylandEventThread::post(std::function<void()> job) {
  {
    std::lock_guard hold(state_->lock);
    state_->jobs.push_back(std::move(job));
  }
  state_->wake();
}

void WaylandEventThread::sync() {
  // The wait's state is shared with the job: a job that runs after the wait
  // gave up must not write into this frame.
  struct Wait {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
  };
  auto wait = std::make_shared<Wait>();
  post([wait, display = state_->display] {
    wl_display_roundtrip(display);
    std::lock_guard hold(wait->lock);
    wait->finished = true;
    wait->done.notify_all();
  });
  std::unique_lock hold(wait->lock);
  // The predicate covers a job that finished before the wait began. The limit also ends the wait
  // when the loop has already returned and will run no more jobs.
  wait->done.wait_for(hold, std::chrono::seconds(5), [&] { return wait->finished; });
}

}  // namespace orvane
