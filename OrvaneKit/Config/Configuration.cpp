#include "OrvaneKit/Config/Configuration.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONCodable.h"

namespace orvane {
namespace {

using json = nlohmann::json;

constexpr Chord defaultMoveChord{Modifier::fn | Modifier::option};
constexpr Chord defaultResizeChord{Modifier::fn | Modifier::command};

double clampDimension(double side) {
  if (std::isnan(side)) return Configuration::minimumAllowedWindowDimension;
  return std::clamp(side, Configuration::minimumAllowedWindowDimension,
                    Configuration::maximumAllowedWindowDimension);
}

std::expected<bool, DecodeError> boolFromJSON(const json& value) {
  if (!value.is_boolean()) return std::unexpected(DecodeError::typeMismatch("expected a Boolean"));
  return value.get<bool>();
}

// The JSON form of a size: [width, height].
std::expected<Size, DecodeError> sizeFromJSON(const json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
    return std::unexpected(DecodeError::typeMismatch("expected an array of two numbers"));
  }
  return Size{value[0].get<double>(), value[1].get<double>()};
}

// Equal as the file means it: arrays compare as collections, since the
// sections keep some of them as sets and write them in their own order.
bool sameValue(const json& a, const json& b) {
  if (a == b) return true;
  if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
  std::vector<std::string> left, right;
  for (const auto& item : a) left.push_back(item.dump());
  for (const auto& item : b) right.push_back(item.dump());
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return left == right;
}

std::string dotted(const std::vector<std::string>& path) {
  std::string text;
  for (const auto& key : path) {
    if (!text.empty()) text += '.';
    text += key;
  }
  return text;
}

// Finds the values inside a section that its decoder passed over. Each
// present value is tried alone against the default file: when the default
// file with just this value in it still decodes to the default configuration,
// the value was not used. Keys the default file does not hold are unknown to
// the decoder (or optional and absent by default) and are left alone.
class UnusedValueFinder {
public:
  explicit UnusedValueFinder(std::vector<ConfigurationFallback>& out)
      : out_(out), defaults_(Configuration::defaultValue().toJSON()) {}

  void walk(std::vector<std::string>& path, const json& value, const json& defaults) {
    for (const auto& [key, child] : value.items()) {
      if (child.is_null() || !defaults.contains(key)) continue;
      const json& fallback = defaults[key];
      path.push_back(key);
      if (!sameValue(child, fallback)) {
        if (decodesToDefault(path, child)) {
          out_.push_back({dotted(path), "not used; its default stays"});
        } else if (child.is_object() && fallback.is_object()) {
          // Used as a whole; a value inside may still have been passed over.
          walk(path, child, fallback);
        }
      }
      path.pop_back();
    }
  }

  const json& defaults() const { return defaults_; }

private:
  bool decodesToDefault(const std::vector<std::string>& path, const json& value) const {
    json probe = defaults_;
    json* slot = &probe;
    for (const auto& key : path) slot = &(*slot)[key];
    *slot = value;
    auto decoded = Configuration::fromJSON(probe);
    return decoded && *decoded == Configuration::defaultValue();
  }

  std::vector<ConfigurationFallback>& out_;
  json defaults_;
};

template <class T, class Decode>
void readField(const json& object, const char* key, T& field, Decode decode,
               std::vector<ConfigurationFallback>* fallbacks) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return;
  auto decoded = decode(*found);
  if (decoded) {
    field = std::move(*decoded);
  } else if (fallbacks != nullptr) {
    fallbacks->push_back({key, decoded.error().message});
  }
}

template <class Section>
void readSection(const json& object, const char* key, Section& field, std::vector<ConfigurationFallback>* fallbacks) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return;
  auto decoded = Section::fromJSON(*found);
  if (decoded) {
    field = std::move(*decoded);
    if (fallbacks != nullptr && found->is_object()) {
      UnusedValueFinder finder(*fallbacks);
      std::vector<std::string> path{key};
      finder.walk(path, *found, finder.defaults()[key]);
    }
  } else if (fallbacks != nullptr) {
    fallbacks->push_back({key, "the whole section was reset to its defaults: " + decoded.error().message});
  }
}

template <class T>
void combine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

const Configuration& Configuration::defaultValue() {
  static const Configuration value{};
  return value;
}

Configuration Configuration::adaptedToKeymap(Modifier available) const {
  Configuration copy = *this;
  if (copy.resizeChord == defaultResizeChord && !available.contains(Modifier::command)) {
    copy.resizeChord = pcResizeChord;
  }
  return copy;
}

Configuration Configuration::validated() const {
  Configuration copy = *this;
  // The order is fixed: switches, then each section, then the size, then the chords.
  copy.userWantsEnabled = true;
  copy.aiEnabled = true;
  copy.snap = snap.validated();
  copy.speechToText = speechToText.validated();
  copy.windowSearch = windowSearch.validated();
  copy.agent = agent.validated();
  copy.minimumWindowSize = {clampDimension(minimumWindowSize.width), clampDimension(minimumWindowSize.height)};
  // A chord without a modifier kind could never be held.
  if (copy.moveChord.modifiers.kindsOnly().isEmpty()) copy.moveChord = defaultMoveChord;
  if (copy.resizeChord.modifiers.kindsOnly().isEmpty()) copy.resizeChord = defaultResizeChord;
  return copy;
}

std::expected<Configuration, DecodeError> Configuration::fromJSON(const json& object,
                                                                  std::vector<ConfigurationFallback>* fallbacks) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch("configuration: expected an object"));
  // The fallback walk below copies and compares values recursively.
  if (JSONCodable::valueExceedsMaximumDepth(object)) {
    return std::unexpected(DecodeError::dataCorrupted("configuration: nested too deeply"));
  }
  Configuration c = defaultValue();
  // "userWantsEnabled" and "aiEnabled" are read past: both stay true.
  readField(object, "moveEnabled", c.moveEnabled, boolFromJSON, fallbacks);
  readField(object, "resizeEnabled", c.resizeEnabled, boolFromJSON, fallbacks);
  readField(object, "moveChord", c.moveChord, Chord::fromJSON, fallbacks);
  readField(object, "resizeChord", c.resizeChord, Chord::fromJSON, fallbacks);
  readField(object, "resizeAnchor", c.resizeAnchor, anchorFromJSON, fallbacks);
  readSection(object, "snap", c.snap, fallbacks);
  readSection(object, "speechToText", c.speechToText, fallbacks);
  readSection(object, "windowSearch", c.windowSearch, fallbacks);
  readSection(object, "agent", c.agent, fallbacks);
  readField(object, "minimumWindowSize", c.minimumWindowSize, sizeFromJSON, fallbacks);
  return c;
}

json Configuration::toJSON() const {
  json object = json::object();
  object["userWantsEnabled"] = true;
  object["aiEnabled"] = true;
  object["moveEnabled"] = moveEnabled;
  object["resizeEnabled"] = resizeEnabled;
  object["moveChord"] = moveChord.toJSON();
  object["resizeChord"] = resizeChord.toJSON();
  object["resizeAnchor"] = orvane::toJSON(resizeAnchor);
  object["snap"] = snap.toJSON();
  object["speechToText"] = speechToText.toJSON();
  object["windowSearch"] = windowSearch.toJSON();
  object["agent"] = agent.toJSON();
  object["minimumWindowSize"] = json::array({minimumWindowSize.width, minimumWindowSize.height});
  return object;
}

}  // namespace orvane

std::size_t std::hash<orvane::Configuration>::operator()(const orvane::Configuration& c) const noexcept {
  using orvane::combine;
  std::size_t seed = 0;
  combine(seed, c.userWantsEnabled);
  combine(seed, c.aiEnabled);
  combine(seed, c.moveEnabled);
  combine(seed, c.resizeEnabled);
  combine(seed, c.moveChord);
  combine(seed, c.resizeChord);
  combine(seed, static_cast<int>(c.resizeAnchor));
  // The snap section brings no hash of its own; its fields stand in.
  combine(seed, c.snap.enabled);
  combine(seed, c.snap.zones.rawBits());
  combine(seed, c.snap.triggerThickness);
  combine(seed, c.snap.gap);
  combine(seed, static_cast<int>(c.snap.sideFraction));
  combine(seed, c.speechToText);
  combine(seed, c.windowSearch);
  combine(seed, c.agent);
  combine(seed, c.minimumWindowSize.width);
  combine(seed, c.minimumWindowSize.height);
  return seed;
}
