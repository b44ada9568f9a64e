#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Config/CredentialStoring.h"

typedef struct _SecretService SecretService;

namespace orvane {

// The endpoint API keys as Secret Service items (libsecret): schema
// "com.brevik.orvane.apikey", one item per section under the attribute
// "section", stored in the default collection.
//
// When the session has no Secret Service every call answers `unavailable` and
// one warning is logged for the process; the caller then keeps its keys in
// memory. A locked keyring answers `locked`: nothing here unlocks it or shows
// a prompt, since that would block the caller on a dialog.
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
  // The connected service, connecting on first use; an error once the session
  // turned out to have none.
  std::expected<SecretService*, CredentialError> service();

  std::mutex mutex_;
  SecretService* service_ = nullptr;
  std::optional<CredentialError> unavailable_;
};

}  // namespace orvane
