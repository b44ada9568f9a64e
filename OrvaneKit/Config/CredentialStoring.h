#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// Why the credential store could not do what it was asked.
//   unavailable  there is no credential service in this session at all
//   locked       the service runs but its keyring is locked
//   failed       the service answered with an error
struct CredentialError {
  enum class Code { unavailable, locked, failed };

  Code code = Code::failed;
  std::string message;

  static CredentialError unavailable(std::string message) { return {Code::unavailable, std::move(message)}; }
  static CredentialError locked(std::string message) { return {Code::locked, std::move(message)}; }
  static CredentialError failed(std::string message) { return {Code::failed, std::move(message)}; }

  bool operator==(const CredentialError&) const = default;
};

// Keeps one secret per named section (the endpoint API keys) outside the
// configuration file. A read tells "there is no item" (an empty optional)
// apart from "the item could not be read" (an error), so that a caller never
// mistakes a locked keyring for a cleared key.
class CredentialStoring {
public:
  CredentialStoring() = default;
  virtual ~CredentialStoring() = default;
  CredentialStoring(const CredentialStoring&) = delete;
  CredentialStoring& operator=(const CredentialStoring&) = delete;

  // The stored secret of `section`, or nothing when no item exists. Blocks;
  // any thread.
  virtual std::expected<std::optional<std::string>, CredentialError> read(std::string_view section) = 0;

  // Stores `secret` for `section`, replacing an earlier one. Blocks; any thread.
  virtual std::expected<void, CredentialError> write(std::string_view section, std::string_view secret) = 0;

  // Deletes the item of `section`; deleting an item that does not exist
  // succeeds. Blocks; any thread.
  virtual std::expected<void, CredentialError> remove(std::string_view section) = 0;
};

}  // namespace orvane
