#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One selectable model. JSON form: an object whose keys are the field names;
// "endpoint" and "diskKey" are left out when absent.
struct ModelDescriptor {
  std::string id;           // the model id ("stt.whisperKit", "planner.mlx:org/name", ...)
  std::string displayName;  // the name shown to the user
  ModelModality modality = ModelModality::speechToText;
  BackendCategory category = BackendCategory::system;
  // Expected size on disk in bytes; 0 when nothing is downloaded or the size is unknown.
  std::int64_t expectedBytes = 0;
  // The endpoint URL of an API model.
  std::optional<std::string> endpoint;
  // The name by which the model's folder is found in the models directory;
  // absent for models without files.
  std::optional<std::string> diskKey;
  // False for a catalogue model that has no build the runtime here can load:
  // listed, but neither chosen nor downloaded. Not part of the JSON form.
  bool runnableHere = true;
  // Where its files come from, shown beside the name: the hub repository
  // ("Qwen/Qwen3-VL-4B-Instruct-GGUF"); empty for models without files. Not
  // part of the JSON form.
  std::string sourceID;

  // True for a model run inside the application: no endpoint and not an
  // endpoint category.
  bool isInProcess() const { return !endpoint.has_value() && !isAPICategory(category); }

  nlohmann::json toJSON() const;
  // Requires "id", "displayName", "modality", "category" and "expectedBytes";
  // "endpoint" and "diskKey" may be missing or null.
  static std::expected<ModelDescriptor, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ModelDescriptor&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::ModelDescriptor> {
  std::size_t operator()(const orvane::ModelDescriptor& descriptor) const noexcept;
};
