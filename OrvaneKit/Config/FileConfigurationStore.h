#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneKit/Config/ConfigurationFileReading.h"
#include "OrvaneKit/Config/ConfigurationStoring.h"
#include "OrvaneKit/Config/CredentialStoring.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// What the last load or reload made of the file, for telling the user.
//   clean     every value was used, or there was no file
//   partial   the file was read, but the values in `fallbacks` could not be
//             used: at launch they took their defaults; on a reload they kept
//             their running values (`keptRunningValues`)
//   unusable  nothing in the file could be used: `problem` says why
struct ConfigurationReadReport {
  enum class Outcome { clean, partial, unusable };

  Outcome outcome = Outcome::clean;
  std::vector<ConfigurationFallback> fallbacks;
  bool keptRunningValues = false;
  std::string problem;
  // Set when the file itself could not be read (a folder, too large…).
  std::optional<ConfigurationReadFailure::Kind> readFailure;
  // A folder in the file's place: no save can succeed until it goes.
  bool unsavable = false;
  // Where the file as it was is kept, once a copy was made.
  std::optional<std::filesystem::path> copy;

  bool operator==(const ConfigurationReadReport&) const = default;
};

// The configuration as one JSON file: keys sorted, pretty-printed, owner-only,
// replaced atomically (a hidden temporary file in the same folder, synced, one
// rename, the folder synced). A file that is a symbolic link to a regular file
// of this user is saved through the link: the linked file is replaced the same
// way in its own folder and the link stays. The three endpoint API keys never
// go into the file: they live in the credential store, one item per section,
// and a key found in a file is moved there.
//
// A file that could not be used in full (not JSON, a value or section that
// fell back to its default) is reported when loading and copied aside as
// "<name>.corrupt-<UTC time>" before a save replaces it, with any API key in
// the copy blanked.
//
// A key found in the file that the credential store cannot take stays in the
// file, unchanged, until a later save moves it: dropping it would lose it.
// Any other key the credential store refuses is kept in memory for the
// session and the rest of the configuration is saved all the same.
//
// The store remembers which keys it knows to be in the credential store (read
// or written by it), so that a save deletes an item only when the user cleared
// a key that was there, never one that merely could not be read.
class FileConfigurationStore final : public ConfigurationStoring {
public:
  // The credential-store sections of the three endpoints.
  static constexpr std::array<std::string_view, 3> keySections = {"speechToText", "windowSearch",
                                                                  "agent.vlmPlanner"};

  // $XDG_CONFIG_HOME/orvane/config.json, else ~/.config/orvane/config.json.
  static std::filesystem::path defaultFileURL(const EnvironmentLookup& environment = processEnvironment);

  // `credentials` null means there is no credential store: keys stay in memory
  // and are never written anywhere.
  explicit FileConfigurationStore(std::shared_ptr<CredentialStoring> credentials,
                                  std::optional<std::filesystem::path> fileURL = std::nullopt);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  Configuration load() override;
  // Refuses a file that is missing, cannot be read, is not JSON or whose top
  // level is no object. A value of the file that cannot be used keeps its
  // value in `running`, and the file is left as it is (a copy is kept aside)
  // until the next save. An API key neither the file nor the credential store
  // holds (one kept for the session) keeps its running value.
  std::expected<Configuration, std::string> reload(const Configuration& running) override;
  // Whether `text` is what one of this store's own saves wrote, not yet
  // taken: a watcher of the file reads it as no edit. Taking it forgets it
  // and every save before it, so the same text written later by someone
  // else is an edit again. Any thread.
  bool takeOwnWrite(const std::string& text);
  // What the last load() or reload() found. Any thread.
  ConfigurationReadReport lastReadReport() const;
  std::vector<std::string> keyStorageProblems() const override;
  std::expected<void, ConfigurationStoreError> save(const Configuration& configuration) override;
  void reset() override;

  // Removes the hidden temporary files of saves that a crash interrupted
  // (".<file name>.<UUID>.tmp" beside the file); answers how many went. Only
  // the single running instance may call it, before its first load, as a
  // running save's file looks the same.
  std::size_t removeStrayTemporaryFiles();

  // Resets `store` when ORVANE_RESET is exactly "1"; answers whether it did.
  static bool resetIfRequested(ConfigurationStoring& store,
                               const EnvironmentLookup& environment = processEnvironment);

private:
  std::expected<void, ConfigurationStoreError> saveLocked(const Configuration& configuration);
  std::expected<void, ConfigurationStoreError> storeKeys(const Configuration& configuration);
  std::expected<void, ConfigurationStoreError> preserveDamagedFile(const std::filesystem::path& target);
  std::expected<std::filesystem::path, ConfigurationStoreError> copyAside(const std::filesystem::path& target,
                                                                         const std::optional<std::string>& text,
                                                                         bool keepAsIs);
  // A copy beside the file holding exactly `bytes`, if one of the newest has.
  std::optional<std::filesystem::path> existingCopy(const std::string& bytes) const;
  // Keeps `text` (keys blanked) beside the file once per text; the copy's path.
  std::optional<std::filesystem::path> keepCopyLocked(const std::string& text);
  // Decodes the file's text into `result`; false when nothing of it can be
  // used. With `running`, values that cannot be used keep the running ones.
  bool decodeText(const std::string& text, const Configuration* running, Configuration& result,
                  std::vector<ConfigurationFallback>& fallbacks);
  void loadKeys(Configuration& configuration, bool& movedFromFile);

  std::filesystem::path fileURL_;
  std::shared_ptr<CredentialStoring> credentials_;
  mutable std::mutex mutex_;
  // Section → the key this store knows the credential store holds.
  std::map<std::string, std::string, std::less<>> knownKeys_;
  // Section → a key found in the file that could not be moved to the
  // credential store (none, locked or failing). Until it moves, saves keep
  // it in the file where the user put it, rather than drop it.
  std::map<std::string, std::string, std::less<>> unmovedFileKeys_;
  // Hash of the file text last read or written whole, which needs no copy.
  std::optional<std::size_t> cleanFileHash_;
  // Hashes of the texts the last saves wrote, oldest first, until a watcher
  // takes them (takeOwnWrite).
  static constexpr std::size_t kOwnWritesKept = 64;
  std::deque<std::size_t> ownWrites_;
  // Hash of the damaged text already kept aside, and where.
  std::optional<std::pair<std::size_t, std::filesystem::path>> keptAside_;
  ConfigurationReadReport lastReport_;
  // Section → why its key is not where it belongs (kept for the session only,
  // or a cleared key still stored), until a save succeeds with it.
  std::map<std::string, std::string, std::less<>> keyProblems_;
};

}  // namespace orvane
