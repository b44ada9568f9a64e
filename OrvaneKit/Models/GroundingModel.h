#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One detection model the agent can locate targets with, identified by `id`.
// JSON form: an object whose keys are the field names; absent optional fields
// are left out, and may be missing or null when reading.
struct GroundingModelSpec {
  std::string id;      // grounding model id
  std::string repoID;  // hub repository id
  std::optional<std::string> fileName;  // the single model file in the repository (GGUF rows)
  std::string displayName;
  std::int64_t approxBytes = 0;  // expected download size
  bool runtimeSupported = false;  // the application can run it
  BackendCategory runtime = BackendCategory::native;  // native for GGUF files, mlx for MLX conversions
  std::optional<std::string> diskKey;  // folder under the models directory holding the file
  std::optional<std::string> downloadURL;  // direct HTTPS URL of the file

  // Takes the id as optional and uses the repository id when it is not given.
  static GroundingModelSpec make(std::optional<std::string> id, std::string repoID,
                                 std::optional<std::string> fileName, std::string displayName,
                                 std::int64_t approxBytes, bool runtimeSupported, BackendCategory runtime,
                                 std::optional<std::string> diskKey, std::optional<std::string> downloadURL);

  nlohmann::json toJSON() const;
  static std::expected<GroundingModelSpec, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const GroundingModelSpec&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::GroundingModelSpec> {
  std::size_t operator()(const orvane::GroundingModelSpec& spec) const noexcept;
};
