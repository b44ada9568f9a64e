#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvanePlatform/Sway/SwayError.h"

namespace orvane {

// One connection to sway's IPC socket (the i3 IPC framing: "i3-ipc", payload
// length, message type, JSON payload). Requests are answered in order, one at a
// time; the connection serialises callers from any thread. Events go to a
// SwaySubscription, on a connection of its own, since sway mixes events into
// the replies of a subscribed connection.
class SwayIPC {
 public:
  // The request types this client sends.
  enum class Message : std::uint32_t {
    runCommand = 0,
    getWorkspaces = 1,
    subscribe = 2,
    getOutputs = 3,
    getTree = 4,
    getBarConfig = 6,
    getVersion = 7,
    getSeats = 101,
  };

  // The socket SWAYSOCK names; noSocket when it is unset or nothing answers.
  static std::expected<std::unique_ptr<SwayIPC>, SwayError> connect();
  // The socket at `path`; noSocket when nothing answers there.
  static std::expected<std::unique_ptr<SwayIPC>, SwayError> connect(const std::string& path);
  // The path SWAYSOCK names, or empty.
  static std::string socketFromEnvironment();

  ~SwayIPC();
  SwayIPC(const SwayIPC&) = delete;
  SwayIPC& operator=(const SwayIPC&) = delete;

  // Sends one request and waits for its reply's JSON. Any thread.
  std::expected<nlohmann::json, SwayError> request(Message type, std::string_view payload = {});
  // Runs a command list (`[con_id=4] move absolute position 10 20; resize set 300 200`); commandFailed with
  // sway's error when any command of the list failed. Any thread.
  std::expected<void, SwayError> runCommand(std::string_view command);
  // The layout tree (outputs, workspaces, containers, floating_nodes). Any thread.
  std::expected<nlohmann::json, SwayError> getTree();
  // The outputs with rect, scale, transform, active and current_workspace. Any thread.
  std::expected<nlohmann::json, SwayError> getOutputs();
  // The workspaces with rect (bars excluded), output, visible and focused. Any thread.
  std::expected<nlohmann::json, SwayError> getWorkspaces();
  // The configuration of every bar (position, outputs, tray_outputs, gaps, mode). Any thread.
  std::expected<nlohmann::json, SwayError> getBarConfigs();
  // The version object (human_readable, major, minor, patch). Any thread.
  std::expected<nlohmann::json, SwayError> getVersion();

  const std::string& path() const { return path_; }

 private:
  SwayIPC(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

// A subscription to sway's IPC events ("binding", "window", "workspace",
// "output", "shutdown", …) on a connection and thread of its own. The callback
// runs on that thread, once per event, in order; it must not block for long.
// Destroying the subscription stops the thread and closes the connection.
class SwaySubscription {
 public:
  // The event's name ("binding", "window", …) and its JSON payload.
  using Callback = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  // Called once on the subscription's thread when the socket closes (sway quit
  // or restarted); not called after stop.
  using ClosedCallback = std::function<void()>;

  // Subscribes to `events` on the socket at `path` (SWAYSOCK when empty) and
  // starts delivering; the subscription is acknowledged before this returns.
  static std::expected<std::unique_ptr<SwaySubscription>, SwayError> start(const std::string& path,
                                                                           std::vector<std::string> events,
                                                                           Callback callback,
                                                                           ClosedCallback closed = {});
  ~SwaySubscription();
  SwaySubscription(const SwaySubscription&) = delete;
  SwaySubscription& operator=(const SwaySubscription&) = delete;

  // Stops delivery and joins the thread; no callback runs after it returns. Not on the callback's thread.
  void stop();

 private:
  SwaySubscription() = default;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::jthread thread_;
};

// The name of an event type number (the high bit set), such as "binding"; empty when unknown.
std::string_view swayEventName(std::uint32_t type);

}  // namespace orvane
