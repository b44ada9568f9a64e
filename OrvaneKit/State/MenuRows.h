#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// The menu row of one speech engine: the engine's name followed directly by
// `statusSuffix`, with a check mark when `checked`.
struct SttRosterRowState {
  bool checked = false;
  bool enabled = false;
  bool races = false;  // the engine takes part in the hyper-mode race
  std::string statusSuffix;

  bool operator==(const SttRosterRowState&) const = default;
};

// The row for one permission a feature needs.
struct PermissionMenuItemState {
  std::string title;
  bool enabled = false;

  bool operator==(const PermissionMenuItemState&) const = default;
};

// The row of one vision-language model.
struct VlmMenuRowState {
  bool checked = false;
  bool enabled = false;
  std::string title;

  bool operator==(const VlmMenuRowState&) const = default;
};

struct SttMenuRoster {
  SttMenuRoster() = delete;

  // `hyper` is the race switch, `sttEnabled` whether dictation is on,
  // `selectedBackend` the engine that dictates (in a race, the effective
  // one: an endpoint engine without an endpoint races as the built-in
  // recogniser), `downloaded` whether the engine's model is on disk,
  // `transientNote` a short note to show instead of the ready text (download
  // progress, a failure).
  static SttRosterRowState row(SpeechBackend backend, bool hyper, bool sttEnabled, SpeechBackend selectedBackend,
                               bool downloaded, const std::optional<std::string>& transientNote);
};

struct PermissionMenuItem {
  PermissionMenuItem() = delete;

  // The menu passes the labels "Microphone" and "Screen capture". A feature
  // that is off wins over the grant.
  static PermissionMenuItemState state(std::string_view label, bool featureEnabled, bool granted);
};

struct VlmMenuRow {
  VlmMenuRow() = delete;

  // `status` is the selected model's status, absent when the caller has none.
  static VlmMenuRowState row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                             const std::optional<ModelStatus>& status);
};

}  // namespace orvane
