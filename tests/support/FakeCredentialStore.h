/*
 * Keeps secrets in a map keyed by section, which a test can fill or inspect directly through the
 * public fields. Each operation logs itself first, then checks its own error slot, and only then
 * touches the map, so a failing call still shows in the log but changes nothing. An error is not
 * used up by a call: it stays until it is cleared.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Config/CredentialStoring.h"

namespace orvane::test {

// A credential store in memory that records its calls and fails on request.
class FakeCredentialStore final : public CredentialStoring {
public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view section) override {
    calls.push_back("read " + std::string(section));
    if (readError) return std::unexpected(*readError);
    auto found = items.find(std::string(section));
    // A missing section is a success with an empty optional, which callers can tell apart from a
    // failed read.
    if (found == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  std::expected<void, CredentialError> write(std::string_view section, std::string_view secret) override {
    // Only the section is logged, not the secret.
    calls.push_back("write " + std::string(section));
    if (writeError) return std::unexpected(*writeError);
    items[std::string(section)] = std::string(secret);
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view section) override {
    calls.push_back("remove " + std::string(section));
    if (removeError) return std::unexpected(*removeError);
    // Removing a section that is not there succeeds too.
    items.erase(std::string(section));
    return {};
  }

  // Every failure at once, as a session without any credential service.
  void failEverything(const CredentialError& error) { readError = writeError = removeError = error; }
  void heal() { readError = writeError = removeError = std::nullopt; }

  std::map<std::string, std::string> items;
  std::vector<std::string> calls;
  std::optional<CredentialError> readError;
  std::optional<CredentialError> writeError;
  std::optional<CredentialError> removeError;
};

}  // namespace orvane::test
