#include "OrvaneKit/Models/ModelDescriptor.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {

namespace jf = json_fields;

nlohmann::json ModelDescriptor::toJSON() const {
  nlohmann::json json = nlohmann::json::object();
  json["id"] = id;
  json["displayName"] = displayName;
  json["modality"] = std::string(toString(modality));
  json["category"] = std::string(toString(category));
  json["expectedBytes"] = expectedBytes;
  if (endpoint) json["endpoint"] = *endpoint;
  if (diskKey) json["diskKey"] = *diskKey;
  return json;
}

std::expected<ModelDescriptor, DecodeError> ModelDescriptor::fromJSON(const nlohmann::json& json) {
  if (auto ok = jf::requireObject(json, "ModelDescriptor"); !ok) return std::unexpected(ok.error());
  ModelDescriptor out;
  const auto optionalString = [](const nlohmann::json& value, std::string_view key)
      -> std::expected<std::optional<std::string>, DecodeError> {
    auto text = jf::readString(value, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
  };
  for (auto step : {
           jf::required(json, "id", out.id, jf::readString),
           jf::required(json, "displayName", out.displayName, jf::readString),
           jf::required(json, "modality", out.modality, jf::readEnum<ModelModality>),
           jf::required(json, "category", out.category, jf::readEnum<BackendCategory>),
           jf::required(json, "expectedBytes", out.expectedBytes, jf::readInt),
           jf::strict(json, "endpoint", out.endpoint, optionalString),
           jf::strict(json, "diskKey", out.diskKey, optionalString),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return out;
}

}  // namespace orvane

std::size_t std::hash<orvane::ModelDescriptor>::operator()(const orvane::ModelDescriptor& d) const noexcept {
  std::size_t seed = std::hash<std::string>{}(d.id);
  orvane::json_fields::hashCombine(seed, std::hash<std::string>{}(d.displayName));
  orvane::json_fields::hashCombine(seed, static_cast<std::size_t>(d.modality));
  orvane::json_fields::hashCombine(seed, static_cast<std::size_t>(d.category));
  orvane::json_fields::hashCombine(seed, std::hash<std::int64_t>{}(d.expectedBytes));
  orvane::json_fields::hashCombine(seed, d.endpoint ? std::hash<std::string>{}(*d.endpoint) : 0x51u);
  orvane::json_fields::hashCombine(seed, d.diskKey ? std::hash<std::string>{}(*d.diskKey) : 0x73u);
  return seed;
}
