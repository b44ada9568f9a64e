#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Agent/AgentConfiguration.h"
#include "OrvaneKit/Config/Anchor.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {

// A value of the file that could not be used, so its default stayed.
struct ConfigurationFallback {
  std::string path;    // dotted key path: "moveChord", "snap", "agent.vlmPlanner.maxTokens"
  std::string reason;  // what was wrong with it
  bool operator==(const ConfigurationFallback&) const = default;
};

// Every user setting: the window chords and switches, the snap section and the
// three feature sections. Changes take one road: copy, change a field,
// validated(), hand the whole value on.
struct Configuration {
  static constexpr double minimumAllowedWindowDimension = 40;
  static constexpr double maximumAllowedWindowDimension = 4000;

  // These two carry no choice: they are true in every value that passes
  // through decoding, validated() or the lifecycle machine.
  bool userWantsEnabled = true;
  bool aiEnabled = true;
  bool moveEnabled = true;
  bool resizeEnabled = true;
  Chord moveChord{Modifier::fn | Modifier::option};
  Chord resizeChord{Modifier::fn | Modifier::command};
  Anchor resizeAnchor = Anchor::bottomRight;
  SnapConfiguration snap = SnapConfiguration::defaultValue();
  SpeechToTextConfiguration speechToText = SpeechToTextConfiguration::defaultValue();
  WindowSearchConfiguration windowSearch = WindowSearchConfiguration::defaultValue();
  AgentConfiguration agent = AgentConfiguration::defaultValue();
  Size minimumWindowSize{120, 80};  // the smallest size a resize may produce

  static const Configuration& defaultValue();

  // The resize chord for a keyboard without a Hyper key, in place of the
  // default Super + Hyper: Super + Ctrl, which every PC keyboard has and which
  // GNOME, KDE and Xfce bind to nothing as a chord of its own.
  static constexpr Chord pcResizeChord{Modifier::fn | Modifier::control};
  // The copy for a keymap that gives the modifiers `available`: the default
  // resize chord becomes pcResizeChord when the keymap has no Hyper key. Any
  // other chord was the user's choice and is kept.
  Configuration adaptedToKeymap(Modifier available) const;

  // The clamped copy: switches on, each section validated, each side of the
  // minimum size in 40…4000, a chord without any modifier kind replaced by its
  // default. Idempotent.
  Configuration validated() const;
  bool isValid() const { return validated() == *this; }

  // Reads the root object key by key: a missing, null or unreadable value keeps
  // its field's default (a section whose own decoder fails keeps its default as
  // a whole) and the other keys are read as usual. Fails only when the top
  // level is not an object. Does not clamp. When `fallbacks` is given it
  // receives every value that was present but not used, down to the keys inside
  // the sections.
  static std::expected<Configuration, DecodeError> fromJSON(const nlohmann::json& json,
                                                            std::vector<ConfigurationFallback>* fallbacks = nullptr);
  // All twelve keys; the endpoint keys as held in memory (the store blanks them).
  nlohmann::json toJSON() const;

  bool operator==(const Configuration&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::Configuration> {
  std::size_t operator()(const orvane::Configuration& configuration) const noexcept;
};
