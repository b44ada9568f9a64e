#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Inference/MLXTransportError.h"

namespace orvane {

// Where the GGUF build of a model comes from on Linux. The catalogue keeps its
// ids (they are stored in configuration files); each entry maps to a
// repository holding a GGUF language model and its vision projector.
struct GGUFSources {
  GGUFSources() = delete;

  // The repository to download from: the table's source for a catalogue id,
  // the id itself for an id outside the catalogue (taken as a GGUF repository
  // of its own). A catalogue id without a known source fails with "no GGUF
  // build of <id> is known on Linux".
  static std::expected<std::string, LocalRuntimeError> source(std::string_view modelID);

  // The catalogue ids without a known GGUF source.
  static std::vector<std::string> unavailableCatalogueIDs();

  // The files to fetch from a repository listing: the projector (a name
  // holding "mmproj", F16 preferred, then Q8_0) and one other ".gguf" (Q4_K_M
  // preferred, then Q8_0, then F16). Fails when either is missing.
  struct Choice {
    std::string languageModel;
    std::string projector;
    bool operator==(const Choice&) const = default;
  };
  static std::expected<Choice, LocalRuntimeError> choose(std::string_view modelID,
                                                         const std::vector<std::string>& listing);
};

}  // namespace orvane
