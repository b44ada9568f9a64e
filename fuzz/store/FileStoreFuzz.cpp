// The file store's load and save on arbitrary file contents: never a crash,
// a save of what was loaded reads back the same, and an API key the user wrote
// in the file is never lost (it ends in the credential store or stays in the
// file, and a fresh load finds it).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Config/CredentialStoring.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

namespace fs = std::filesystem;

// A credential store in memory; one byte of the input decides whether it
// takes keys at all.
class MemoryCredentials final : public CredentialStoring {
 public:
  explicit MemoryCredentials(bool refuses) : refuses_(refuses) {}
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view section) override {
    auto found = items.find(std::string(section));
    if (found == items.end()) return std::optional<std::string>();
    return found->second;
  }
  std::expected<void, CredentialError> write(std::string_view section, std::string_view secret) override {
    if (refuses_) return std::unexpected(CredentialError::locked("locked"));
    items[std::string(section)] = std::string(secret);
    return {};
  }
  std::expected<void, CredentialError> remove(std::string_view section) override {
    items.erase(std::string(section));
    return {};
  }
  std::map<std::string, std::string> items;

 private:
  bool refuses_;
};

const char* const kSections[] = {"speechToText", "windowSearch", "agent.vlmPlanner"};

std::string keyIn(const Configuration& c, std::string_view section) {
  if (section == "speechToText") return c.speechToText.api.apiKey;
  if (section == "windowSearch") return c.windowSearch.api.apiKey;
  return c.agent.vlmPlanner.api.apiKey;
}

// The key the user wrote for `section`, if the file is JSON and holds one.
std::string writtenKey(std::string_view text, std::string_view section) {
  if (JSONCodable::exceedsMaximumDepth(text)) return {};
  auto json = nlohmann::json::parse(text, nullptr, false);
  const std::vector<std::string> path =
      section == "agent.vlmPlanner" ? std::vector<std::string>{"agent", "vlmPlanner", "api", "apiKey"}
                                    : std::vector<std::string>{std::string(section), "api", "apiKey"};
  const nlohmann::json* slot = &json;
  for (const auto& key : path) {
    if (!slot->is_object() || !slot->contains(key)) return {};
    slot = &(*slot)[key];
  }
  return slot->is_string() ? slot->get<std::string>() : std::string();
}

}  // namespace

void fuzzOne(std::string_view input) {
  const bool refuses = !input.empty() && (input.front() & 1);
  const std::string_view text = input.empty() ? input : input.substr(1);
  char pattern[] = "/tmp/orvane-fuzz-store-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const fs::path folder = pattern;
  const fs::path file = folder / "config.json";
  std::ofstream(file, std::ios::binary) << text;

  auto credentials = std::make_shared<MemoryCredentials>(refuses);
  FileConfigurationStore store(credentials, file);
  const Configuration loaded = store.load();
  FUZZ_CHECK(loaded.isValid());
  for (const char* section : kSections) {
    const std::string written = writtenKey(text, section);
    // A key in the file wins over the (empty) credential store.
    if (!written.empty()) FUZZ_CHECK(keyIn(loaded, section) == written);
  }
  const auto saved = store.save(loaded);
  FUZZ_CHECK(saved.has_value());
  FileConfigurationStore fresh(credentials, file);
  const Configuration reloaded = fresh.load();
  FUZZ_CHECK(reloaded == loaded);

  // The same text arriving while the application runs: a value or a reason,
  // and a file that is used in part is left exactly as it was.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  Configuration running;
  running.resizeAnchor = Anchor::nearestCorner;
  running.snap.gap = 12;
  FileConfigurationStore watching(std::make_shared<MemoryCredentials>(true), file);
  if (const auto again = watching.reload(running)) {
    FUZZ_CHECK(again->isValid());
    if (watching.lastReadReport().outcome == ConfigurationReadReport::Outcome::partial) {
      std::ifstream in(file, std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FUZZ_CHECK(now == text);
    }
  }

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace orvane::fuzz
