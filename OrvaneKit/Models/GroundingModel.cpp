#include "OrvaneKit/Models/GroundingModel.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {

namespace jf = json_fields;

namespace {

std::expected<std::optional<std::string>, DecodeError> readOptionalString(const nlohmann::json& value,
                                                                          std::string_view key) {
  auto text = jf::readString(value, key);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

GroundingModelSpec GroundingModelSpec::make(std::optional<std::string> id, std::string repoID,
                                            std::optional<std::string> fileName, std::string displayName,
                                            std::int64_t approxBytes, bool runtimeSupported,
                                            BackendCategory runtime, std::optional<std::string> diskKey,
                                            std::optional<std::string> downloadURL) {
  GroundingModelSpec spec;
  spec.id = id ? std::move(*id) : repoID;
  spec.repoID = std::move(repoID);
  spec.fileName = std::move(fileName);
  spec.displayName = std::move(displayName);
  spec.approxBytes = approxBytes;
  spec.runtimeSupported = runtimeSupported;
  spec.runtime = runtime;
  spec.diskKey = std::move(diskKey);
  spec.downloadURL = std::move(downloadURL);
  return spec;
}

nlohmann::json GroundingModelSpec::toJSON() const {
  nlohmann::json json = nlohmann::json::object();
  json["id"] = id;
  json["repoID"] = repoID;
  if (fileName) json["fileName"] = *fileName;
  json["displayName"] = displayName;
  json["approxBytes"] = approxBytes;
  json["runtimeSupported"] = runtimeSupported;
  json["runtime"] = std::string(toString(runtime));
  if (diskKey) json["diskKey"] = *diskKey;
  if (downloadURL) json["downloadURL"] = *downloadURL;
  return json;
}

std::expected<GroundingModelSpec, DecodeError> GroundingModelSpec::fromJSON(const nlohmann::json& json) {
  if (auto ok = jf::requireObject(json, "GroundingModelSpec"); !ok) return std::unexpected(ok.error());
  GroundingModelSpec out;
  for (auto step : {
           jf::required(json, "id", out.id, jf::readString),
           jf::required(json, "repoID", out.repoID, jf::readString),
           jf::strict(json, "fileName", out.fileName, readOptionalString),
           jf::required(json, "displayName", out.displayName, jf::readString),
           jf::required(json, "approxBytes", out.approxBytes, jf::readInt),
           jf::required(json, "runtimeSupported", out.runtimeSupported, jf::readBool),
           jf::required(json, "runtime", out.runtime, jf::readEnum<BackendCategory>),
           jf::strict(json, "diskKey", out.diskKey, readOptionalString),
           jf::strict(json, "downloadURL", out.downloadURL, readOptionalString),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return out;
}

}  // namespace orvane

std::size_t std::hash<orvane::GroundingModelSpec>::operator()(const orvane::GroundingModelSpec& s) const noexcept {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? std::hash<std::string>{}(*value) : std::size_t{0x2f};
  };
  std::size_t seed = std::hash<std::string>{}(s.id);
  orvane::json_fields::hashCombine(seed, std::hash<std::string>{}(s.repoID));
  orvane::json_fields::hashCombine(seed, text(s.fileName));
  orvane::json_fields::hashCombine(seed, std::hash<std::string>{}(s.displayName));
  orvane::json_fields::hashCombine(seed, std::hash<std::int64_t>{}(s.approxBytes));
  orvane::json_fields::hashCombine(seed, s.runtimeSupported ? 1u : 2u);
  orvane::json_fields::hashCombine(seed, static_cast<std::size_t>(s.runtime));
  orvane::json_fields::hashCombine(seed, text(s.diskKey));
  orvane::json_fields::hashCombine(seed, text(s.downloadURL));
  return seed;
}
