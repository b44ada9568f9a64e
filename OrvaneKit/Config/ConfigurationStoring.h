#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"

namespace orvane {

// Why a configuration could not be saved.
//   directory    the folder of the file could not be created
//   credentials  the credential store refused an API key; the file was not touched
//   encoding     the configuration could not be written as JSON
//   fileWrite    the new file could not be written or put in place; the old one stays
struct ConfigurationStoreError {
  enum class Code { directory, credentials, encoding, fileWrite };

  Code code = Code::fileWrite;
  std::string message;

  static ConfigurationStoreError directory(std::string message) { return {Code::directory, std::move(message)}; }
  static ConfigurationStoreError credentials(std::string message) { return {Code::credentials, std::move(message)}; }
  static ConfigurationStoreError encoding(std::string message) { return {Code::encoding, std::move(message)}; }
  static ConfigurationStoreError fileWrite(std::string message) { return {Code::fileWrite, std::move(message)}; }

  bool operator==(const ConfigurationStoreError&) const = default;
};

// Reads, writes and deletes the stored configuration.
class ConfigurationStoring {
public:
  ConfigurationStoring() = default;
  virtual ~ConfigurationStoring() = default;
  ConfigurationStoring(const ConfigurationStoring&) = delete;
  ConfigurationStoring& operator=(const ConfigurationStoring&) = delete;

  // The stored configuration, validated; the defaults when there is none or it
  // cannot be read. Never fails. Blocks on file and credential store.
  virtual Configuration load() = 0;

  // The stored configuration read again after it changed outside the
  // application, or why it cannot be used (it is missing, unreadable or not
  // JSON): then nothing is changed, the file included. A value that cannot be
  // used keeps its value in `running`. Blocks.
  virtual std::expected<Configuration, std::string> reload(const Configuration& running) {
    (void)running;
    return load();
  }

  // Stores the configuration; the old stored one stays whole when this fails.
  virtual std::expected<void, ConfigurationStoreError> save(const Configuration& configuration) = 0;

  // Deletes the stored configuration and its keys; never fails.
  virtual void reset() = 0;

  // After a save: each API key the credential store would not take (kept for
  // the session only) or not delete, as a sentence for the user; empty when
  // every key is where it belongs. Any thread.
  virtual std::vector<std::string> keyStorageProblems() const { return {}; }
};

}  // namespace orvane
