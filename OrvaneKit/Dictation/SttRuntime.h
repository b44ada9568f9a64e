#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneKit/Features/FeatureRuntime.h"
#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/AdaptiveMicStartDelay.h"
#include "OrvaneKit/STT/AudioCapturing.h"
#include "OrvaneKit/STT/EngineRaceState.h"
#include "OrvaneKit/STT/HotKeyProcessor.h"
#include "OrvaneKit/STT/MicActivationPolicy.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/SttLiveInfo.h"
#include "OrvaneKit/STT/SttStateMachine.h"
#include "OrvaneKit/STT/TextInserting.h"
#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/STT/TranscriptArbiter.h"
#include "OrvaneKit/STT/VoiceActivityDetector.h"
#include "OrvaneKit/Support/Clock.h"
#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvaneKit/VoiceCommands/VoiceCommand.h"

namespace orvane {

// The dictation runtime: hot key in, typed text (or a spoken command) out.
// Wires the event tap, the hot-key interpreter, the activation policy, the
// state machine, the shared capture, the engines and the inserter together.
// All mutable state belongs to its serial queue "com.brevik.orvane.stt";
// recording, transcription, the engine race, insertion, delayed starts,
// unloading and the idle sweep run as tasks that reach the runtime only
// through a weak reference. Build it with make(); it lives in a shared_ptr.
class SttRuntime final : public FeatureRuntime, public std::enable_shared_from_this<SttRuntime> {
public:
  static constexpr std::chrono::seconds idleSweepInterval{60};
  // Said when a recording held no speech.
  static constexpr std::string_view nothingHeardNotice = "Nothing was heard";

  struct Services {
    std::shared_ptr<EventTapping> tap;
    std::shared_ptr<AudioCapturing> capture;
    TranscriberFactory transcriberFactory;
    // The inserter for a configuration (its strategy and terminal list),
    // made again when those change; without it `inserter` serves throughout.
    std::function<std::shared_ptr<TextInserting>(const SpeechToTextConfiguration&)> makeInserter;
    std::shared_ptr<TextInserting> inserter;
    std::function<bool()> isSystemAudioOutputActive;
    std::function<bool()> isDefaultInputBluetooth;
    // Whether a backend's model is on disk; the models directory by default.
    std::function<bool(SpeechBackend)> modelDownloaded;
    const Clock* clock = nullptr;  // the system clock by default
  };

  // Callbacks, set before start(); each is called from the queue or a task.
  std::function<void(const SttLiveInfo&)> onLiveInfoChanged;
  std::function<void(const ModelStatus&)> onModelStatusChanged;
  std::function<void(SpeechBackend, const ModelStatus&)> onEngineModelStatusChanged;
  std::function<void(SpeechBackend, const EngineRaceState&)> onEngineRaceChanged;
  // Blocking: true when the command was carried out. Called from the injection task.
  std::function<bool(const VoiceCommand&)> onVoiceCommand;
  std::function<void()> onInjectionFailed;
  // A notice about how a dictation ended: without text because nothing was
  // heard or its engine failed (not downloaded, did not load, refused the
  // language, could not transcribe), or with text from another engine than
  // the chosen one; the words say which and why. Called from the queue,
  // after the snapshot that ends the dictation.
  std::function<void(const std::string&)> onEngineFailed;
  // Blocking: the text to insert, or none when the user cancelled. Called from the race task.
  std::function<std::optional<std::string>(const std::vector<TranscriptGroup>&, const std::vector<SpeechBackend>&)>
      chooseTranscript;

  static std::shared_ptr<SttRuntime> make(SpeechToTextConfiguration configuration, Services services);
  ~SttRuntime() override;

  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;
  // apply() of the speech section alone.
  void applySpeech(const SpeechToTextConfiguration& configuration);

  // Runs `job` on the runtime's queue after everything queued before it (tests).
  void sync(std::function<void()> job);
  // Waits until no task the runtime started still runs (a test, before the
  // fakes and callbacks those tasks use go away); false on timeout.
  bool waitForTasks(std::chrono::milliseconds timeout) const;
  // The queue's jobs queued so far (stop()'s among them) run, then every task
  // ends: the engines are unloaded and nothing of the runtime runs any more.
  bool waitUntilStopped(std::chrono::steady_clock::time_point deadline) override;

private:
  SttRuntime(SpeechToTextConfiguration configuration, Services services);

  struct RaceCollector;
  struct Task;
  struct TaskGroup;

  static HotKeyProcessor makeHotKey(const SpeechToTextConfiguration& configuration);
  std::vector<SpeechBackend> activeEngineBackends() const;
  bool isHyperActive() const;
  // The engines that will transcribe the recording now under way.
  std::vector<std::shared_ptr<Transcribing>> recordingEngines() const;
  // The backend still has model files to fetch.
  bool needsDownload(SpeechBackend backend) const;
  // The built-in recogniser that transcribes a recording the chosen engine
  // failed on; none when the chosen engine is the built-in one.
  std::shared_ptr<Transcribing> fallbackEngine();

  // Event flow (queue).
  void handle(const InputEvent& event);
  void processKey(const KeyEvent& event);
  void processMouseClick();
  void handleHotKeyOutput(HotKeyProcessor::Output output, SttInstant at);
  void reduceAndEmit(const SttStateMachine::Event& event);
  void send(SttStateMachine::Event event);
  void emitMicLive();
  void publish(SttActivity activity, bool micLive, bool firstRun);

  // Effects and recording (queue).
  void perform(const std::vector<SttEffect>& effects);
  void scheduleRecordingStart(SttInstant at, bool requireStillHeld);
  void commitRecordingStart(SttInstant at, bool requireStillHeld);
  bool cancelPendingRecordingStart();
  // Opens the microphone at the press of a held hot key, before its delay
  // has decided the press is a dictation.
  void openEarly(bool requireStillHeld);
  // Cancels a capture opened at the press that did not become a recording.
  void closeEarlyCapture();
  void installVADIfToggling();
  void clearVAD();
  void feedVAD(float level);
  void vadAutoStop();
  void startSingleTranscription();
  // The notice for an engine that did not prepare.
  std::string prepareFailureNotice(const Transcribing& engine) const;
  // Ends the transcription without text and, after that, tells the user why.
  void sendNotice(std::string notice);
  // Shows the notice once the dictation has ended.
  void tellAfterwards(std::string notice);
  void startInjection(const std::string& text);
  void setOwnsCapture(bool owns);

  // Engines (queue).
  void syncEngines(const SpeechToTextConfiguration& configuration);
  void emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration);
  void startIdleSweep();
  void idleSweepEngines(const ModelLifecyclePolicy& policy, SttInstant now);
  void unloadAllEngines(const std::string& reason);
  void startRace();
  void finalizeTranscriptionNow();
  // `failures` (each failed engine and its notice) is none when the user
  // ended the race early; `chosen` is the engine the user chose.
  void resolveAndSend(const std::vector<TranscriptCandidate>& candidates,
                      const std::vector<std::shared_ptr<Transcribing>>& engines, SpeechBackend chosen,
                      const std::optional<std::vector<std::pair<SpeechBackend, std::string>>>& failures = std::nullopt);
  void unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines);

  // Fixed after construction.
  Services services_;
  const Clock& clock_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<TaskGroup> tasks_;

  // Queue state.
  HotKeyProcessor hotKey_;
  HotKey watchedHotKey_;  // what the tap was told to watch; on the queue
  SttStateMachine machine_;
  MicActivationPolicy activation_;
  AdaptiveMicStartDelay adaptiveDelay_;
  ModelLifecyclePolicy lifecyclePolicy_ = ModelLifecyclePolicy::defaultValue();
  SttActivity lastEmittedActivity_ = SttActivity::idle;
  bool didFirstTranscribeThisLaunch_ = false;
  std::uint64_t liveInfoSeq_ = 0;
  std::shared_ptr<TextInserting> inserter_;
  std::shared_ptr<Transcribing> defaultEngine_;
  // The backend and endpoint the default engine was made for.
  std::pair<SpeechBackend, APIEndpointConfig> defaultEngineChoice_;
  std::vector<std::shared_ptr<Transcribing>> hyperEngines_;
  std::shared_ptr<Transcribing> fallbackEngine_;  // made on the first need
  std::shared_ptr<Task> transcribeTask_;
  std::shared_ptr<RaceCollector> raceCollector_;
  std::shared_ptr<Task> pendingStartTask_;
  int pendingStartGeneration_ = 0;
  std::optional<SttInstant> lastEngineUseAt_;
  bool pendingStartProtected_ = false;
  bool openedEarly_ = false;       // the capture runs for a pending start
  bool earlyCaptureLive_ = false;  // and its first buffer has come
  bool startedUnderProtection_ = false;
  bool engineSyncDue_ = false;

  // Written by start()/stop() only.
  std::shared_ptr<Task> idleSweepTask_;
  // Requested when the runtime stops: an insertion under way ends at once
  // rather than holding the shutdown up (its paste may wait on the main
  // thread, which waits for us).
  std::stop_source insertionsStop_;  // guarded by insertionsStopLock_
  std::mutex insertionsStopLock_;

  // The running capture is ours (started by us, not yet handed to
  // transcription or discarded); stop() touches the shared capture only then.
  std::mutex captureOwnershipLock_;
  bool ownsCapture_ = false;

  std::mutex vadLock_;
  std::optional<VoiceActivityDetector> vad_;
};

}  // namespace orvane
