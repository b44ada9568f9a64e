#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/STT/AudioCapturing.h"

namespace orvane {

// The microphone: a record stream on the sound server's default source, asked
// for 16 kHz mono 32-bit float (the server converts whatever the device
// delivers), in fragments of about 85 ms, written to a WAV file in the
// process's private temporary folder, with the level of every fragment. One
// object is shared by every user of the microphone; a second start while a
// capture runs is refused. Every method is safe on any thread.
//
// The sound server delivers fragments on its own thread. The capture's lock
// guards the state and the file; it is never held while waiting for the
// server, so the delivery thread can always take it. A fragment that arrives
// before start() returns is written.
class PulseAudioCapture final : public AudioCapturing {
public:
  static constexpr std::uint32_t sampleRate = 16000;
  // 1365 frames at 16 kHz last as long as 4096 at 48 kHz.
  static constexpr std::uint32_t fragmentFrames = 1365;
  // The WAV data chunk must stay below 4 GiB (its size field has 32 bits);
  // leave room for the header chunks.
  static constexpr std::uint64_t maxDataBytes = std::numeric_limits<std::uint32_t>::max() - 4096u;

  // Where recordings go: by default the private temporary folder of the
  // process. Called at each start.
  using FolderProvider = std::function<std::optional<std::filesystem::path>()>;

  PulseAudioCapture();
  explicit PulseAudioCapture(FolderProvider folder);
  ~PulseAudioCapture() override;

  bool start() override;
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override;
  void cancel() override;
  std::optional<CaptureAudioFormat> lastFormat() const override;
  std::optional<CaptureStartFailure> lastStartFailure() const override;
  std::optional<CaptureStartFailure> lastInterruption() const override;
  void setLevelHandler(LevelHandler handler) override;
  void setOnFirstBuffer(FirstBufferHandler handler) override;
  bool isCapturing() const override;

  // Level of one buffer: the root mean square of its samples, summed in float.
  static float rms(const float* samples, std::size_t count);

private:
  struct Session;

  // One delivered fragment, on the server's thread.
  void append(const float* samples, std::size_t frames);
  // Ends the running capture; the session is returned so the server
  // connection is closed outside the lock.
  void teardown();
  void deleteFile(const std::filesystem::path& path);

  FolderProvider folderProvider_;

  mutable std::mutex lock_;
  // Set from the start request until start() returns, so a concurrent start is refused.
  bool starting_ = false;
  bool running_ = false;
  std::unique_ptr<Session> session_;
  SNDFILE* file_ = nullptr;
  std::optional<std::filesystem::path> fileURL_;
  std::uint64_t frameCount_ = 0;
  bool sizeLimitLogged_ = false;
  std::optional<CaptureAudioFormat> lastFormat_;
  std::optional<CaptureStartFailure> lastStartFailure_;
  std::optional<CaptureStartFailure> lastInterruption_;
  LevelHandler levelHandler_;
  FirstBufferHandler onFirstBuffer_;
  bool firstBufferFired_ = false;
  std::uint64_t levelLogCounter_ = 0;
  float peakRMS_ = 0;
  float minRMS_ = std::numeric_limits<float>::max();
  std::uint64_t rmsBufferCount_ = 0;
  std::optional<std::chrono::steady_clock::time_point> captureStartedAt_;
};

}  // namespace orvane
