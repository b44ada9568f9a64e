/*
 * Turns libpulse's asynchronous requests into blocking calls that answer one question each.
 * Opening creates a main loop and a context and waits for the connection to settle. A query then
 * starts an operation whose callback fills an answer struct on the caller's stack, while a shared
 * wait helper turns the loop until that struct is marked done. Callbacks run inside the loop's
 * dispatch step on the calling thread, so the answers need no lock. Time spent connecting is taken
 * from the same allowance the queries use.
 */
#include "OrvanePlatform/PulseAudio/PulseServerConnection.h"

#include <pulse/introspect.h>

#include <algorithm>

namespace orvane {

std::unique_ptr<PulseServerConnection> PulseServerConnection::open(const char* clientName,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::stop_token stop) {
  // The object owns the loop and context from the start, so each early return below releases
  // whatever was already created through the destructor.
  std::unique_ptr<PulseServerConnection> connection(
      new PulseServerConnection(std::chrono::steady_clock::now() + timeout, stop));
  connection->loop_ = pa_mainloop_new();
  if (!connection->loop_) return nullptr;
  connection->context_ = pa_context_new(pa_mainloop_get_api(connection->loop_), clientName);
  if (!connection->context_) return nullptr;
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  pa_context* context = connection->context_;
  // Failed and terminated states end the wait too; otherwise a refused connection would use up the
  // whole timeout.
  bool settled = connection->runUntil([context] {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) return nullptr;
  return connection;
}

PulseServerConnection::PulseServerConnection(std::chrono::steady_clock::time_point deadline, std::stop_token stop)
    : deadline_(deadline), stop_(std::move(stop)) {}

PulseServerConnection::~PulseServerConnection() {
  // The context works through the loop's API table, so it has to be released before the loop is
  // freed.
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

bool PulseServerConnection::runUntil(const std::function<bool()>& finished) {
  // The condition is tested before the stop and the deadline, so an answer that has already
  // arrived counts even when time has just run out.
  while (!finished()) {
    if (stop_.stop_requested()) return false;
    auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return false;
    // Short slices keep a stop request from waiting for the whole timeout.
    auto slice = std::min<long long>(remaining.count(), 50'000);
    // The slice is in microseconds and at most 50,000, so the cast to int cannot overflow. With
    // 750 ms left the poll waits up to 50 ms; with 12 ms left, up to 12 ms. Prepare, poll and
    // dispatch form one iteration and must run in this order.
    if (pa_mainloop_prepare(loop_, static_cast<int>(slice)) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

// `done` is a reference to the flag the callback writes while the loop runs; a copy would stay
// false and the wait could only fail.
bool PulseServerConnection::await(pa_operation* operation, const bool& done) {
  if (!operation) return false;
  bool finished = runUntil([&] { return done; });
  // An operation given up on is cancelled, so its callback can no longer
  // reach the caller's stack.
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

std::optional<std::string> PulseServerConnection::defaultSinkName() { return defaultDeviceName(true); }

std::optional<pa_sink_state_t> PulseServerConnection::sinkState(const std::string& name) {
  struct Answer {
    std::optional<pa_sink_state_t> state;
    bool done = false;
  } answer;
  auto* operation = pa_context_get_sink_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        // libpulse calls this with eol 0 for an entry and with a nonzero eol at the end. Only the
        // end sets `done`, so the state is complete when the wait returns.
        auto* answer = static_cast<Answer*>(userdata);
        // An unknown name ends the list with an error (eol < 0) and no entry.
        if (eol != 0) {
          answer->done = true;
          return;
        }
        if (info) answer->state = info->state;
      },
      &answer);
  if (!await(operation, answer.done)) return std::nullopt;
  return answer.state;
}

std::optional<int> PulseServerConnection::sourceCount() {
  // Three sources make four callback calls: three with eol 0 that raise the counter to 3, then one
  // that marks the end.
  struct Answer {
    int sources = 0;
    bool done = false;
  } answer;
  auto* operation = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* answer = static_cast<Answer*>(userdata);
        if (eol != 0) {
          answer->done = true;
          return;
        }
        if (info) ++answer->sources;
      },
      &answer);
  if (!await(operation, answer.done)) return std::nullopt;
  return answer.sources;
}

std::optional<std::string> PulseServerConnection::defaultSourceName() { return defaultDeviceName(false); }

std::optional<std::string> PulseServerConnection::defaultDeviceName(bool sink) {
  struct Answer {
    bool sink;
    std::optional<std::string> name;
    bool done = false;
  } answer{sink, std::nullopt, false};
  auto* operation = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* answer = static_cast<Answer*>(userdata);
        // A failed request arrives as a null `info`. The name then stays empty, but `done` is
        // still set so that the caller does not wait for the deadline.
        const char* name = !info ? nullptr : answer->sink ? info->default_sink_name : info->default_source_name;
        // The string belongs to libpulse and is valid only during the callback, so it is copied
        // here.
        if (name && *name) answer->name = name;
        answer->done = true;
      },
      &answer);
  if (!await(operation, answer.done)) return std::nullopt;
  return answer.name;
}

std::optional<PulseServerConnection::SourceDetails> PulseServerConnection::sourceDetails(const std::string& name,
                                                                                         const char* propertyKey) {
  struct Answer {
    const char* key;
    std::optional<SourceDetails> details;
    bool done = false;
  } answer;
  answer.key = propertyKey;
  auto* operation = pa_context_get_source_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* answer = static_cast<Answer*>(userdata);
        if (eol != 0) {
          answer->done = true;
          return;
        }
        if (!info) return;
        // An existing source without a description or without the property yields empty strings,
        // which keeps it distinct from a missing source, where `details` stays unset.
        SourceDetails details;
        if (info->description) details.description = info->description;
        if (const char* value = pa_proplist_gets(info->proplist, answer->key)) details.property = value;
        answer->details = std::move(details);
      },
      &answer);
  if (!await(operation, answer.done)) return std::nullopt;
  return answer.details;
}

}  // namespace orvane
