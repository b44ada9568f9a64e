#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelInfo.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

struct Configuration;

// What a model row offers, stored by raw name, in this order:
//   use        make it the modality's model
//   download   fetch its files (in-process models that are not downloaded)
//   reveal     show its folder
//   delete     remove its files
//   configure  edit the endpoint (endpoint rows)
enum class ModelRowAction { use, download, reveal, deleteFiles, configure };

std::string_view toString(ModelRowAction action);
template <>
std::optional<ModelRowAction> fromString<ModelRowAction>(std::string_view text);
template <>
std::span<const ModelRowAction> allCases<ModelRowAction>();

// The title of a modality's section and endpoint editor: "Speech to Text",
// "Search", "Agent Planner", "Agent Grounding".
std::string_view modalityTitle(ModelModality modality);

// What a row of a model with no build this machine can load adds to its name,
// and the reason its status gives.
inline constexpr std::string_view notRunnableSuffix = " \u2014 coming soon";
inline constexpr std::string_view notRunnableReason = "not available on Linux";

// One model of the model pane, identified by `id`.
struct ModelRow {
  std::string id;
  std::string displayName;
  std::string sourceID;  // where its files come from; empty for models without files
  ModelModality modality = ModelModality::speechToText;
  BackendCategory category = BackendCategory::system;
  ModelStatus status = ModelStatus::unknown();
  std::int64_t expectedBytes = 0;
  std::int64_t onDiskBytes = 0;
  bool isSelected = false;  // the configuration selects it for its modality
  std::vector<ModelRowAction> actions;
  bool sharesDiskKey = false;  // another row of the same rendering uses its files

  // The glyph, a space and the status label, for example "✓ ready".
  std::string statusText() const;
  // "" when not selected; "active" when selected and ready or unknown;
  // "selected" when selected in any other status.
  std::string selectionLabel() const;
  // The category's runs label, for example "on-device (llama.cpp GGUF)".
  std::string runsText() const;
  // The human size of the bytes on disk, "" when none.
  std::string sizeText() const;
  // The human size of the expected download, "" when unknown.
  std::string downloadSizeText() const;
  // "On disk …" when bytes are on disk, else "Download size …" when a size is
  // expected, else "".
  std::string footprintText() const;

  bool operator==(const ModelRow&) const = default;
};

// The rows of one modality, identified by the modality's raw value.
struct ModelManagerSection {
  ModelModality modality = ModelModality::speechToText;
  std::string title;
  std::vector<ModelRow> rows;

  bool operator==(const ModelManagerSection&) const = default;
};

// The endpoint editor of one modality.
struct EndpointEditorState {
  ModelModality modality = ModelModality::speechToText;
  std::string title;
  BackendCategory selectedCategory = BackendCategory::system;
  APIEndpointConfig api;

  bool usesAPI() const { return isAPICategory(selectedCategory); }
  bool isConfigured() const { return api.isConfigured(); }

  bool operator==(const EndpointEditorState&) const = default;
};

struct ModelManagerViewState {
  // Cache space above the models' own that is worth a note: 50 MiB.
  static constexpr std::int64_t cacheLineThresholdBytes = 52'428'800;

  std::vector<ModelManagerSection> sections;
  std::int64_t totalOnDiskBytes = 0;  // shared files counted once
  std::int64_t cacheOnDiskBytes = 0;  // the whole models folder
  std::string summaryLine;
  std::vector<EndpointEditorState> endpoints;
  // The models folder, when the last refresh found it cannot be used, and
  // why (ModelStorage::directoryProblem); none while it can.
  struct FolderProblem {
    std::string path;
    std::string reason;
    bool operator==(const FolderProblem&) const = default;
  };
  std::optional<FolderProblem> modelsFolderProblem;

  // The folder's bytes beyond the models' own; never negative.
  std::int64_t reclaimableBytes() const;
  // "Cache folder: 4.2 GB (1.1 GB reclaimable)", or "" below the threshold.
  std::string cacheLine() const;

  bool operator==(const ModelManagerViewState&) const = default;
};

// Turns probed models and the configuration into the model pane's state.
// Pure; any thread.
struct ModelManagerRenderer {
  ModelManagerRenderer() = delete;

  // `infos` in catalogue order; `cacheOnDiskBytes` the size of the whole
  // models folder.
  static ModelManagerViewState render(const std::vector<ModelInfo>& infos, const Configuration& config,
                                      std::int64_t cacheOnDiskBytes);

  // The model id the configuration selects per modality; no vision entry
  // while the describe backend is off.
  static std::map<ModelModality, std::string> selectedIDs(const Configuration& config);

  static ModelRow row(const ModelInfo& info, bool isSelected, const std::set<std::string>& sharedKeys);

  // Always four, in the order speech to text, vision, planner, grounding; the
  // grounding editor holds the empty endpoint.
  static std::vector<EndpointEditorState> buildEndpointStates(const Configuration& config);
};

}  // namespace orvane
