/*
 * Keeps a set of key bindings in sway through two connections: one sends the bind and unbind
 * commands, the other delivers binding and workspace events on its own thread. A reload event and
 * an outside caller both end up in rebind, which replaces the old set with what the stored
 * callback returns. Calls go connect, follow, then stop.
 */
#include "OrvanePlatform/Sway/SwayRuntimeBindings.h"

#include <spdlog/spdlog.h>

#include "OrvanePlatform/Sway/SwayIPC.h"

namespace orvane {

SwayRuntimeBindings::SwayRuntimeBindings(spdlog::logger& log, std::string who) : log_(log), who_(std::move(who)) {}

SwayRuntimeBindings::~SwayRuntimeBindings() { stop(); }

std::expected<void, SwayError> SwayRuntimeBindings::connect(const std::string& path) {
  auto ipc = path.empty() ? SwayIPC::connect() : SwayIPC::connect(path);
  if (!ipc) return std::unexpected(ipc.error());
  ipc_ = std::move(*ipc);
  return {};
}

std::expected<void, SwayError> SwayRuntimeBindings::follow(Wanted wanted, CommandHandler onCommand) {
  if (!ipc_) return std::unexpected(SwayError::noSocket("not connected"));
  // Stored before the subscription starts, since a reload event may call rebind on the other
  // thread before start has returned.
  wanted_ = std::move(wanted);
  auto subscription = SwaySubscription::start(
      ipc_->path(), {"binding", "workspace"},
      [this, onCommand = std::move(onCommand)](std::string_view event, const nlohmann::json& payload) {
        if (event == "workspace" && payload.value("change", "") == "reload") {
          // A reload drops the bindings added at run time.
          rebind();
          return;
        }
        if (event != "binding" || !payload.contains("binding")) return;
        if (onCommand) onCommand(payload["binding"].value("command", ""));
      });
  if (!subscription) return std::unexpected(subscription.error());
  subscription_ = std::move(*subscription);
  rebind();
  return {};
}

void SwayRuntimeBindings::rebind() {
  // Held through the call to wanted_ and all the IPC traffic, so wanted_ must not call rebind or
  // stop: it would deadlock. lock_ is taken only to copy or replace the list, so boundCommands
  // never waits for sway.
  std::lock_guard one(rebinding_);
  if (!ipc_ || !wanted_) return;
  std::vector<Commands> wanted = wanted_();
  std::vector<Commands> old;
  {
    std::lock_guard hold(lock_);
    old = bound_;
  }
  // After a reload sway holds none of the old ones; unbinding a missing one
  // only fails that command, so each goes on its own.
  for (const auto& binding : old) (void)ipc_->runCommand(binding.unbind);
  for (const auto& binding : wanted) {
    if (auto done = ipc_->runCommand(binding.bind); !done) {
      log_.warn("{}: sway refused \"{}\": {}", who_, binding.bind, done.error().message);
    }
  }
  std::lock_guard hold(lock_);
  bound_ = std::move(wanted);
}

void SwayRuntimeBindings::unbind() {
  std::lock_guard one(rebinding_);
  std::vector<Commands> old;
  {
    std::lock_guard hold(lock_);
    old.swap(bound_);
  }
  for (const auto& binding : old) (void)ipc_->runCommand(binding.unbind);
}

void SwayRuntimeBindings::stop() {
  // Goes first, joining the event thread so that no reload can bind again after unbind. rebinding_
  // must not be held here, as that thread may be waiting for it in rebind.
  subscription_.reset();
  if (ipc_) unbind();
  std::lock_guard one(rebinding_);
  ipc_.reset();
  wanted_ = nullptr;
}

std::vector<std::string> SwayRuntimeBindings::boundCommands() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> commands;
  commands.reserve(bound_.size());
  for (const auto& binding : bound_) commands.push_back(binding.bind);
  return commands;
}

}  // namespace orvane
