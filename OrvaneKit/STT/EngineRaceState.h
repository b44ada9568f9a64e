#pragma once

namespace orvane {

// The progress of one engine in a race on one recording:
//   running   transcribing
//   finished  answered with a usable transcript, `seconds` after its start
//   empty     answered, but nothing usable was left of the text; seconds as above
//   failed    could not be prepared, or its transcription failed
struct EngineRaceState {
  enum class Kind { running, finished, empty, failed };
  Kind kind = Kind::running;
  double seconds = 0;  // finished and empty only

  static EngineRaceState running() { return {Kind::running, 0}; }
  static EngineRaceState finished(double seconds) { return {Kind::finished, seconds}; }
  static EngineRaceState empty(double seconds) { return {Kind::empty, seconds}; }
  static EngineRaceState failed() { return {Kind::failed, 0}; }

  bool operator==(const EngineRaceState& other) const {
    if (kind != other.kind) return false;
    return (kind != Kind::finished && kind != Kind::empty) || seconds == other.seconds;
  }
};

}  // namespace orvane
