/*
 * Records speech, stops on silence, a time limit or an outside signal, and returns the cleaned
 * transcript. The engine prepares on its own thread while recording runs. In VadDictation every
 * source of a stop goes through one VADMonitor, whose first stop wins and wakes the waiting
 * dictate(). OneShotDictation just sleeps for a given time; both end in finishRecording().
 */
#include "OrvaneKit/STT/VadDictation.h"

#include <filesystem>
#include <thread>

#include "OrvaneKit/STT/TranscriptHygiene.h"

namespace orvane {
namespace {

// The engine's preparation, overlapping the recording; always awaited.
class Preparation {
public:
  explicit Preparation(std::shared_ptr<Transcribing> transcriber)
      : thread_([this, transcriber = std::move(transcriber)](std::stop_token stop) {
          ready_.set(transcriber && transcriber->prepare(stop));
        }) {}
  bool await() { return ready_.wait({}).value_or(false); }

private:
  // Declared before the thread so that it exists when the thread starts and outlives it: members
  // are destroyed in reverse, and the jthread joins first.
  OneShot<bool> ready_;
  std::jthread thread_;
};

// Deletes the recording on every path once it came back.
class RecordingFile {
public:
  explicit RecordingFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~RecordingFile() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

private:
  std::filesystem::path path_;
};

// Stops the recording and, once the engine is ready, transcribes it; the
// file goes on every path.
std::optional<std::string> finishRecording(AudioCapturing& capture, Transcribing& transcriber,
                                           Preparation& preparation) {
  const auto recording = capture.stopAndFinalize({});
  if (!recording) {
    preparation.await();
    return std::nullopt;
  }
  // Takes charge of the file before the wait, so it is deleted even when preparation fails.
  RecordingFile file(recording->fileURL);
  if (!preparation.await()) return std::nullopt;
  auto text = transcriber.transcribe(*recording, {});
  if (!text) return std::nullopt;
  // Gives none when only noise or a stock filler phrase was heard.
  return TranscriptHygiene::sanitized(*text, true);
}

}  // namespace

VADMonitor::VADMonitor(VoiceActivityDetector::Config config, SttInstant startedAt, const Clock& clock)
    : detector_(config, startedAt), clock_(clock) {}

// Levels that arrive after the stop are ignored, so the detector sees nothing further and the
// first reason stands.
void VADMonitor::feed(float rms) {
  std::lock_guard lock(lock_);
  if (stopReason_.peek()) return;
  const auto decision = detector_.process(rms, clock_.wallNow());
  if (decision.kind == VoiceActivityDetector::Decision::Kind::stopped) stopReason_.set(decision.reason);
}

void VADMonitor::stopExternally(bool cancelled) {
  std::lock_guard lock(lock_);
  if (stopReason_.peek()) return;
  // Set before the reason is published, so a thread woken by the stop reads the right value in
  // wasCancelled().
  cancelled_ = cancelled;
  stopReason_.set(VoiceActivityDetector::StopReason::maxClip);
}

std::optional<VoiceActivityDetector::StopReason> VADMonitor::waitUntilStopped(std::stop_token stop) const {
  // Waits without holding lock_; otherwise feed() and stopExternally() could never get in to end
  // the wait.
  return stopReason_.wait(stop);
}

bool VADMonitor::wasCancelled() const {
  std::lock_guard lock(lock_);
  return cancelled_;
}

VadDictation::VadDictation(AudioCapturing& capture, std::shared_ptr<Transcribing> transcriber,
                           VoiceActivityDetector::Config config, const Clock& clock, bool vadEnabled,
                           std::shared_ptr<VoiceStopSignal> externalStop)
    : capture_(capture),
      transcriber_(std::move(transcriber)),
      config_(config),
      clock_(clock),
      vadEnabled_(vadEnabled),
      externalStop_(std::move(externalStop)) {}

std::optional<std::string> VadDictation::dictate(std::stop_token stop) const {
  // Shared because the level handler keeps its own reference to the monitor.
  auto monitor = std::make_shared<VADMonitor>(config_, clock_.wallNow(), clock_);
  if (!capture_.start()) return std::nullopt;
  if (vadEnabled_) capture_.setLevelHandler([monitor](float rms) { monitor->feed(rms); });

  Preparation preparation(transcriber_);
  {
    // Bounds the recording even if no levels arrive or voice detection is off.
    std::jthread watchdog([&](std::stop_token cancelled) {
      clock_.sleepFor(sttDurationFromSeconds(config_.maxClip) + watchdogMargin, cancelled);
      // After a cancelled sleep the monitor has stopped already: a no-op.
      monitor->stopExternally(false);
    });
    std::jthread external;
    if (externalStop_) {
      external = std::jthread([&](std::stop_token cancelled) {
        if (auto outcome = externalStop_->wait(cancelled)) {
          monitor->stopExternally(*outcome == VoiceStopSignal::Outcome::cancel);
        }
      });
    }
    // If the caller's stop was already requested, this runs at once on the current thread and the
    // wait below returns immediately.
    std::stop_callback callerStop(stop, [&] { monitor->stopExternally(true); });
    // Takes an empty token because the callback above already turns the caller's stop into a
    // monitor stop.
    monitor->waitUntilStopped({});
    // Both threads are told to stop before the closing brace joins either, since they may still be
    // sleeping or waiting.
    watchdog.request_stop();
    external.request_stop();
  }
  capture_.setLevelHandler(nullptr);

  if (monitor->wasCancelled()) {
    capture_.cancel();
    // The engine's preparation is left to finish even though its result is not used.
    preparation.await();
    return std::nullopt;
  }
  return finishRecording(capture_, *transcriber_, preparation);
}

OneShotDictation::OneShotDictation(AudioCapturing& capture, std::shared_ptr<Transcribing> transcriber,
                                   const Clock& clock)
    : capture_(capture), transcriber_(std::move(transcriber)), clock_(clock) {}

std::optional<std::string> OneShotDictation::dictate(double seconds, std::stop_token stop) const {
  if (!capture_.start()) return std::nullopt;
  Preparation preparation(transcriber_);
  // A stop request only ends the sleep early; what was recorded so far is still transcribed. Zero,
  // negative or not-a-number seconds finish the recording at once.
  if (seconds > 0) clock_.sleepFor(sttDurationFromSeconds(seconds), stop);
  return finishRecording(capture_, *transcriber_, preparation);
}

}  // namespace orvane
