#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Agent/SafetyPolicy.h"
#include "OrvaneKit/Geometry/SideFraction.h"
#include "OrvaneKit/Geometry/ZoneKind.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {

// The titles the tray menu gives the cases of its enumerations. The speech
// engine names are the ones every screen shows for an engine of this build:
// the built-in recogniser is Moonshine (PocketSphinx without its files), the
// on-device models run on sherpa-onnx.
std::string_view menuTitle(ZoneKind kind);
std::string_view menuTitle(SideFraction fraction);
std::string_view menuTitle(SpeechBackend backend);
std::string_view menuTitle(DescribeBackend backend);
// "Dry run", "Confirm each action", "Run benign actions"; the stored raw
// names never reach the menu.
std::string_view menuTitle(ExecutionMode mode);

// The short note behind a speech engine's row while its status says more than
// ready or not downloaded: a failure, or download progress in whole percent
// (halves away from zero). None for any other status, or no status.
std::optional<std::string> sttTransientNote(const std::optional<ModelStatus>& status);

}  // namespace orvane
