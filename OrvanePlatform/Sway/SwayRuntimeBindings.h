#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanePlatform/Sway/SwayError.h"

namespace spdlog {
class logger;
}

namespace orvane {

class SwayIPC;
class SwaySubscription;

// The key bindings a tap keeps in sway while it runs, added at run time over
// IPC: it connects, follows the IPC binding events (handing on each one's
// command) and sway's reloads, which drop every binding added at run time, so
// it binds again after each; at stop it removes what it added.
//
// What to bind is asked of `wanted` at every rebinding. Rebinding goes one at
// a time: a reload heard on the subscription's thread and a change of what is
// wanted may ask at once, and the slower would leave sway holding bindings no
// later unbind knows of.
class SwayRuntimeBindings {
 public:
  // One binding as the two commands that add and remove it.
  struct Commands {
    std::string bind;
    std::string unbind;
  };
  // The bindings to hold now. Called on the rebinding thread.
  using Wanted = std::function<std::vector<Commands>()>;
  // A binding event's command, on the subscription's thread.
  using CommandHandler = std::function<void(const std::string& command)>;

  // `log` and `who` ("sway tap") name the tap in the refusals logged.
  SwayRuntimeBindings(spdlog::logger& log, std::string who);
  ~SwayRuntimeBindings();
  SwayRuntimeBindings(const SwayRuntimeBindings&) = delete;
  SwayRuntimeBindings& operator=(const SwayRuntimeBindings&) = delete;

  // The commands of bindings of any type that has bindCommand() and unbindCommand().
  template <class Binding>
  static std::vector<Commands> commandsOf(const std::vector<Binding>& bindings) {
    std::vector<Commands> commands;
    commands.reserve(bindings.size());
    for (const auto& binding : bindings) commands.push_back({binding.bindCommand(), binding.unbindCommand()});
    return commands;
  }

  // Connects to the IPC socket at `path` (SWAYSOCK when empty).
  std::expected<void, SwayError> connect(const std::string& path);
  bool connected() const { return ipc_ != nullptr; }
  // Follows the binding events and reloads, then binds what `wanted` gives.
  // After connect.
  std::expected<void, SwayError> follow(Wanted wanted, CommandHandler onCommand);
  // Binds anew what `wanted` gives now; nothing before follow.
  void rebind();
  // Stops following, removes the bindings added and disconnects; harmless when stopped.
  void stop();

  // The bind commands sway holds now. Any thread.
  std::vector<std::string> boundCommands() const;

 private:
  void unbind();

  spdlog::logger& log_;
  std::string who_;
  std::unique_ptr<SwayIPC> ipc_;
  std::unique_ptr<SwaySubscription> subscription_;
  Wanted wanted_;
  std::mutex rebinding_;
  mutable std::mutex lock_;
  std::vector<Commands> bound_;  // what sway holds now, under lock_
};

}  // namespace orvane
