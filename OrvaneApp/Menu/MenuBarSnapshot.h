#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/State/AppViewState.h"

namespace orvane {

// Everything the tray menu shows, assembled by the coordinator before each
// render. A missing entry of a table is not an error: no model status shows
// "—", no engine status gives no note, no missing-permission entry counts as
// granted, no run state counts as not running.
struct MenuBarSnapshot {
  AppViewState viewState;
  bool startsAtLogin = false;
  std::string version;
  std::string displayName;
  std::map<FeatureID, ModelStatus> modelStatuses;
  std::map<FeatureID, std::set<Permission>> missingPermissions;
  std::map<SpeechBackend, ModelStatus> sttEngineStatuses;
  std::set<SpeechBackend> sttDownloadedBackends;
  std::map<FeatureID, FeatureRunState> featureRunStates;
  std::set<FeatureID> registeredFeatures;
  // The last save of the configuration failed: changes last until quit.
  bool settingsNotSaved = false;
  // A settings file that could not be used in full: a short row, the details
  // in its tooltip; empty for none.
  std::string configurationNotice;
  std::string configurationNoticeDetail;
  // Why the automatic model choice changed a model; empty for none.
  std::string modelNotice;
  // The vision models (repository ids) whose files are on disk and complete.
  std::set<std::string> vlmDownloadedModels;
  // Downloads running now, by model id ("stt.whisperKit", "vlm.mlx"), with
  // their last fraction (none while it cannot be measured).
  std::map<std::string, std::optional<double>> downloads;
};

}  // namespace orvane
