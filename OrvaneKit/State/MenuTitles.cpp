/*
 * Supplies the fixed menu texts for settings enumerations and the passing note behind a speech
 * engine. Each menuTitle overload is a switch without a default, followed by a fallback for a
 * value outside the enumeration. The views point to string literals, so callers may keep them.
 */
#include "OrvaneKit/State/MenuTitles.h"

#include <cmath>

#include "OrvaneKit/STT/BuiltInRecognizer.h"

namespace orvane {

std::string_view menuTitle(ZoneKind kind) {
  switch (kind) {
    case ZoneKind::halves: return "Halves (edges)";
    case ZoneKind::quarters: return "Quarters (corners)";
    case ZoneKind::maximize: return "Maximize (top edge)";
    case ZoneKind::center: return "Center";
  }
  return "Center";
}

std::string_view menuTitle(SideFraction fraction) {
  switch (fraction) {
    case SideFraction::half: return "Half (½)";
    case SideFraction::third: return "Third (⅓)";
    case SideFraction::quarter: return "Quarter (¼)";
  }
  return "Half (½)";
}

std::string_view menuTitle(SpeechBackend backend) {
  switch (backend) {
    // The title depends on which built-in engine this build reports, so it is asked for on each
    // call and the fallback below repeats the same choice.
    case SpeechBackend::appleSpeechAnalyzer:
      return builtInEngine() == BuiltInEngine::moonshine ? "Moonshine (on-device)" : "PocketSphinx (on-device)";
    case SpeechBackend::whisperKit: return "Whisper (sherpa-onnx)";
    case SpeechBackend::fluidAudio: return "Parakeet (sherpa-onnx)";
    case SpeechBackend::nemotron: return "Nemotron (sherpa-onnx)";
    case SpeechBackend::localAPI: return "Local API";
    case SpeechBackend::remoteAPI: return "Remote API";
  }
  return builtInEngine() == BuiltInEngine::moonshine ? "Moonshine (on-device)" : "PocketSphinx (on-device)";
}

std::string_view menuTitle(DescribeBackend backend) {
  switch (backend) {
    case DescribeBackend::off: return "Off (metadata only)";
    case DescribeBackend::ocrOnly: return "OCR text";
    case DescribeBackend::onDeviceVLM: return "On-device VLM";
    case DescribeBackend::localAPI: return "VLM via local API";
    case DescribeBackend::remoteAPI: return "VLM via remote API";
  }
  return "OCR text";
}

std::string_view menuTitle(ExecutionMode mode) {
  switch (mode) {
    case ExecutionMode::dryRun: return "Dry run";
    case ExecutionMode::confirmEach: return "Confirm each action";
    case ExecutionMode::autoExecuteBenign: return "Run benign actions";
  }
  return "Dry run";
}

// An empty result lets SttMenuRoster::row show its own ready or not downloaded text; a note
// returned here replaces that text.
std::optional<std::string> sttTransientNote(const std::optional<ModelStatus>& status) {
  if (!status) return std::nullopt;
  switch (status->kind()) {
    case ModelStatus::Kind::failed: return "⚠ failed (" + status->reason() + ")";
    case ModelStatus::Kind::downloading: {
      // ModelStatus keeps only finite fractions; anything else reads as
      // progress that cannot be seen.
      const std::optional<double> fraction = status->fraction();
      // Checked before the arithmetic, since converting a NaN or an infinity to an integer is
      // undefined.
      if (!fraction || !std::isfinite(*fraction)) return "↻ downloading…";
      // Rounded before the cast, which would otherwise cut the decimals off: 0.456 becomes 45.6,
      // then 46, and reads as 46%.
      return "↻ downloading " + std::to_string(static_cast<long long>(std::round(*fraction * 100))) + "%";
    }
    case ModelStatus::Kind::unknown:
    case ModelStatus::Kind::notDownloaded:
    case ModelStatus::Kind::ready: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orvane
