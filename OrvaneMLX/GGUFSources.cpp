/*
 * Maps a model id to the repository that holds its GGUF build, then picks the two files to fetch
 * from that repository's listing. The catalogue's own table is asked first, and an unmapped id
 * passes through unchanged unless the catalogue knows it. File choice compares upper-cased names
 * against ordered preferences. Nothing here keeps state or touches the network.
 */
#include "OrvaneMLX/GGUFSources.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "OrvaneKit/Models/VLMModelCatalog.h"

namespace orvane {
namespace {

bool isCatalogueID(std::string_view id) {
  const auto& known = VLMModelCatalog::known();
  return std::any_of(known.begin(), known.end(), [&](const VLMModelSpec& spec) { return spec.repoID == id; });
}

// The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first file of `files` whose upper-cased name holds the first preference,
// else the second, and so on; else the first file.
std::optional<std::string> pick(const std::vector<std::string>& files, std::initializer_list<std::string_view> prefs) {
  // The preferences must be given in upper case, since only the file name is folded. Preference
  // order beats listing order: with Q8_0 listed before Q4_K_M, the language model is still Q4_K_M.
  if (files.empty()) return std::nullopt;
  for (std::string_view pref : prefs) {
    for (const std::string& file : files) {
      if (upper(file).find(pref) != std::string::npos) return file;
    }
  }
  return files.front();
}

}  // namespace

std::expected<std::string, LocalRuntimeError> GGUFSources::source(std::string_view modelID) {
  if (auto build = VLMModelCatalog::linuxBuildSource(modelID)) return *build;
  if (isCatalogueID(modelID)) {
    return std::unexpected(LocalRuntimeError{fmt::format("no GGUF build of {} is known on Linux", modelID)});
  }
  return std::string(modelID);
}

std::vector<std::string> GGUFSources::unavailableCatalogueIDs() {
  // The set drops repeated ids and returns the rest in sorted order.
  std::set<std::string> ids;
  for (const VLMModelSpec& spec : VLMModelCatalog::known()) {
    if (!source(spec.repoID)) ids.insert(spec.repoID);
  }
  return {ids.begin(), ids.end()};
}

std::expected<GGUFSources::Choice, LocalRuntimeError> GGUFSources::choose(std::string_view modelID,
                                                                          const std::vector<std::string>& listing) {
  std::vector<std::string> projectors;
  std::vector<std::string> models;
  for (const std::string& file : listing) {
    if (!endsWith(upper(file), ".GGUF")) continue;
    // The projector test comes first because a projector also ends in .gguf and would otherwise
    // compete as a language model.
    if (upper(file).find("MMPROJ") != std::string::npos) {
      projectors.push_back(file);
    } else {
      models.push_back(file);
    }
  }
  const auto projector = pick(projectors, {"F16", "Q8_0"});
  const auto model = pick(models, {"Q4_K_M", "Q8_0", "F16"});
  if (!projector || !model) {
    return std::unexpected(LocalRuntimeError{fmt::format("no GGUF build of {} is known on Linux", modelID)});
  }
  return Choice{*model, *projector};
}

}  // namespace orvane
