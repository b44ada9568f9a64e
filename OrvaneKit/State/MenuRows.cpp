#include "OrvaneKit/State/MenuRows.h"

namespace orvane {
namespace {

// Two spaces, an em dash, two spaces.
constexpr std::string_view separator = "  \u2014  ";

bool isLocalEngine(SpeechBackend backend) {
  return backend != SpeechBackend::localAPI && backend != SpeechBackend::remoteAPI;
}

std::string raceNote(bool downloaded) { return downloaded ? "  \u00B7 racing" : "  \u00B7 download to race"; }

}  // namespace

SttRosterRowState SttMenuRoster::row(SpeechBackend backend, bool hyper, bool sttEnabled, SpeechBackend selectedBackend,
                                     bool downloaded, const std::optional<std::string>& transientNote) {
  const bool local = isLocalEngine(backend);
  SttRosterRowState state;
  if (hyper) {
    // In race mode the ticks show which engines race: the local engines on
    // disk, and always the chosen one (an endpoint too). Picking a row still
    // chooses the engine that races as the chosen one.
    state.checked = state.races = (local && downloaded) || backend == selectedBackend;
  } else {
    state.checked = backend == selectedBackend;
    state.races = false;
  }
  state.enabled = sttEnabled;

  if (transientNote) {
    state.statusSuffix = std::string(separator) + *transientNote;
  } else if (local) {
    state.statusSuffix = std::string(separator) + (downloaded ? "\u2713 ready" : "\u2913 not downloaded");
  }
  // A chosen engine that is not on disk races only to fail: it asks for the download.
  if (hyper && (local || state.races)) state.statusSuffix += raceNote(local ? downloaded : true);
  return state;
}

PermissionMenuItemState PermissionMenuItem::state(std::string_view label, bool featureEnabled, bool granted) {
  if (!featureEnabled) return {std::string(label) + ": \u2014", false};
  if (granted) return {std::string(label) + ": granted \u2713", false};
  // Nothing on Linux grants these: the row checks again and says what the
  // service needs.
  return {"\u26A0 " + std::string(label) + ": not available\u2026", true};
}

VlmMenuRowState VlmMenuRow::row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                                const std::optional<ModelStatus>& status) {
  VlmMenuRowState state{.checked = selected, .enabled = vlmActive && supported, .title = std::string(displayName)};
  if (!supported) {
    state.title += " \u2014 coming soon";
  } else if (selected && status && status->kind() != ModelStatus::Kind::unknown) {
    state.title += std::string(separator) + std::string(status->glyph()) + " " + status->menuLabel();
  }
  return state;
}

}  // namespace orvane
