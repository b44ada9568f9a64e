/*
 * Turns a capture failure into fixed English text for the log, for a recording that could not
 * start and for one that was cut short. The functions keep no state and return views of string
 * literals, so a result stays valid for the whole run.
 */
#include "OrvaneKit/STT/AudioCapturing.h"

namespace orvane {

std::string_view describe(CaptureStartFailure failure) {
  switch (failure) {
    case CaptureStartFailure::busy: return "microphone busy: a capture already runs";
    case CaptureStartFailure::noSoundServer: return "no sound server answers";
    case CaptureStartFailure::noInput: return "the sound server has no input";
    case CaptureStartFailure::noFile: return "the recording file could not be made";
    case CaptureStartFailure::refused: return "the sound server refused the recording stream";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler that checks
  // switches over enums can report a newly added reason here.
  return "unknown";
}

std::string_view startFailureNotice(CaptureStartFailure failure) {
  switch (failure) {
    case CaptureStartFailure::busy: return "The microphone is already recording";
    case CaptureStartFailure::noSoundServer: return "No microphone: no sound server is running";
    case CaptureStartFailure::noInput: return "No microphone: the sound server has no input";
    case CaptureStartFailure::noFile: return "Could not record: the recording file could not be made";
    case CaptureStartFailure::refused: return "Could not record: the sound server refused the microphone";
  }
  return "Could not record";
}

std::string_view interruptionNotice(CaptureStartFailure failure) {
  switch (failure) {
    case CaptureStartFailure::noSoundServer: return "The sound server went away during the recording";
    case CaptureStartFailure::noInput: return "The microphone went away during the recording";
    // Takes in busy, noFile and refused, so a new enumerator lands here silently.
    default: return "The recording stopped early";
  }
}

}  // namespace orvane
