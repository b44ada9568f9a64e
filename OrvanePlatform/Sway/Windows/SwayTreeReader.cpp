/*
 * Keeps one lazily opened IPC connection behind a mutex and sends tree reads and command lists
 * over it, replacing the connection once per call if it is lost.
 */
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"

#include "OrvanePlatform/Sway/SwayIPC.h"

namespace orvane {

SwayTreeReader::SwayTreeReader(std::string socket) : socket_(std::move(socket)) {}
// Defined here because unique_ptr needs the full SwayIPC type to destroy it, and the header only
// declares it.
SwayTreeReader::~SwayTreeReader() = default;

// The caller must hold mutex_: the pointer returned is good only until ipc_ is reset. A failed
// connect leaves ipc_ empty, so the next call tries again.
std::expected<SwayIPC*, SwayError> SwayTreeReader::connection() {
  if (ipc_) return ipc_.get();
  auto opened = socket_.empty() ? SwayIPC::connect() : SwayIPC::connect(socket_);
  if (!opened) return std::unexpected(opened.error());
  ipc_ = std::move(*opened);
  return ipc_.get();
}

std::expected<SwayLayout, SwayError> SwayTreeReader::layout() {
  std::lock_guard lock(mutex_);
  // One retry on a fresh connection: sway may have restarted since.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ipc = connection();
    if (!ipc) return std::unexpected(ipc.error());
    auto tree = (*ipc)->getTree();
    if (tree) return parseSwayTree(*tree);
    if (tree.error().code != SwayError::Code::connectionLost) return std::unexpected(tree.error());
    ipc_.reset();
    if (attempt == 1) return std::unexpected(tree.error());
  }
  return std::unexpected(SwayError::connectionLost("sway's IPC socket closed"));
}

std::expected<void, SwayError> SwayTreeReader::command(std::string_view command) {
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ipc = connection();
    if (!ipc) return std::unexpected(ipc.error());
    auto ran = (*ipc)->runCommand(command);
    // Success and sway's own refusal both end here; only a lost connection leads to another
    // attempt.
    if (ran || ran.error().code != SwayError::Code::connectionLost) return ran;
    ipc_.reset();
    if (attempt == 1) return ran;
  }
  return std::unexpected(SwayError::connectionLost("sway's IPC socket closed"));
}

}  // namespace orvane
