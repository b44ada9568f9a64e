/*
 * Converts a window record to and from JSON, hashes it and checks app ids against a deny list.
 * Reading and writing keep the frame as given, while the hash uses its normalised edges, as
 * equality does, so a mirrored frame survives a round trip yet hashes like its plain twin.
 */
#include "OrvaneKit/Desktop/WindowInfo.h"

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {

std::expected<WindowInfo, DecodeError> WindowInfo::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "WindowInfo"); !ok) return std::unexpected(ok.error());
  WindowInfo window;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "windowID", window.windowID, readUInt32))) return std::unexpected(step.error());
  if (!(step = required(json, "pid", window.pid, readInt32))) return std::unexpected(step.error());
  // A missing or null bundleID reads as absent, but a value of the wrong type still fails the
  // whole record.
  if (!(step = record_coding::optional(json, "bundleID", window.bundleID, readString))) {
    return std::unexpected(step.error());
  }
  if (!(step = required(json, "appName", window.appName, readString))) return std::unexpected(step.error());
  if (!(step = record_coding::optional(json, "title", window.title, readString))) return std::unexpected(step.error());
  if (!(step = required(json, "frame", window.frame, readFrame))) return std::unexpected(step.error());
  if (!(step = required(json, "isOnScreen", window.isOnScreen, readBool))) return std::unexpected(step.error());
  if (!(step = required(json, "isMinimized", window.isMinimized, readBool))) return std::unexpected(step.error());
  return window;
}

nlohmann::ordered_json WindowInfo::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["windowID"] = windowID;
  json["pid"] = pid;
  if (bundleID) json["bundleID"] = *bundleID;
  json["appName"] = appName;
  if (title) json["title"] = *title;
  json["frame"] = record_coding::frameJSON(frame);
  json["isOnScreen"] = isOnScreen;
  json["isMinimized"] = isMinimized;
  return json;
}

// A missing id gives false, so windows without one pass this check; matching is case-sensitive.
bool isSensitiveApp(const std::optional<std::string>& appID, const std::set<std::string>& denylist) {
  return appID.has_value() && denylist.contains(*appID);
}

}  // namespace orvane

std::size_t std::hash<orvane::WindowInfo>::operator()(const orvane::WindowInfo& w) const noexcept {
  using orvane::json_fields::hashCombine;
  using orvane::record_coding::hashOptional;
  using orvane::record_coding::positiveZero;
  std::size_t seed = std::hash<std::uint32_t>{}(w.windowID);
  hashCombine(seed, std::hash<std::int32_t>{}(w.pid));
  // Mixes in a presence flag first, so an absent id and an empty one feed the hash differently.
  hashOptional(seed, w.bundleID);
  hashCombine(seed, std::hash<std::string>{}(w.appName));
  hashOptional(seed, w.title);
  // With x 10 and width -4 this hashes minX 6 and width 4, the same as a frame stored as x 6,
  // width 4; the raw origin and size would give equal windows different hashes.
  for (double value : {w.frame.minX(), w.frame.minY(), w.frame.width(), w.frame.height()}) {
    hashCombine(seed, std::hash<double>{}(positiveZero(value)));
  }
  hashCombine(seed, std::hash<bool>{}(w.isOnScreen));
  hashCombine(seed, std::hash<bool>{}(w.isMinimized));
  return seed;
}
