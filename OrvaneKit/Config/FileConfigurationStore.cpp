#include "OrvaneKit/Config/FileConfigurationStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OrvaneKit/Config/ConfigurationFileReading.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

using json = nlohmann::json;

// Where each endpoint sits, in memory and in the file.
APIEndpointConfig& endpoint(Configuration& configuration, std::string_view section) {
  if (section == "speechToText") return configuration.speechToText.api;
  if (section == "windowSearch") return configuration.windowSearch.api;
  return configuration.agent.vlmPlanner.api;
}

const APIEndpointConfig& endpoint(const Configuration& configuration, std::string_view section) {
  return endpoint(const_cast<Configuration&>(configuration), section);
}

std::vector<std::string> keyPathInFile(std::string_view section) {
  if (section == "speechToText") return {"speechToText", "api", "apiKey"};
  if (section == "windowSearch") return {"windowSearch", "api", "apiKey"};
  return {"agent", "vlmPlanner", "api", "apiKey"};
}

std::string errnoText(int error) { return std::strerror(error); }

// How a section is named to the user.
std::string_view keyLabel(std::string_view section) {
  if (section == "speechToText") return "speech to text";
  if (section == "windowSearch") return "window search";
  return "the agent's planner";
}

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A fresh random UUID in its upper-case 36-character form.
std::string randomUUID() {
  std::random_device device;
  std::array<unsigned char, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); i += 4) {
    auto word = device();
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

// Whether `name` is ".<file>.<UUID>.tmp" as a save of `file` names its temporary file.
bool isTemporaryFileName(std::string_view name, std::string_view file) {
  const std::string prefix = "." + std::string(file) + ".";
  constexpr std::string_view suffix = ".tmp";
  constexpr std::size_t uuidLength = 36;
  if (name.size() != prefix.size() + uuidLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view uuid = name.substr(prefix.size(), uuidLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string utcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Whether `path` is a folder, not a link to one (a save replaces a link).
bool isFolderItself(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where a save puts the file: `file` itself, or, when it is a symbolic link to
// a regular file of this user (a dotfiles set-up), the file the link leads to,
// so that the link stays and the linked file receives the change. Any other
// link (dangling, to a folder, to someone else's file) is replaced by the
// save like a plain file.
std::filesystem::path saveTarget(const std::filesystem::path& file) {
  struct stat link {};
  if (::lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return file;
  std::error_code error;
  auto target = std::filesystem::canonical(file, error);
  if (error) return file;
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return file;
  return target;
}

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
}

// What a load of this text had to give up; empty when every value was used.
constexpr const char* kTooDeep = "the value is nested more than 512 levels deep";
static_assert(JSONCodable::maximumDepth == 512);

std::vector<ConfigurationFallback> unusedParts(const std::string& text) {
  if (JSONCodable::exceedsMaximumDepth(text)) return {{"", kTooDeep}};
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {{"", "the text is not valid JSON"}};
  std::vector<ConfigurationFallback> fallbacks;
  if (!Configuration::fromJSON(parsed, &fallbacks)) return {{"", "the top level is not a JSON object"}};
  return fallbacks;
}

std::string describe(const std::vector<ConfigurationFallback>& fallbacks) {
  std::string text;
  for (const auto& fallback : fallbacks) {
    if (!text.empty()) text += "; ";
    text += fallback.path.empty() ? "every setting" : fallback.path;
    text += " (" + fallback.reason + ")";
  }
  return text;
}

// Puts the value `source` holds at the dotted `path` into `target` at the
// same place, or removes it there when `source` has none.
void replaceAt(json& target, const json& source, std::string_view path) {
  json* to = &target;
  const json* from = &source;
  while (true) {
    const auto dot = path.find('.');
    const std::string key(path.substr(0, dot));
    const json* next = from != nullptr && from->is_object() && from->contains(key) ? &(*from)[key] : nullptr;
    if (dot == std::string_view::npos || next == nullptr || !to->is_object() || !to->contains(key) ||
        !(*to)[key].is_object()) {
      if (!to->is_object()) return;
      if (next == nullptr) {
        to->erase(key);
      } else {
        (*to)[key] = *next;
      }
      return;
    }
    to = &(*to)[key];
    from = next;
    path.remove_prefix(dot + 1);
  }
}

// The string at `path` in `object`, if there is one.
const json* stringAt(const json& object, const std::vector<std::string>& path) {
  const json* slot = &object;
  for (const auto& key : path) {
    if (!slot->is_object()) return nullptr;
    auto found = slot->find(key);
    if (found == slot->end()) return nullptr;
    slot = &*found;
  }
  return slot->is_string() ? slot : nullptr;
}

// The damaged file as it was, except that an API key in it is blanked where
// the credential store holds that very key: it must not stay on disk in the
// clear. A key the store does not hold stays, or it would be lost. The text
// must have passed the depth check.
std::string copyWithoutKeys(const std::string& text,
                            const std::map<std::string, std::string, std::less<>>& knownKeys) {
  if (JSONCodable::exceedsMaximumDepth(text)) return text;
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return text;
  bool blanked = false;
  for (std::string_view section : FileConfigurationStore::keySections) {
    nlohmann::ordered_json* slot = &parsed;
    for (const auto& key : keyPathInFile(section)) {
      if (!slot->is_object() || !slot->contains(key)) {
        slot = nullptr;
        break;
      }
      slot = &(*slot)[key];
    }
    auto known = knownKeys.find(section);
    if (slot != nullptr && slot->is_string() && !slot->get_ref<const std::string&>().empty() &&
        known != knownKeys.end() && known->second == slot->get_ref<const std::string&>()) {
      *slot = "";
      blanked = true;
    }
  }
  if (!blanked) return text;
  try {
    return parsed.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return text;
  }
}

}  // namespace

std::filesystem::path FileConfigurationStore::defaultFileURL(const EnvironmentLookup& environment) {
  // Without any home folder the name stays relative, as it always was.
  const std::filesystem::path base = base_folders::configHome(environment).value_or(".config");
  return base / "orvane" / "config.json";
}

FileConfigurationStore::FileConfigurationStore(std::shared_ptr<CredentialStoring> credentials,
                                               std::optional<std::filesystem::path> fileURL)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()), credentials_(std::move(credentials)) {}

bool FileConfigurationStore::decodeText(const std::string& text, const Configuration* running, Configuration& result,
                                        std::vector<ConfigurationFallback>& fallbacks) {
  // Checked before anything recursive touches the value; such a file is
  // kept aside as it is (see preserveDamagedFile), its keys with it.
  if (JSONCodable::exceedsMaximumDepth(text)) {
    fallbacks.push_back({"", kTooDeep});
    return false;
  }
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    fallbacks.push_back({"", "the text is not valid JSON"});
    return false;
  }
  auto decoded = Configuration::fromJSON(parsed, &fallbacks);
  if (!decoded) {
    fallbacks.push_back({"", "the top level is not a JSON object"});
    return false;
  }
  if (running != nullptr && !fallbacks.empty()) {
    // Read again with the running value in place of each value that could
    // not be used, so that a slip in an edit leaves the setting as it was
    // rather than resetting it. Keys come from the file or the credential
    // store below, never from this copy.
    json runningJSON = running->toJSON();
    for (std::string_view section : keySections) {
      const auto path = keyPathInFile(section);
      json* slot = &runningJSON;
      for (const auto& key : path) slot = &(*slot)[key];
      *slot = "";
    }
    json merged = parsed;
    for (const auto& fallback : fallbacks) replaceAt(merged, runningJSON, fallback.path);
    if (auto again = Configuration::fromJSON(merged)) decoded = std::move(again);
  }
  result = std::move(*decoded);
  // A section that fell back still hands over the key the user wrote in it:
  // read from the file itself, it moves or stays by the usual rules.
  for (std::string_view section : keySections) {
    APIEndpointConfig& api = endpoint(result, section);
    const json* key = stringAt(parsed, keyPathInFile(section));
    if (api.apiKey.empty() && key != nullptr) api.apiKey = key->get<std::string>();
  }
  return true;
}

Configuration FileConfigurationStore::load() {
  std::lock_guard lock(mutex_);
  ConfigurationReadReport report;
  Configuration result = Configuration::defaultValue();
  std::optional<std::string> partlyUsed;
  auto text = readConfigurationFile(fileURL_);
  if (!text) {
    // No file is the normal first start. A file that is there but cannot be
    // read is not, and a save would replace it.
    const auto& failure = text.error();
    if (failure.kind != ConfigurationReadFailure::Kind::missing) {
      report.outcome = ConfigurationReadReport::Outcome::unusable;
      report.readFailure = failure.kind;
      report.problem = failure.reason;
    }
    if (failure.kind == ConfigurationReadFailure::Kind::folder && isFolderItself(fileURL_)) {
      // Nothing to keep aside, and no save can replace a folder.
      report.unsavable = true;
      Log::app().warn("{} is a folder; using the default settings; changes cannot be saved until it is moved away",
                      fileURL_.string());
    } else if (failure.kind == ConfigurationReadFailure::Kind::notRegularFile) {
      Log::app().warn("{} cannot be used ({}); using the default settings; the next save replaces it",
                      fileURL_.string(), failure.reason);
    } else if (failure.kind != ConfigurationReadFailure::Kind::missing) {
      Log::app().warn("{} cannot be read ({}); using the default settings; the file is kept as {}.corrupt-<time> "
                      "before the next save replaces it",
                      fileURL_.string(), failure.reason, fileURL_.filename().string());
    }
  } else {
    std::vector<ConfigurationFallback> fallbacks;
    const bool used = decodeText(*text, nullptr, result, fallbacks);
    if (fallbacks.empty()) {
      cleanFileHash_ = std::hash<std::string>{}(*text);
    } else {
      report.outcome = used ? ConfigurationReadReport::Outcome::partial : ConfigurationReadReport::Outcome::unusable;
      if (used) {
        report.fallbacks = fallbacks;
        partlyUsed = *text;
      } else {
        report.problem = fallbacks.front().reason;
        Log::app().warn("{} could not be read in full, so these settings keep their defaults: {}; the file is "
                        "kept as {}.corrupt-<time> before the next save replaces it",
                        fileURL_.string(), describe(fallbacks), fileURL_.filename().string());
      }
    }
  }

  Configuration validated = result.validated();
  if (validated != result) {
    Log::app().error("config.json had out-of-range values; clamping to sane bounds");
    result = std::move(validated);
  }

  bool movedFromFile = false;
  loadKeys(result, movedFromFile);
  // The values that took their defaults are in the file alone: a copy is
  // kept now, so the user can be told where it is before anything replaces it.
  if (partlyUsed) {
    report.copy = keepCopyLocked(*partlyUsed);
    Log::app().warn("{} could not be read in full, so these settings keep their defaults: {}; the file as it was "
                    "is kept as {}",
                    fileURL_.string(), describe(report.fallbacks),
                    report.copy ? report.copy->string() : "nothing (the copy failed)");
  }
  if (movedFromFile) {
    // Rewrite once so the file no longer holds the key; if that fails the
    // file stays as it was and the loaded value stands.
    if (auto saved = saveLocked(result); !saved) {
      Log::app().warn("{} still holds an API key: rewriting it failed: {}", fileURL_.string(),
                      saved.error().message);
    }
  }
  lastReport_ = std::move(report);
  return result;
}

std::expected<Configuration, std::string> FileConfigurationStore::reload(const Configuration& running) {
  std::lock_guard lock(mutex_);
  ConfigurationReadReport report;
  report.outcome = ConfigurationReadReport::Outcome::unusable;
  auto text = readConfigurationFile(fileURL_);
  if (!text) {
    report.readFailure = text.error().kind;
    report.problem = text.error().reason;
    report.unsavable = text.error().kind == ConfigurationReadFailure::Kind::folder && isFolderItself(fileURL_);
    lastReport_ = report;
    return std::unexpected(text.error().reason);
  }
  Configuration result = Configuration::defaultValue();
  std::vector<ConfigurationFallback> fallbacks;
  if (!decodeText(*text, &running, result, fallbacks)) {
    report.problem = fallbacks.front().reason;
    lastReport_ = report;
    return std::unexpected(report.problem);
  }
  // The section decoder speaks of the launch rule; here the section kept
  // what was running.
  constexpr std::string_view resetPrefix = "the whole section was reset to its defaults: ";
  for (auto& fallback : fallbacks) {
    if (fallback.reason.starts_with(resetPrefix)) {
      fallback.reason = "the whole section could not be read: " + fallback.reason.substr(resetPrefix.size());
    }
  }
  report.outcome = fallbacks.empty() ? ConfigurationReadReport::Outcome::clean
                                     : ConfigurationReadReport::Outcome::partial;
  report.fallbacks = fallbacks;
  report.keptRunningValues = !fallbacks.empty();
  if (fallbacks.empty()) cleanFileHash_ = std::hash<std::string>{}(*text);

  Configuration validated = result.validated();
  if (validated != result) {
    Log::app().error("config.json had out-of-range values; clamping to sane bounds");
    result = std::move(validated);
  }
  bool movedFromFile = false;
  loadKeys(result, movedFromFile);
  // A key kept for the session only (the credential store would not take it)
  // is in neither the file nor the store: the running one stays, as it does
  // where the store cannot be read just now.
  for (std::string_view section : keySections) {
    std::string& key = endpoint(result, section).apiKey;
    const std::string& runningKey = endpoint(running, section).apiKey;
    if (key.empty() && !runningKey.empty()) key = runningKey;
  }
  if (!fallbacks.empty()) {
    report.copy = keepCopyLocked(*text);
    Log::app().warn("{} could not be read in full, so these settings keep their running values: {}; the file as "
                    "it was is kept as {}",
                    fileURL_.string(), describe(fallbacks),
                    report.copy ? report.copy->string() : "nothing (the copy failed)");
  } else if (movedFromFile) {
    // A key typed into a file that reads in full moves out of it at once, as
    // at launch. A file with values that could not be read is not rewritten
    // until the user changes a setting, and the key leaves it then.
    if (auto saved = saveLocked(result); !saved) {
      Log::app().warn("{} still holds an API key: rewriting it failed: {}", fileURL_.string(),
                      saved.error().message);
    }
  }
  lastReport_ = std::move(report);
  return result;
}

ConfigurationReadReport FileConfigurationStore::lastReadReport() const {
  std::lock_guard lock(mutex_);
  return lastReport_;
}

std::optional<std::filesystem::path> FileConfigurationStore::keepCopyLocked(const std::string& text) {
  const auto hash = std::hash<std::string>{}(text);
  if (keptAside_ && keptAside_->first == hash) return keptAside_->second;
  const std::string bytes = copyWithoutKeys(text, knownKeys_);
  // A file left broken is read at every launch: the copy an earlier one made
  // of the same text serves again, rather than one more copy each time.
  if (auto earlier = existingCopy(bytes)) {
    keptAside_ = {hash, *earlier};
    return earlier;
  }
  auto copy = copyAside(saveTarget(fileURL_), bytes, /*keepAsIs=*/false);
  if (!copy) {
    Log::app().warn("{}", copy.error().message);
    return std::nullopt;
  }
  keptAside_ = {hash, *copy};
  return *copy;
}

void FileConfigurationStore::loadKeys(Configuration& configuration, bool& movedFromFile) {
  for (std::string_view section : keySections) {
    APIEndpointConfig& api = endpoint(configuration, section);
    unmovedFileKeys_.erase(std::string(section));
    if (!api.apiKey.empty()) {
      // A key in the file: it moves to the credential store.
      if (!credentials_) {
        unmovedFileKeys_.insert_or_assign(std::string(section), api.apiKey);
        continue;
      }
      auto written = credentials_->write(section, api.apiKey);
      if (written) {
        knownKeys_.insert_or_assign(std::string(section), api.apiKey);
        movedFromFile = true;
      } else {
        unmovedFileKeys_.insert_or_assign(std::string(section), api.apiKey);
        if (written.error().code != CredentialError::Code::unavailable) {
          Log::app().warn("the API key of {} found in {} could not be moved to the credential store: {}", section,
                          fileURL_.string(), written.error().message);
        }
      }
      continue;
    }
    if (!credentials_) continue;
    auto read = credentials_->read(section);
    if (!read) {
      // Not the same as "no key": the item stays untouched, and nothing here
      // will delete it, since no key was loaded that the user could clear.
      knownKeys_.erase(std::string(section));
      if (read.error().code != CredentialError::Code::unavailable) {
        Log::app().warn("the API key of {} could not be read from the credential store: {}", section,
                        read.error().message);
      }
    } else if (*read) {
      api.apiKey = **read;
      knownKeys_.insert_or_assign(std::string(section), **read);
    } else {
      knownKeys_.erase(std::string(section));
    }
  }
}

std::expected<void, ConfigurationStoreError> FileConfigurationStore::save(const Configuration& configuration) {
  std::lock_guard lock(mutex_);
  return saveLocked(configuration);
}

std::expected<void, ConfigurationStoreError> FileConfigurationStore::storeKeys(const Configuration& configuration) {
  // Saving never depends on the credential store: a key it refuses is kept
  // in memory for the session (the configuration the caller holds still has
  // it) and named in keyStorageProblems(); the file is saved without it.
  for (std::string_view section : keySections) {
    const std::string& key = endpoint(configuration, section).apiKey;
    const std::string name(section);
    auto known = knownKeys_.find(section);
    auto unmoved = unmovedFileKeys_.find(section);
    const bool keptInFile = unmoved != unmovedFileKeys_.end() && unmoved->second == key;
    if (!key.empty()) {
      if (known != knownKeys_.end() && known->second == key) {
        keyProblems_.erase(name);
        continue;
      }
      if (!credentials_) {
        // Still cannot move the key the file holds: it stays in the file.
        if (keptInFile) continue;
        keyProblems_.insert_or_assign(name, fmt::format("the API key for {} is kept for this session only: there is "
                                                        "no Secret Service",
                                                        keyLabel(section)));
        continue;
      }
      auto written = credentials_->write(section, key);
      if (written) {
        knownKeys_.insert_or_assign(name, key);
        unmovedFileKeys_.erase(name);
        keyProblems_.erase(name);
      } else if (!keptInFile) {
        keyProblems_.insert_or_assign(name, fmt::format("the API key for {} is kept for this session only: {}",
                                                        keyLabel(section), written.error().message));
      }
    } else if (known != knownKeys_.end() && credentials_) {
      // The user cleared a key this store had loaded or written.
      auto removed = credentials_->remove(section);
      if (removed || removed.error().code == CredentialError::Code::unavailable) {
        knownKeys_.erase(known);
        keyProblems_.erase(name);
      } else {
        // Tried again at the next save.
        keyProblems_.insert_or_assign(
            name, fmt::format("the cleared API key for {} is still in the keyring and comes back at the next launch: {}",
                              keyLabel(section), removed.error().message));
      }
    } else {
      keyProblems_.erase(name);
    }
  }
  return {};
}

std::vector<std::string> FileConfigurationStore::keyStorageProblems() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> problems;
  for (const auto& [section, problem] : keyProblems_) problems.push_back(problem);
  return problems;
}

std::optional<std::filesystem::path> FileConfigurationStore::existingCopy(const std::string& bytes) const {
  const std::string prefix = fileURL_.filename().string() + ".corrupt-";
  std::vector<std::filesystem::path> copies;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fileURL_.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path());
  }
  // The names carry the time: the newest few are enough.
  std::sort(copies.begin(), copies.end(), std::greater<>());
  if (copies.size() > 8) copies.resize(8);
  for (const auto& copy : copies) {
    struct stat info {};
    if (::lstat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto kept = readConfigurationFile(copy);
    if (kept && *kept == bytes) return copy;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, ConfigurationStoreError> FileConfigurationStore::copyAside(
    const std::filesystem::path& target, const std::optional<std::string>& text, bool keepAsIs) {
  const std::string base = fileURL_.filename().string() + ".corrupt-" + utcTimestamp();
  const auto directory = fileURL_.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto copyPath = directory / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    if (keepAsIs) {
      // Keep the file itself under the new name; a file we could read is
      // copied byte for byte where a link cannot be made.
      // The linked file, not the link: the link would lead to the new text.
      if (::link(target.c_str(), copyPath.c_str()) == 0) return copyPath;
      if (errno == EEXIST) continue;
      if (!text) {
        return std::unexpected(ConfigurationStoreError::fileWrite(
            fmt::format("{} cannot be read or kept aside ({}); it was not replaced", fileURL_.string(),
                        errnoText(errno))));
      }
    }
    FileDescriptor copy(::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (copy.fd < 0 && errno == EEXIST) continue;
    if (copy.fd < 0 || !writeAll(copy.fd, *text) || ::fsync(copy.fd) != 0) {
      int error = errno;
      ::unlink(copyPath.c_str());
      return std::unexpected(ConfigurationStoreError::fileWrite(
          fmt::format("{} could not be kept aside as {} ({}); it was not replaced", fileURL_.string(),
                      copyPath.filename().string(), errnoText(error))));
    }
    return copyPath;
  }
  return std::unexpected(ConfigurationStoreError::fileWrite("no free name to keep " + fileURL_.string() + " aside"));
}

std::expected<void, ConfigurationStoreError> FileConfigurationStore::preserveDamagedFile(
    const std::filesystem::path& target) {
  using Kind = ConfigurationReadFailure::Kind;
  auto text = readConfigurationFile(fileURL_);
  if (!text && text.error().kind == Kind::missing) return {};
  // A device, a FIFO or a socket holds no settings to keep.
  if (!text && text.error().kind == Kind::notRegularFile) return {};
  if (text && cleanFileHash_ == std::hash<std::string>{}(*text)) return {};
  if (text && keptAside_ && keptAside_->first == std::hash<std::string>{}(*text)) return {};
  if (text && unusedParts(*text).empty()) return {};
  if (!text && isFolderItself(fileURL_)) {
    // Read after "could not write <file>:" in the alert.
    return std::unexpected(ConfigurationStoreError::fileWrite("it is a folder, not a file"));
  }
  // Too deep to parse safely, or too large to read: kept byte for byte, keys and all.
  const bool keepAsIs = !text || JSONCodable::exceedsMaximumDepth(*text);
  std::optional<std::string> bytes;
  if (text) bytes = keepAsIs ? *text : copyWithoutKeys(*text, knownKeys_);
  auto copy = copyAside(target, bytes, keepAsIs);
  if (!copy) return std::unexpected(copy.error());
  Log::app().warn("kept the previous {} as {}", fileURL_.string(), copy->string());
  return {};
}

std::expected<void, ConfigurationStoreError> FileConfigurationStore::saveLocked(const Configuration& configuration) {
  const auto directory = fileURL_.parent_path();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(ConfigurationStoreError::directory(
        fmt::format("cannot create {}: {}", directory.string(), error.message())));
  }

  if (auto stored = storeKeys(configuration); !stored) return stored;

  Configuration copy = configuration;
  for (std::string_view section : keySections) {
    std::string& key = endpoint(copy, section).apiKey;
    // Only the very key the file already held may stay in it; any other key
    // (a new one, or one the store now holds) is never written to the file.
    auto unmoved = unmovedFileKeys_.find(section);
    if (unmoved == unmovedFileKeys_.end() || unmoved->second != key) key.clear();
  }
  std::string text;
  try {
    text = copy.toJSON().dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ConfigurationStoreError::encoding(e.what()));
  }

  const auto target = saveTarget(fileURL_);
  if (auto kept = preserveDamagedFile(target); !kept) return kept;

  // Readers see the old file or the whole new one, never a part: the bytes go
  // to a hidden file beside it, reach the disk, and replace it in one rename.
  // Beside the target, as a rename cannot cross file systems.
  const auto targetDirectory = target.parent_path();
  const auto temporary = targetDirectory / ("." + target.filename().string() + "." + randomUUID() + ".tmp");
  {
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.fd < 0) {
      return std::unexpected(ConfigurationStoreError::fileWrite(
          fmt::format("cannot create {}: {}", temporary.string(), errnoText(errno))));
    }
    // The creation mode passes through the umask; owner-only is meant exactly.
    bool written = ::fchmod(file.fd, 0600) == 0 && writeAll(file.fd, text) && ::fsync(file.fd) == 0;
    int writeError = errno;
    if (::close(file.release()) != 0 && written) {
      written = false;
      writeError = errno;
    }
    if (!written) {
      ::unlink(temporary.c_str());
      return std::unexpected(ConfigurationStoreError::fileWrite(
          fmt::format("cannot write {}: {}", temporary.string(), errnoText(writeError))));
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int renameError = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(ConfigurationStoreError::fileWrite(
        fmt::format("cannot replace {}: {}", target.string(), errnoText(renameError))));
  }
  ::chmod(target.c_str(), 0600);
  // The rename itself is only durable once the folder is.
  syncDirectory(targetDirectory);
  cleanFileHash_ = std::hash<std::string>{}(text);
  ownWrites_.push_back(*cleanFileHash_);
  if (ownWrites_.size() > kOwnWritesKept) ownWrites_.pop_front();
  return {};
}

bool FileConfigurationStore::takeOwnWrite(const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto hash = std::hash<std::string>{}(text);
  const auto found = std::find(ownWrites_.rbegin(), ownWrites_.rend(), hash);
  if (found == ownWrites_.rend()) return false;
  // The watcher reads in order: what was written before it is behind it too.
  ownWrites_.erase(ownWrites_.begin(), found.base());
  return true;
}

void FileConfigurationStore::reset() {
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  std::filesystem::remove(fileURL_, ignored);
  if (credentials_) {
    for (std::string_view section : keySections) (void)credentials_->remove(section);
  }
  knownKeys_.clear();
  unmovedFileKeys_.clear();
  cleanFileHash_.reset();
  ownWrites_.clear();
  keptAside_.reset();
  keyProblems_.clear();
  lastReport_ = {};
}

std::size_t FileConfigurationStore::removeStrayTemporaryFiles() {
  std::lock_guard lock(mutex_);
  std::size_t removed = 0;
  // Saves through a link leave theirs beside the linked file.
  std::vector<std::filesystem::path> files = {fileURL_};
  if (const auto target = saveTarget(fileURL_); target != fileURL_) files.push_back(target);
  for (const auto& path : files) {
    const std::string file = path.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
      if (!isTemporaryFileName(it->path().filename().string(), file)) continue;
      // Plain files only: nothing is followed or removed through a link.
      std::error_code statusError;
      if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  if (removed > 0) Log::app().info("removed {} temporary files of interrupted saves", removed);
  return removed;
}

bool FileConfigurationStore::resetIfRequested(ConfigurationStoring& store, const EnvironmentLookup& environment) {
  auto value = environment("ORVANE_RESET");
  if (!value || *value != "1") return false;
  store.reset();
  return true;
}

}  // namespace orvane
