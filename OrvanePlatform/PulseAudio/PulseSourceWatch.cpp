/*
 * Runs a background thread that reports whether the sound server can be reached and how many
 * sources it has. Each connection attempt gets a fresh watcher, whose event callback merely marks
 * the list as due; the thread's loop sends the request, turns the main loop and passes on the last
 * complete count. The callbacks run inside that loop on the same thread, so the watcher's flags
 * need no lock. When a connection fails or ends, the thread reports the loss, pauses and starts
 * over.
 */
#include "OrvanePlatform/PulseAudio/PulseSourceWatch.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>

#include <optional>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.sources");
  return *logger;
}

// One connection's worth of watching: connected, subscribed, counting.
struct Watcher {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool listDue = false;      // a source event asks for the list again
  bool listRunning = false;  // a list request is under way
  int counting = 0;          // the sources of the request under way
  std::optional<int> count;  // the last complete count

  ~Watcher() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  // One short slice of the loop, so a stop request is seen soon.
  bool iterate() {
    if (pa_mainloop_prepare(loop, 100'000) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
  }

  pa_context_state_t state() const { return pa_context_get_state(context); }

  // Connects without starting a server; false when none answers in time.
  bool connect(std::stop_token stop) {
    loop = pa_mainloop_new();
    if (!loop) return false;
    context = pa_context_new(pa_mainloop_get_api(loop), "Orvane source watch");
    if (!context) return false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline is looked at between slices of up to 100 ms, so connecting can take slightly
    // longer than two seconds.
    while (state() != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(state()) || stop.stop_requested() || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      if (!iterate()) return false;
    }
    pa_context_set_subscribe_callback(
        context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
          // The value also carries the kind of event (new, change, remove) in other bits. A
          // removed source arrives as 0x21, and the mask reduces it to 0x01, the source facility;
          // an unmasked comparison would miss removals.
          const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
          if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            static_cast<Watcher*>(userdata)->listDue = true;
          }
        },
        this);
    // The reply is not waited for. Unreferencing gives up only this handle and does not cancel the
    // subscription.
    if (pa_operation* subscribed = pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr)) {
      pa_operation_unref(subscribed);
    }
    // Sources that already exist raise no event, so the first count has to be asked for
    // explicitly.
    listDue = true;
    return true;
  }

  void requestList() {
    // Cleared before the request rather than at its end: an event that arrives while the list is
    // running sets it again and leads to another request, so no change is lost.
    listDue = false;
    listRunning = true;
    counting = 0;
    pa_operation* operation = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* self = static_cast<Watcher*>(userdata);
          if (eol != 0) {
            self->listRunning = false;
            // Only a list that ended normally (eol > 0) replaces the count; after an error the
            // previous one stands.
            if (eol > 0) self->count = self->counting;
            return;
          }
          if (info) ++self->counting;
        },
        this);
    if (operation) {
      pa_operation_unref(operation);
    } else {
      // No callback will come to reset the flag, and leaving it set would block further requests
      // on this connection.
      listRunning = false;
    }
  }
};

// Waits `interval` unless a stop comes first; false on the stop.
bool pause(std::chrono::milliseconds interval, std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (std::chrono::steady_clock::now() < until) {
    if (stop.stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !stop.stop_requested();
}

}  // namespace

PulseSourceWatch::~PulseSourceWatch() { stop(); }

void PulseSourceWatch::start(Handler handler) {
  // The previous thread is joined first, so an old and a new handler never run side by side.
  stop();
  thread_ = std::jthread([handler = std::move(handler)](std::stop_token stop) {
    // Lives across connections, so repeated failed attempts are reported once. Two sources, a lost
    // server and two sources again give three reports.
    std::optional<SoundSources> told;
    auto tell = [&](const SoundSources& now) {
      if (told == now) return;
      if (told && told->serverReachable && !now.serverReachable) log().warn("the sound server went away");
      if (told && !told->serverReachable && now.serverReachable) log().info("the sound server is back");
      log().info("sound sources: {}", now.sourceCount);
      told = now;
      if (handler && !stop.stop_requested()) handler(now);
    };
    while (!stop.stop_requested()) {
      Watcher watcher;
      if (!watcher.connect(stop)) {
        tell({false, 0});
        if (!pause(retryInterval, stop)) return;
        continue;
      }
      while (!stop.stop_requested() && watcher.state() == PA_CONTEXT_READY) {
        // One request at a time, because `counting` is shared by the list callbacks and a second
        // list would mix into the first.
        if (watcher.listDue && !watcher.listRunning) watcher.requestList();
        if (!watcher.iterate()) break;
        if (!watcher.listRunning && watcher.count) tell({true, *watcher.count});
      }
      // A requested stop leaves here, before the end of the loop is taken for a lost server.
      if (stop.stop_requested()) return;
      tell({false, 0});
      if (!pause(retryInterval, stop)) return;
    }
  });
}

// Returns once the thread has ended, so no handler call follows. It must not be called from the
// handler, since a thread cannot join itself.
void PulseSourceWatch::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orvane
