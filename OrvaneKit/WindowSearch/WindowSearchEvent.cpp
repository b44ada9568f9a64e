#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"

#include <array>

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {
namespace {

constexpr std::array kStages{WindowSearchStage::enumerate, WindowSearchStage::capture, WindowSearchStage::ocr,
                             WindowSearchStage::describe,  WindowSearchStage::embed,   WindowSearchStage::rank,
                             WindowSearchStage::act};

}  // namespace

std::string_view toString(WindowSearchStage stage) {
  switch (stage) {
    case WindowSearchStage::enumerate: return "enumerate";
    case WindowSearchStage::capture: return "capture";
    case WindowSearchStage::ocr: return "ocr";
    case WindowSearchStage::describe: return "describe";
    case WindowSearchStage::embed: return "embed";
    case WindowSearchStage::rank: return "rank";
    case WindowSearchStage::act: return "act";
  }
  return "enumerate";
}

template <>
std::optional<WindowSearchStage> fromString<WindowSearchStage>(std::string_view text) {
  for (auto stage : kStages) {
    if (toString(stage) == text) return stage;
  }
  return std::nullopt;
}

template <>
std::span<const WindowSearchStage> allCases<WindowSearchStage>() {
  return kStages;
}

std::string_view displayName(WindowSearchStage stage) {
  switch (stage) {
    case WindowSearchStage::enumerate: return "Enumerate windows";
    case WindowSearchStage::capture: return "Capture pixels";
    case WindowSearchStage::ocr: return "Recognize text";
    case WindowSearchStage::describe: return "Describe (VLM)";
    case WindowSearchStage::embed: return "Embed";
    case WindowSearchStage::rank: return "Rank";
    case WindowSearchStage::act: return "Act";
  }
  return "";
}

std::string_view toString(DescribeSkipReason reason) {
  return reason == DescribeSkipReason::modelNotDownloaded ? "modelNotDownloaded" : "timedOut";
}

template <>
std::optional<DescribeSkipReason> fromString<DescribeSkipReason>(std::string_view text) {
  if (text == "modelNotDownloaded") return DescribeSkipReason::modelNotDownloaded;
  if (text == "timedOut") return DescribeSkipReason::timedOut;
  return std::nullopt;
}

std::string_view detail(DescribeSkipReason reason) {
  return reason == DescribeSkipReason::modelNotDownloaded ? "model not downloaded — OCR only"
                                                          : "model timed out — OCR only";
}

std::expected<HitSummary, DecodeError> HitSummary::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "HitSummary"); !ok) return std::unexpected(ok.error());
  HitSummary hit;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "windowID", hit.windowID, readUInt32)) ||
      !(step = required(json, "appName", hit.appName, readString)) ||
      !(step = record_coding::optional(json, "title", hit.title, readString)) ||
      !(step = required(json, "score", hit.score, readDouble))) {
    return std::unexpected(step.error());
  }
  return hit;
}

nlohmann::ordered_json HitSummary::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["windowID"] = windowID;
  json["appName"] = appName;
  if (title) json["title"] = *title;
  json["score"] = score;
  return json;
}

}  // namespace orvane
