#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Models/GroundingModel.h"

namespace orvane {

// The fixed catalogue of detection models the agent can locate targets with.
struct GroundingModelCatalog {
  GroundingModelCatalog() = delete;

  static constexpr std::string_view plannerVLMID = "grounding.plannerVLM";
  static constexpr std::string_view locateAnythingPrefix = "grounding.locateanything:";

  // The hub repository publishing the GGUF conversions.
  static constexpr std::string_view locateAnythingCppRepo = "brevik/locate-anything.cpp-gguf";
  static constexpr std::string_view locateAnythingCppQ8 = "brevik/locate-anything.cpp-gguf:locate-anything-q8_0.gguf";
  static constexpr std::string_view locateAnythingCppQ4 = "brevik/locate-anything.cpp-gguf:locate-anything-q4_k.gguf";
  static constexpr std::string_view defaultLocateAnythingModel = locateAnythingCppQ8;
  static constexpr std::string_view locateAnything8Bit = "mlx-community/LocateAnything-3B-8bit";
  static constexpr std::string_view locateAnything4Bit = "mlx-community/LocateAnything-3B-4bit";

  // The hub the download URLs point at, unless HF_ENDPOINT names another (the
  // hub clients' own setting for a mirror).
  static constexpr std::string_view defaultHubEndpoint = "https://huggingface.co";
  // HF_ENDPOINT without trailing slashes when it is set and not empty, else
  // the default hub.
  static std::string hubEndpoint();
  // "<hub>/<repo>/resolve/main/<file>".
  static std::string hubFileURL(std::string_view hub, std::string_view repoID, std::string_view fileName);

  // The four rows, with download URLs on the given hub.
  static std::vector<GroundingModelSpec> catalogue(std::string_view hub);

  // The four rows on hubEndpoint(), built once on first use: the two GGUF
  // files (q8_0, q4_k) and the two MLX conversions, which this application
  // cannot run or download.
  static const std::vector<GroundingModelSpec>& known();
  // known() filtered to the rows the application can run, order kept.
  static std::vector<GroundingModelSpec> supported();
  // The first known row whose id or repository id equals `id`; the shared
  // GGUF repository id gives the q8_0 row.
  static std::optional<GroundingModelSpec> spec(std::string_view id);

  // "grounding.locateanything:" + id.
  static std::string modelID(std::string_view id);
  // The grounding id inside a model id, or none without the prefix.
  static std::optional<std::string> idFromModelID(std::string_view modelID);
  // directory/<diskKey>/<fileName> of spec(id); none without both.
  static std::optional<std::filesystem::path> localModelURL(std::string_view id,
                                                            const std::filesystem::path& directory);
  // spec(id)'s size, or `fallback`.
  static std::int64_t approxBytes(std::string_view id, std::int64_t fallback);
};

}  // namespace orvane
