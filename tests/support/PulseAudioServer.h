#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace orvane::test {

// A PulseAudio daemon of the test's own, on a socket in a private folder,
// optionally with a null sink "vsink" (whose monitor is then the only source
// and the sink the default one), or with two null sinks: "mic", whose monitor
// is the default source (play into it to speak into the microphone), and
// "speakers", the default sink, so recording never counts as output. Point
// clients at it with PULSE_SERVER set to address(). The daemon and its folder
// go when the object is destroyed.
class PulseAudioServer {
public:
  enum class Sink { none, null, micAndSpeakers };

  static std::expected<std::unique_ptr<PulseAudioServer>, std::string> start(Sink sink = Sink::null);

  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;
  ~PulseAudioServer();

  // "unix:" and the socket path, the form PULSE_SERVER takes.
  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Runs pactl against this server ("load-module", "set-default-source", …);
  // its standard output, or an error text when it fails.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& arguments) const;

private:
  PulseAudioServer() = default;

  std::filesystem::path folder_;
  ChildProcess process_;
  std::string address_;
};

// A socket that accepts connections but never speaks, so a sound-server
// client's connection stays pending until it gives up.
class SilentSoundServer {
public:
  static std::expected<std::unique_ptr<SilentSoundServer>, std::string> start();

  SilentSoundServer(const SilentSoundServer&) = delete;
  SilentSoundServer& operator=(const SilentSoundServer&) = delete;
  ~SilentSoundServer();

  const std::string& address() const { return address_; }

private:
  SilentSoundServer() = default;

  std::filesystem::path folder_;
  int listener_ = -1;
  std::string address_;
};

}  // namespace orvane::test
