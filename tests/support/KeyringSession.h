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
  //   withLoginKeyring     the "login" keyring exists, unlocked, as the default
  //   withoutLoginKeyring  the service runs but has no default keyring: a store
  //                        into it fails (no prompt can create one without a display)
  enum class Keyrings { withLoginKeyring, withoutLoginKeyring };
  static std::expected<KeyringSession, std::string> start(Keyrings keyrings = Keyrings::withLoginKeyring);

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
