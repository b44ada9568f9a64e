#include "OrvaneKit/WindowSearch/StageMetrics.h"

#include <cmath>
#include <fmt/format.h>

#include "OrvaneKit/Desktop/RecordCoding.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {
namespace {

std::string roundedMs(double ms) { return fmt::format("{} ms", static_cast<long long>(std::round(ms))); }

}  // namespace

double StageClock::ms(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto attoseconds = (duration - seconds).count() * 1'000'000'000LL;
  return static_cast<double>(seconds.count()) * 1000 + static_cast<double>(attoseconds) * 1e-15;
}

double StageMetrics::totalMs() const {
  return captureMs.value_or(0) + ocrMs.value_or(0) + describeMs.value_or(0) + embedMs.value_or(0);
}

std::string StageMetrics::totalText() const { return roundedMs(totalMs()); }

std::optional<std::string> StageMetrics::msText(std::optional<double> ms) {
  if (!ms) return std::nullopt;
  return roundedMs(*ms);
}

std::expected<StageMetrics, DecodeError> StageMetrics::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "StageMetrics"); !ok) return std::unexpected(ok.error());
  StageMetrics metrics;
  for (auto [key, field] : {std::pair{"captureMs", &metrics.captureMs}, std::pair{"ocrMs", &metrics.ocrMs},
                            std::pair{"describeMs", &metrics.describeMs}, std::pair{"embedMs", &metrics.embedMs}}) {
    if (auto step = record_coding::optional(json, key, *field, readDouble); !step) {
      return std::unexpected(step.error());
    }
  }
  return metrics;
}

nlohmann::ordered_json StageMetrics::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (captureMs) json["captureMs"] = *captureMs;
  if (ocrMs) json["ocrMs"] = *ocrMs;
  if (describeMs) json["describeMs"] = *describeMs;
  if (embedMs) json["embedMs"] = *embedMs;
  return json;
}

AnalysisProvenance AnalysisProvenance::forOutcome(const WindowSearchConfiguration& config, bool describeReady,
                                                  bool produced, int embedderDims, const AnalysisEngines& engines) {
  AnalysisProvenance provenance;
  auto apiModel = [&]() -> std::optional<std::string> {
    if (config.api.model.empty()) return std::nullopt;
    return config.api.model;
  };
  if (config.describeBackend == DescribeBackend::remoteAPI && produced) {
    provenance.describeBackendLabel = "remote API";
    provenance.describeModelID = apiModel();
  } else if (config.describeBackend == DescribeBackend::localAPI && produced) {
    provenance.describeBackendLabel = "local API";
    provenance.describeModelID = apiModel();
  } else if (config.describeBackend == DescribeBackend::onDeviceVLM && describeReady && produced) {
    provenance.describeBackendLabel = "on-device VLM";
    provenance.describeModelID = ModelStorage::repoKey(config.vlmModel).value_or(config.vlmModel);
  } else {
    provenance.describeBackendLabel = "OCR only";
  }
  provenance.ocrEngine = engines.textRecognition;
  provenance.embedder = engines.embedder;
  provenance.embedderDims = embedderDims;
  return provenance;
}

std::optional<std::string> AnalysisProvenance::describeText() const {
  if (!describeBackendLabel) return std::nullopt;
  if (describeModelID && !describeModelID->empty()) return *describeBackendLabel + " · " + *describeModelID;
  return *describeBackendLabel;
}

std::optional<std::string> AnalysisProvenance::embedderText() const {
  if (!embedder) return std::nullopt;
  if (!embedderDims) return *embedder;
  return fmt::format("{} ({}d)", *embedder, *embedderDims);
}

std::optional<std::string> AnalysisProvenance::shortBadge() const {
  if (!describeBackendLabel) return std::nullopt;
  return describeModelID && !describeModelID->empty() ? "VLM" : "OCR";
}

std::expected<AnalysisProvenance, DecodeError> AnalysisProvenance::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "AnalysisProvenance"); !ok) return std::unexpected(ok.error());
  AnalysisProvenance p;
  std::expected<void, DecodeError> step;
  if (!(step = record_coding::optional(json, "describeBackendLabel", p.describeBackendLabel, readString)) ||
      !(step = record_coding::optional(json, "describeModelID", p.describeModelID, readString)) ||
      !(step = record_coding::optional(json, "ocrEngine", p.ocrEngine, readString)) ||
      !(step = record_coding::optional(json, "embedder", p.embedder, readString)) ||
      !(step = record_coding::optional(json, "embedderDims", p.embedderDims, readIntValue))) {
    return std::unexpected(step.error());
  }
  return p;
}

nlohmann::ordered_json AnalysisProvenance::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (describeBackendLabel) json["describeBackendLabel"] = *describeBackendLabel;
  if (describeModelID) json["describeModelID"] = *describeModelID;
  if (ocrEngine) json["ocrEngine"] = *ocrEngine;
  if (embedder) json["embedder"] = *embedder;
  if (embedderDims) json["embedderDims"] = *embedderDims;
  return json;
}

}  // namespace orvane

std::size_t std::hash<orvane::StageMetrics>::operator()(const orvane::StageMetrics& m) const noexcept {
  using orvane::record_coding::hashOptional;
  std::size_t seed = 0;
  hashOptional(seed, m.captureMs);
  hashOptional(seed, m.ocrMs);
  hashOptional(seed, m.describeMs);
  hashOptional(seed, m.embedMs);
  return seed;
}

std::size_t std::hash<orvane::AnalysisProvenance>::operator()(const orvane::AnalysisProvenance& p) const noexcept {
  using orvane::record_coding::hashOptional;
  std::size_t seed = 0;
  hashOptional(seed, p.describeBackendLabel);
  hashOptional(seed, p.describeModelID);
  hashOptional(seed, p.ocrEngine);
  hashOptional(seed, p.embedder);
  hashOptional(seed, p.embedderDims);
  return seed;
}
