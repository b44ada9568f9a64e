#pragma once

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orvane {

// A short-lived connection to the sound server (PulseAudio or PipeWire-Pulse)
// for one-shot questions, driven on the calling thread. Every call shares one
// deadline, set when the connection is opened, so a server that does not
// answer costs at most that long; a stop request ends any wait early.
// Never starts a server of its own. One thread at a time.
class PulseServerConnection {
public:
  // Connects to the server the environment names (PULSE_SERVER, else the
  // user's default); nothing when none answers before `timeout` or a stop.
  static std::unique_ptr<PulseServerConnection> open(const char* clientName, std::chrono::milliseconds timeout,
                                                     std::stop_token stop = {});

  ~PulseServerConnection();
  PulseServerConnection(const PulseServerConnection&) = delete;
  PulseServerConnection& operator=(const PulseServerConnection&) = delete;

  pa_context* context() const { return context_; }

  // Runs the loop until `finished` holds. False when the deadline passes, a
  // stop is asked or the loop fails first.
  bool runUntil(const std::function<bool()>& finished);

  // The name of the server's default sink; nothing when it has none or does
  // not say in time.
  std::optional<std::string> defaultSinkName();
  // The state of the sink called `name`; nothing when there is no such sink
  // or no answer in time.
  std::optional<pa_sink_state_t> sinkState(const std::string& name);
  // How many sources (inputs and monitors) the server offers; nothing on no answer.
  std::optional<int> sourceCount();
  // The name of the server's default source; nothing when it has none or does
  // not say in time.
  std::optional<std::string> defaultSourceName();
  // What the source called `name` says of itself: its description and one
  // property of its list (empty when unset); nothing for no such source or no answer.
  struct SourceDetails {
    std::string description;
    std::string property;
  };
  std::optional<SourceDetails> sourceDetails(const std::string& name, const char* propertyKey);

private:
  // The server's default sink (else source) name; none when unset or on failure.
  std::optional<std::string> defaultDeviceName(bool sink);
  PulseServerConnection(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  // Waits for `operation` (released afterwards) until `done` holds.
  bool await(pa_operation* operation, const bool& done);

  std::chrono::steady_clock::time_point deadline_;
  std::stop_token stop_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace orvane
