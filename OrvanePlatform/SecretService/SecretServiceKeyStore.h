#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Config/CredentialStoring.h"

typedef struct _SecretService SecretService;
typedef struct _GError GError;
typedef struct _GDBusConnection GDBusConnection;

namespace orvane {

// The endpoint API keys as Secret Service items (libsecret): schema
// "com.brevik.orvane.apikey", one item per section under the attribute
// "section", stored in the default collection.
//
// When the session has no Secret Service every call answers `unavailable` and
// one warning is logged for the process; the caller then keeps its keys in
// memory. A locked keyring answers `locked`: nothing here unlocks it or shows
// a prompt, since that would block the caller on a dialog.
//
// The session bus going away does not end the process (GLib's shared
// connection would raise SIGTERM): calls answer `unavailable` with the reason
// while it is gone, and each call connects again until a bus and a Secret
// Service answer.
class SecretServiceKeyStore final : public CredentialStoring {
public:
  static constexpr std::string_view schemaName = "com.brevik.orvane.apikey";
  static constexpr std::string_view sectionAttribute = "section";

  SecretServiceKeyStore() = default;
  ~SecretServiceKeyStore() override;

  std::expected<std::optional<std::string>, CredentialError> read(std::string_view section) override;
  std::expected<void, CredentialError> write(std::string_view section, std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view section) override;

private:
  // The connected service, connecting when there is none or its bus closed;
  // why there is none.
  std::expected<SecretService*, CredentialError> service();
  // Lets go of the service, so the next call connects again.
  void disconnect();
  // The error of a failed call; one that means the service or its bus is gone
  // lets go of the service.
  std::expected<void, CredentialError> failedCall(const GError* error, std::string_view what);

  std::mutex mutex_;
  SecretService* service_ = nullptr;
  // The session bus connection the service is on, held with it.
  GDBusConnection* bus_ = nullptr;
};

}  // namespace orvane
