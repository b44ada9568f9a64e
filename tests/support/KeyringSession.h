#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"

namespace orvane::test {

// A private session bus with gnome-keyring serving the Secret Service on it,
// its keyrings in a temporary home, the "login" keyring created and unlocked.
// `activate()` points this process at the bus; libsecret binds to the first
// bus it sees, so a test binary uses one session for all its tests.
class KeyringSession {
public:
  static std::expected<KeyringSession, std::string> start();

  KeyringSession(KeyringSession&& other) noexcept;
  KeyringSession& operator=(KeyringSession&&) = delete;
  ~KeyringSession();

  const std::string& busAddress() const { return busAddress_; }
  // Sets DBUS_SESSION_BUS_ADDRESS of this process to the session's bus.
  void activate() const;

private:
  KeyringSession() = default;

  std::filesystem::path home_;
  ChildProcess process_;
  std::string busAddress_;
};

}  // namespace orvane::test
