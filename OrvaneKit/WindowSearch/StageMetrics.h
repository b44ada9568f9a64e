#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

struct WindowSearchConfiguration;

// Converts measured stage durations to milliseconds.
struct StageClock {
  StageClock() = delete;

  // Whole seconds × 1000 plus the sub-second part, in double precision:
  // 1.5 s gives 1500.0, 250 µs gives 0.25.
  static double ms(std::chrono::nanoseconds duration);
};

// How long each analysis stage of one window took, in milliseconds; a stage that
// did not run or was not measured is absent.
struct StageMetrics {
  std::optional<double> captureMs;
  std::optional<double> ocrMs;
  std::optional<double> describeMs;
  std::optional<double> embedMs;

  // The present fields summed.
  double totalMs() const;
  bool isEmpty() const { return !captureMs && !ocrMs && !describeMs && !embedMs; }
  // totalMs as "13 ms"; "0 ms" when empty.
  std::string totalText() const;
  // Rounded half away from zero, then " ms": 12.5 gives "13 ms". Absent for an absent value.
  static std::optional<std::string> msText(std::optional<double> ms);

  // Absent fields are left out; missing or null keys read as absent.
  static std::expected<StageMetrics, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const StageMetrics&) const = default;
};

// The engine names of this build, which the assembly asks of its text
// recogniser and embedder.
struct AnalysisEngines {
  std::string textRecognition;
  std::string embedder;

  bool operator==(const AnalysisEngines&) const = default;
};

// Which engines produced an entry's description, text and embeddings.
struct AnalysisProvenance {
  std::optional<std::string> describeBackendLabel;  // "remote API", "local API", "on-device VLM", "OCR only"
  std::optional<std::string> describeModelID;
  std::optional<std::string> ocrEngine;
  std::optional<std::string> embedder;
  std::optional<int> embedderDims;

  // The provenance of one analysis: the describe label and model follow the
  // configured backend, whether a describer was ready (counted for the on-device
  // model only) and whether a description was produced; the engines are the
  // ones given.
  static AnalysisProvenance forOutcome(const WindowSearchConfiguration& config, bool describeReady, bool produced,
                                       int embedderDims, const AnalysisEngines& engines);

  // "local API · my-model", or the label alone; absent without a label.
  std::optional<std::string> describeText() const;
  // "engine (512d)", or the engine alone without a dimension; absent without an engine.
  std::optional<std::string> embedderText() const;
  // "VLM" when a model id is named, else "OCR"; absent without a label.
  std::optional<std::string> shortBadge() const;
  bool isEmpty() const {
    return !describeBackendLabel && !describeModelID && !ocrEngine && !embedder && !embedderDims;
  }

  static std::expected<AnalysisProvenance, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const AnalysisProvenance&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::StageMetrics> {
  std::size_t operator()(const orvane::StageMetrics& metrics) const noexcept;
};

template <>
struct std::hash<orvane::AnalysisProvenance> {
  std::size_t operator()(const orvane::AnalysisProvenance& provenance) const noexcept;
};
