#include "OrvaneKit/Dictation/SttRuntime.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/STT/SttEngineStatusSummary.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/VoiceCommands/VoiceCommandParser.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.runtime");
  return *logger;
}

spdlog::logger& hyperLog() {
  static const auto logger = Log::category("stt.hyper");
  return *logger;
}

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

void removeFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string joinedBackends(const std::vector<std::shared_ptr<Transcribing>>& engines) {
  std::string out;
  for (const auto& engine : engines) {
    if (!out.empty()) out += ", ";
    out += toString(engine->backend());
  }
  return out;
}

// Why a recording gave no audio: cut short, or nothing in it.
std::string nothingCapturedNotice(const AudioCapturing& capture) {
  if (const auto interruption = capture.lastInterruption()) {
    log().info("the recording was cut short: {}", describe(*interruption));
    return std::string(interruptionNotice(*interruption));
  }
  log().info("no usable audio captured (empty/too-short clip); nothing to transcribe");
  return std::string(SttRuntime::nothingHeardNotice);
}

}  // namespace

// The runtime's tasks still running, counted so one can wait for the last.
struct SttRuntime::TaskGroup {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

// A task of the runtime: a thread of its own, cancelled through its stop
// source. The thread is detached, as a task may outlive the runtime (it then
// finds its weak reference empty and ends).
struct SttRuntime::Task {
  std::stop_source stop;

  template <class Body>
  static std::shared_ptr<Task> run(const std::shared_ptr<TaskGroup>& group, Body body) {
    auto task = std::make_shared<Task>();
    {
      std::lock_guard lock(group->mutex);
      ++group->running;
    }
    std::thread([group, token = task->stop.get_token(), body = std::move(body)]() mutable {
      {
        // Everything the task holds goes before it counts as ended.
        auto owned = std::move(body);
        owned(token);
      }
      std::lock_guard lock(group->mutex);
      --group->running;
      group->ended.notify_all();
    }).detach();
    return task;
  }
  void cancel() { stop.request_stop(); }
};

// The candidates of one race, with the single claim that decides whether the
// race task or an early finalisation resolves it.
struct SttRuntime::RaceCollector {
  std::mutex mutex;
  std::vector<TranscriptCandidate> candidates;
  bool claimed = false;

  void add(TranscriptCandidate candidate) {
    std::lock_guard lock(mutex);
    candidates.push_back(std::move(candidate));
  }
  std::optional<std::vector<TranscriptCandidate>> claim() {
    std::lock_guard lock(mutex);
    if (claimed) return std::nullopt;
    claimed = true;
    return candidates;
  }
};

std::shared_ptr<SttRuntime> SttRuntime::make(SpeechToTextConfiguration configuration, Services services) {
  return std::shared_ptr<SttRuntime>(new SttRuntime(std::move(configuration), std::move(services)));
}

SttRuntime::SttRuntime(SpeechToTextConfiguration configuration, Services services)
    : services_(std::move(services)),
      clock_(services_.clock ? *services_.clock : Clock::system()),
      queue_(std::make_shared<SerialQueue>("com.brevik.orvane.stt")),
      tasks_(std::make_shared<TaskGroup>()),
      hotKey_(makeHotKey(configuration)),
      watchedHotKey_(configuration.hotkey),
      machine_(configuration),
      activation_(configuration),
      liveInfoSeq_(monotonicNanoseconds()) {
  if (!services_.modelDownloaded) {
    services_.modelDownloaded = [](SpeechBackend backend) {
      return isModelDownloaded(backend, ModelStorage::directory());
    };
  }
  if (!services_.isSystemAudioOutputActive) services_.isSystemAudioOutputActive = [] { return false; };
  if (!services_.isDefaultInputBluetooth) services_.isDefaultInputBluetooth = [] { return false; };
  inserter_ = services_.makeInserter ? services_.makeInserter(configuration) : services_.inserter;
  defaultEngine_ = services_.transcriberFactory(configuration.backend, configuration.api);
  defaultEngine_->setLanguage(configuration.language);
  defaultEngineChoice_ = {configuration.backend, configuration.api};
}

SttRuntime::~SttRuntime() {
  // Sleepers would otherwise wait out their delay before finding us gone.
  if (idleSweepTask_) idleSweepTask_->cancel();
  if (pendingStartTask_) pendingStartTask_->cancel();
  // The last reference may go on the queue's own worker; the queue cannot
  // join itself there, so it is let go on a thread of its own.
  if (queue_ && queue_->isCurrent()) std::thread([queue = std::move(queue_)] {}).detach();
}

HotKeyProcessor SttRuntime::makeHotKey(const SpeechToTextConfiguration& configuration) {
  return HotKeyProcessor(configuration.hotkey, configuration.doubleTapLockEnabled && configuration.useDoubleTapOnly,
                         configuration.doubleTapLockEnabled, configuration.minimumKeyTime);
}

bool SttRuntime::isHyperActive() const {
  // A race of one is the chosen engine transcribing on its own.
  return machine_.configuration().hyperMode && hyperEngines_.size() > 1;
}

bool SttRuntime::needsDownload(SpeechBackend backend) const {
  return sttDiskKey(backend) && !services_.modelDownloaded(backend);
}

std::shared_ptr<Transcribing> SttRuntime::fallbackEngine() {
  if (defaultEngine_->backend() == SpeechBackend::appleSpeechAnalyzer) return nullptr;
  for (const auto& engine : hyperEngines_) {
    if (engine->backend() == SpeechBackend::appleSpeechAnalyzer) return engine;
  }
  if (!fallbackEngine_) {
    fallbackEngine_ = services_.transcriberFactory(SpeechBackend::appleSpeechAnalyzer, APIEndpointConfig{});
    fallbackEngine_->setLanguage(machine_.configuration().language);
  }
  return fallbackEngine_;
}

std::vector<SpeechBackend> SttRuntime::activeEngineBackends() const {
  std::vector<SpeechBackend> out;
  if (isHyperActive()) {
    for (const auto& engine : hyperEngines_) out.push_back(engine->backend());
  } else {
    out.push_back(defaultEngine_->backend());
  }
  return out;
}

std::vector<std::shared_ptr<Transcribing>> SttRuntime::recordingEngines() const {
  if (isHyperActive()) return hyperEngines_;
  return {defaultEngine_};
}

void SttRuntime::sync(std::function<void()> job) {
  queue_->sync(std::move(job));
}

bool SttRuntime::waitForTasks(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(tasks_->mutex);
  return tasks_->ended.wait_for(lock, timeout, [&] { return tasks_->running == 0; });
}

bool SttRuntime::waitUntilStopped(std::chrono::steady_clock::time_point deadline) {
  auto drainQueue = [&] {
    auto drained = std::make_shared<std::promise<void>>();
    auto future = drained->get_future();
    queue_->async([drained] { drained->set_value(); });
    return future.wait_until(deadline) == std::future_status::ready;
  };
  auto tasksEnded = [&] {
    std::unique_lock lock(tasks_->mutex);
    return tasks_->ended.wait_until(lock, deadline, [&] { return tasks_->running == 0; });
  };
  // A task that ends may queue a job that starts another (a late result
  // unloads its engine), so both are waited for until both are idle.
  while (drainQueue() && tasksEnded()) {
    if (!drainQueue()) return false;
    std::lock_guard lock(tasks_->mutex);
    if (tasks_->running == 0) return true;
  }
  return false;
}

bool SttRuntime::start() {
  {
    std::lock_guard lock(insertionsStopLock_);
    if (insertionsStop_.stop_requested()) insertionsStop_ = std::stop_source{};
  }
  std::weak_ptr<SttRuntime> weak = weak_from_this();
  // Read on the queue, where a setting applied meanwhile changes it.
  HotKey watched;
  queue_->sync([&] { watched = watchedHotKey_; });
  services_.tap->setWatchedHotKeys({watched});
  const bool installed = services_.tap->start([weak](const InputEvent& event) {
    if (auto self = weak.lock()) self->handle(event);
  });
  if (!installed) {
    log().error("stt keyboard tap failed to install");
    return false;
  }
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->reduceAndEmit(SttStateMachine::Event::started(true));
    self->syncEngines(self->machine_.configuration());
  });
  startIdleSweep();
  log().info("stt runtime started");
  return true;
}

void SttRuntime::stop() {
  {
    std::lock_guard lock(insertionsStopLock_);
    insertionsStop_.request_stop();
  }
  if (idleSweepTask_) idleSweepTask_->cancel();
  idleSweepTask_.reset();
  services_.tap->stop();
  {
    // The capture is shared with the shell's spoken search: only a capture of
    // ours is cancelled.
    std::lock_guard lock(captureOwnershipLock_);
    if (ownsCapture_) {
      services_.capture->setLevelHandler(nullptr);
      services_.capture->setOnFirstBuffer(nullptr);
      services_.capture->cancel();
      ownsCapture_ = false;
    }
  }
  queue_->async([self = shared_from_this()] {
    self->cancelPendingRecordingStart();
    if (self->transcribeTask_) self->transcribeTask_->cancel();
    self->transcribeTask_.reset();
    self->raceCollector_.reset();
    self->reduceAndEmit(SttStateMachine::Event::recordingCancelled());
    // Whatever the policy believed, no recording runs now.
    self->activation_.handle(MicActivationPolicy::Trigger::cancel);
    self->unloadAllEngines("runtime stopped");
  });
  log().info("stt runtime stopped");
}

void SttRuntime::apply(const Configuration& configuration) {
  applySpeech(configuration.speechToText);
}

void SttRuntime::applySpeech(const SpeechToTextConfiguration& configuration) {
  queue_->async([weak = weak_from_this(), configuration] {
    auto self = weak.lock();
    if (!self) return;
    const SpeechToTextConfiguration& before = self->machine_.configuration();
    // A new way of inserting serves from the next transcript on; one being
    // inserted finishes with the inserter it began with.
    if (self->services_.makeInserter && (configuration.injectStrategy != before.injectStrategy ||
                                         configuration.terminalWindowClasses != before.terminalWindowClasses)) {
      self->inserter_ = self->services_.makeInserter(configuration);
      log().info("text insertion now: {}", toString(configuration.injectStrategy));
    }
    self->hotKey_ = makeHotKey(configuration);
    if (configuration.hotkey != self->watchedHotKey_) {
      self->watchedHotKey_ = configuration.hotkey;
      self->services_.tap->setWatchedHotKeys({configuration.hotkey});
    }
    self->activation_.reconfigure(configuration);
    self->cancelPendingRecordingStart();
    self->reduceAndEmit(SttStateMachine::Event::configChanged(configuration));
    self->syncEngines(configuration);
  });
}

void SttRuntime::handle(const InputEvent& event) {
  std::weak_ptr<SttRuntime> weak = weak_from_this();
  if (event.asMouseDown()) {
    queue_->async([weak] {
      if (auto self = weak.lock()) self->processMouseClick();
    });
    return;
  }
  std::optional<KeyEvent> key;
  if (const auto* changed = event.asModifiersChanged()) key = KeyEvent{std::nullopt, changed->modifiers};
  if (const auto* down = event.asKeyDown()) key = KeyEvent{down->key, down->modifiers};
  // A release reaches the interpreter without its key, with the modifiers still held.
  if (const auto* up = event.asKeyUp()) key = KeyEvent{std::nullopt, up->modifiers};
  if (!key) return;
  queue_->async([weak, key = *key] {
    if (auto self = weak.lock()) self->processKey(key);
  });
}

void SttRuntime::processKey(const KeyEvent& event) {
  const SttInstant now = clock_.wallNow();
  if (auto output = hotKey_.process(event, now)) handleHotKeyOutput(*output, now);
}

void SttRuntime::processMouseClick() {
  const SttInstant now = clock_.wallNow();
  if (auto output = hotKey_.processMouseClick(now)) handleHotKeyOutput(*output, now);
}

void SttRuntime::handleHotKeyOutput(HotKeyProcessor::Output output, SttInstant at) {
  using Trigger = MicActivationPolicy::Trigger;
  using Command = MicActivationPolicy::Command;
  auto commandToEvent = [&](Command command) {
    switch (command) {
      case Command::start:
        reduceAndEmit(SttStateMachine::Event::recordingStartRequested(at));
        break;
      case Command::stop:
        reduceAndEmit(SttStateMachine::Event::recordingStopRequested(at));
        break;
      case Command::cancel:
        reduceAndEmit(SttStateMachine::Event::recordingCancelled());
        break;
      case Command::none:
        break;
    }
  };

  if (output == HotKeyProcessor::Output::startRecording) {
    if (activation_.isRecording) {
      // In tap-to-toggle the second press stops at once, without a delay.
      commandToEvent(activation_.handle(Trigger::keyDown));
      return;
    }
    scheduleRecordingStart(at, machine_.configuration().activationMode == ActivationMode::holdToTalk);
    return;
  }

  const Trigger trigger = MicActivationPolicy::trigger(output);
  if (pendingStartTask_ && MicActivationPolicy::cancelsPendingStart(trigger, activation_.mode)) {
    cancelPendingRecordingStart();
    return;
  }
  if ((output == HotKeyProcessor::Output::cancel || output == HotKeyProcessor::Output::discard) &&
      machine_.mode().kind == SttStateMachine::Mode::Kind::transcribing && isHyperActive()) {
    finalizeTranscriptionNow();
    return;
  }
  commandToEvent(activation_.handle(trigger));
}

void SttRuntime::reduceAndEmit(const SttStateMachine::Event& event) {
  perform(machine_.reduce(event));
  const SttActivity activity = machine_.activity();
  if (activity == SttActivity::idle && engineSyncDue_) {
    // A configuration change met a transcription; it applies now.
    engineSyncDue_ = false;
    syncEngines(machine_.configuration());
  }
  if (activity == lastEmittedActivity_) return;
  if (lastEmittedActivity_ == SttActivity::transcribing) didFirstTranscribeThisLaunch_ = true;
  lastEmittedActivity_ = activity;
  publish(activity, false, activity == SttActivity::transcribing && !didFirstTranscribeThisLaunch_);
}

void SttRuntime::publish(SttActivity activity, bool micLive, bool firstRun) {
  ++liveInfoSeq_;
  if (!onLiveInfoChanged) return;
  SttLiveInfo info;
  info.activity = activity;
  info.backend = defaultEngine_->backend();
  info.format = services_.capture->lastFormat();
  if (machine_.mode().kind == SttStateMachine::Mode::Kind::recording) info.startedAt = machine_.mode().startedAt;
  info.isHyper = isHyperActive();
  info.engineCount = info.isHyper ? static_cast<int>(hyperEngines_.size()) : 1;
  info.engines = activeEngineBackends();
  info.micLive = micLive;
  info.seq = liveInfoSeq_;
  info.firstRun = firstRun;
  onLiveInfoChanged(info);
}

void SttRuntime::send(SttStateMachine::Event event) {
  queue_->async([weak = weak_from_this(), event = std::move(event)] {
    auto self = weak.lock();
    if (!self) return;
    if (const auto* ready = std::get_if<SttStateMachine::Event::TranscriptReady>(&event.value)) {
      if (!ready->text.empty() && self->startedUnderProtection_) {
        self->adaptiveDelay_.recordSuccess(self->clock_.wallNow());
        self->startedUnderProtection_ = false;
      }
    }
    self->reduceAndEmit(event);
  });
}

void SttRuntime::emitMicLive() {
  if (machine_.mode().kind != SttStateMachine::Mode::Kind::recording) return;
  publish(SttActivity::recording, true, false);
}

void SttRuntime::scheduleRecordingStart(SttInstant at, bool requireStillHeld) {
  cancelPendingRecordingStart();
  double multiplier = 1;
  pendingStartProtected_ = false;
  if (services_.isSystemAudioOutputActive()) {
    pendingStartProtected_ = services_.isDefaultInputBluetooth();
    if (pendingStartProtected_) multiplier = adaptiveDelay_.multiplier(clock_.wallNow());
  }
  const SpeechToTextConfiguration& configuration = machine_.configuration();
  const double delay = configuration.effectiveStartDelay(multiplier, requireStillHeld);
  if (pendingStartProtected_ && delay > configuration.hotkeyStartDelay) {
    log().info("bluetooth mic + output audio active; delaying mic start {:.3f}s (adaptive ×{:.2f})", delay,
               multiplier);
  }
  (void)at;  // the recording is stamped with the time of the commit
  if (!(delay > 0)) {
    commitRecordingStart(clock_.wallNow(), requireStillHeld);
    return;
  }
  openEarly(requireStillHeld);
  const auto milliseconds = std::chrono::milliseconds(std::max<long long>(0, std::llround(delay * 1000)));
  const int generation = pendingStartGeneration_;
  pendingStartTask_ = Task::run(tasks_, [weak = weak_from_this(), queue = std::weak_ptr<SerialQueue>(queue_),
                                 clock = &clock_, milliseconds, generation, requireStillHeld](std::stop_token stop) {
    if (!clock->sleepFor(milliseconds, stop)) return;
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, generation, requireStillHeld] {
      auto self = weak.lock();
      if (!self || self->pendingStartGeneration_ != generation) return;
      self->pendingStartTask_.reset();
      self->commitRecordingStart(self->clock_.wallNow(), requireStillHeld);
    });
  });
}

bool SttRuntime::cancelPendingRecordingStart() {
  ++pendingStartGeneration_;
  const bool pending = static_cast<bool>(pendingStartTask_);
  if (pendingStartTask_) pendingStartTask_->cancel();
  pendingStartTask_.reset();
  closeEarlyCapture();
  return pending;
}

void SttRuntime::openEarly(bool requireStillHeld) {
  // The delay of a held hot key tells a dictation from a shortcut (Ctrl+Alt+T)
  // before it counts; speech that begins with the press must not be lost
  // meanwhile, so the microphone opens at once and the press is decided when
  // the delay ends. Not under the Bluetooth protection: there opening the
  // microphone itself is what the delay puts off.
  if (!requireStillHeld || pendingStartProtected_ || activation_.isRecording) return;
  if (machine_.mode().kind != SttStateMachine::Mode::Kind::idle) return;
  if (!services_.capture->start()) return;
  openedEarly_ = true;
  earlyCaptureLive_ = false;
  setOwnsCapture(true);
  services_.capture->setOnFirstBuffer([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->earlyCaptureLive_ = true;
      self->emitMicLive();
    });
  });
}

void SttRuntime::closeEarlyCapture() {
  if (!openedEarly_) return;
  openedEarly_ = false;
  // The press was no dictation: what was recorded goes unheard.
  services_.capture->setOnFirstBuffer(nullptr);
  services_.capture->cancel();
  setOwnsCapture(false);
}

void SttRuntime::commitRecordingStart(SttInstant at, bool requireStillHeld) {
  // Released during the delay: the press leaves no trace.
  if (requireStillHeld && !hotKey_.isMatched()) {
    closeEarlyCapture();
    return;
  }
  if (activation_.handle(MicActivationPolicy::Trigger::keyDown) != MicActivationPolicy::Command::start) {
    closeEarlyCapture();
    return;
  }
  startedUnderProtection_ = pendingStartProtected_;
  reduceAndEmit(SttStateMachine::Event::recordingStartRequested(at));
  // The machine did not take the start: an early capture goes unused.
  closeEarlyCapture();
  // The machine ignored the start (a transcription runs) or the capture
  // refused: the policy must not go on believing a recording runs.
  if (machine_.mode().kind != SttStateMachine::Mode::Kind::recording) {
    activation_.handle(MicActivationPolicy::Trigger::cancel);
  }
}

void SttRuntime::setOwnsCapture(bool owns) {
  std::lock_guard lock(captureOwnershipLock_);
  ownsCapture_ = owns;
}

void SttRuntime::perform(const std::vector<SttEffect>& effects) {
  for (const SttEffect& effect : effects) {
    switch (effect.kind) {
      case SttEffect::Kind::startCapture: {
        // Opened at the press already: the recording goes on from there.
        const bool early = std::exchange(openedEarly_, false);
        if (!early && !services_.capture->start()) {
          const auto failure = services_.capture->lastStartFailure();
          log().info("dictation start rejected: {}", failure ? describe(*failure) : "the microphone did not start");
          reduceAndEmit(SttStateMachine::Event::recordingStartFailed());
          tellAfterwards(std::string(failure ? startFailureNotice(*failure) : "Could not record"));
          return;
        }
        setOwnsCapture(true);
        installVADIfToggling();
        for (const auto& engine : recordingEngines()) engine->recordingStarted();
        if (early && earlyCaptureLive_) {
          // Its first buffer came during the delay; told once the start is published.
          queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->emitMicLive();
          });
          break;
        }
        services_.capture->setOnFirstBuffer([weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          self->queue_->async([weak] {
            if (auto self = weak.lock()) self->emitMicLive();
          });
        });
        break;
      }
      case SttEffect::Kind::transcribeCapturedAudio:
        clearVAD();
        setOwnsCapture(false);
        lastEngineUseAt_ = clock_.wallNow();
        if (isHyperActive()) {
          startRace();
        } else {
          startSingleTranscription();
        }
        break;
      case SttEffect::Kind::discardCapture:
        clearVAD();
        setOwnsCapture(false);
        services_.capture->cancel();
        for (const auto& engine : recordingEngines()) engine->recordingDiscarded();
        break;
      case SttEffect::Kind::requestMicPermission:
        break;
      case SttEffect::Kind::injectText:
        startInjection(effect.text);
        break;
    }
  }
}

void SttRuntime::installVADIfToggling() {
  if (!activation_.armsVAD()) return;
  {
    std::lock_guard lock(vadLock_);
    vad_.emplace(VoiceActivityDetector::Config::from(machine_.configuration().vad), clock_.wallNow());
  }
  services_.capture->setLevelHandler([weak = weak_from_this()](float level) {
    if (auto self = weak.lock()) self->feedVAD(level);
  });
}

void SttRuntime::clearVAD() {
  services_.capture->setLevelHandler(nullptr);
  std::lock_guard lock(vadLock_);
  vad_.reset();
}

void SttRuntime::feedVAD(float level) {
  {
    std::lock_guard lock(vadLock_);
    if (!vad_) return;
    VoiceActivityDetector copy = *vad_;
    const auto decision = copy.process(level, clock_.wallNow());
    if (decision.kind != VoiceActivityDetector::Decision::Kind::stopped) {
      *vad_ = copy;
      return;
    }
    vad_.reset();
  }
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->vadAutoStop();
  });
}

void SttRuntime::vadAutoStop() {
  if (activation_.handle(MicActivationPolicy::Trigger::vadSilence) == MicActivationPolicy::Command::stop) {
    reduceAndEmit(SttStateMachine::Event::recordingStopRequested(clock_.wallNow()));
  }
}

void SttRuntime::startSingleTranscription() {
  // Only a model still to be fetched is worth a word; the others just load.
  if (needsDownload(defaultEngine_->backend())) {
    const ModelStatus loading = ModelStatus::downloading();
    if (onModelStatusChanged) onModelStatusChanged(loading);
    if (onEngineModelStatusChanged) onEngineModelStatusChanged(defaultEngine_->backend(), loading);
  }
  Task::run(tasks_, [weak = weak_from_this(), capture = services_.capture, engine = defaultEngine_,
                     fallback = fallbackEngine()](std::stop_token) {
    const auto clip = capture->stopAndFinalize({});
    if (!clip) {
      if (auto self = weak.lock()) self->sendNotice(nothingCapturedNotice(*capture));
      return;
    }
    const bool ready = engine->prepare({});
    const ModelStatus status = ready ? ModelStatus::ready() : ModelStatus::failed("load");
    std::optional<std::string> prepareNotice;
    if (auto self = weak.lock()) {
      if (self->onEngineModelStatusChanged) self->onEngineModelStatusChanged(engine->backend(), status);
      if (self->onModelStatusChanged) self->onModelStatusChanged(status);
      if (!ready) prepareNotice = self->prepareFailureNotice(*engine);
    }
    // Tried even when the engine did not prepare: it may load on demand.
    auto text = engine->transcribe(*clip, {});
    std::optional<std::string> failureNotice;
    std::shared_ptr<Transcribing> answered = engine;
    if (!text) {
      log().error("transcription failed ({}): {}", toString(engine->backend()), text.error().localizedDescription());
      // The reason it did not prepare says more than the failure it led to.
      failureNotice = prepareNotice ? *prepareNotice
                                    : std::string(displayName(engine->backend())) +
                                          " could not transcribe the recording: " + text.error().localizedDescription();
      // The same recording goes to the built-in recogniser, so the speech is not lost.
      if (fallback) {
        const bool fallbackReady = fallback->prepare({});
        auto second = fallbackReady ? fallback->transcribe(*clip, {})
                                    : std::expected<std::string, TranscriptionError>(std::unexpected(
                                          TranscriptionError::make("stt.fallback", -1, "not ready")));
        if (second) {
          text = std::move(second);
          answered = fallback;
        } else {
          log().error("transcription failed ({}): {}", toString(fallback->backend()),
                      second.error().localizedDescription());
        }
      }
    }
    if (auto self = weak.lock()) {
      if (text) {
        if (auto cleaned = TranscriptHygiene::sanitized(*text, false)) {
          self->send(SttStateMachine::Event::transcriptReady(std::move(*cleaned)));
          if (answered != engine) {
            self->tellAfterwards(*failureNotice + " \u2014 " + std::string(displayName(answered->backend())) +
                                 " transcribed it instead");
          }
        } else {
          log().info("transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert");
          self->sendNotice(answered == engine ? std::string(nothingHeardNotice) : *failureNotice);
        }
      } else {
        self->sendNotice(*failureNotice);
      }
    }
    // Only now, with every engine that could have taken it done.
    removeFile(clip->fileURL);
  });
}

std::string SttRuntime::prepareFailureNotice(const Transcribing& engine) const {
  const std::string name(displayName(engine.backend()));
  // Only the engines with model files to fetch can lack them.
  if (sttDiskKey(engine.backend()) && !services_.modelDownloaded(engine.backend())) {
    return name + " is not downloaded \u2014 open Models in Settings";
  }
  if (auto reason = engine.prepareFailure()) return *reason;
  return name + " could not load its model";
}

void SttRuntime::sendNotice(std::string notice) {
  send(SttStateMachine::Event::transcriptFailed());
  tellAfterwards(std::move(notice));
}

void SttRuntime::tellAfterwards(std::string notice) {
  // Queued behind what ends the dictation, so the indicator has closed it
  // before the notice takes its place.
  queue_->async([weak = weak_from_this(), notice = std::move(notice)] {
    auto self = weak.lock();
    if (self && self->onEngineFailed) self->onEngineFailed(notice);
  });
}

void SttRuntime::startInjection(const std::string& text) {
  auto command = VoiceCommandParser::parse(text, machine_.configuration().commands);
  std::stop_token insertionStop;
  {
    std::lock_guard lock(insertionsStopLock_);
    insertionStop = insertionsStop_.get_token();
  }
  Task::run(tasks_, [inserter = inserter_, text, command = std::move(command), router = onVoiceCommand,
             failed = onInjectionFailed, queue = queue_, stop = std::move(insertionStop)](std::stop_token) {
    if (command) {
      const std::string preview = Log::redacted(command->previewDescription());
      if (router) {
        if (router(*command)) {
          Log::voiceCommands().info("consumed transcript: {}", preview);
          return;
        }
        Log::voiceCommands().info("handler declined transcript: {}", preview);
      } else {
        Log::voiceCommands().info("parsed but no handler registered: {}", preview);
      }
    }
    if (!inserter->insert(text, stop)) {
      log().error("dictation transcribed but text injection failed — nothing typed");
      // Through the runtime's queue, behind the job that ended the dictation
      // and published it, so the indicator has closed the dictation before
      // the notice takes its place (a shown dictation keeps its own face).
      if (failed) queue->async([failed] { failed(); });
    }
  });
}

void SttRuntime::syncEngines(const SpeechToTextConfiguration& configuration) {
  // Engines that leave the runtime; one is never unloaded while it still serves.
  std::vector<std::shared_ptr<Transcribing>> leaving;
  // An endpoint engine is made for its endpoint: a new address or model is a new engine.
  const std::pair<SpeechBackend, APIEndpointConfig> choice{configuration.backend, configuration.api};
  const bool endpointEngine =
      configuration.backend == SpeechBackend::localAPI || configuration.backend == SpeechBackend::remoteAPI;
  if (choice.first != defaultEngineChoice_.first || (endpointEngine && choice.second != defaultEngineChoice_.second)) {
    leaving.push_back(
        std::exchange(defaultEngine_, services_.transcriberFactory(configuration.backend, configuration.api)));
    defaultEngineChoice_ = choice;
  }
  if (configuration.hyperMode) {
    if (machine_.mode().kind == SttStateMachine::Mode::Kind::transcribing) {
      // Applied once the transcription is over.
      engineSyncDue_ = true;
    } else {
      std::vector<SpeechBackend> current;
      for (const auto& engine : hyperEngines_) current.push_back(engine->backend());
      // The engines on disk, and always the one the user chose (an endpoint
      // too): the race never leaves the chosen engine out. The chosen engine
      // is the one that dictates: an endpoint engine without a usable
      // endpoint is the built-in recogniser, which races once.
      std::vector<SpeechBackend> desired = racedEngines(services_.modelDownloaded);
      if (std::find(desired.begin(), desired.end(), defaultEngine_->backend()) == desired.end()) {
        desired.insert(desired.begin(), defaultEngine_->backend());
      }
      const auto plan = HyperEngineReconcile::plan(desired, current);
      std::map<SpeechBackend, std::shared_ptr<Transcribing>> existing;
      for (const auto& engine : hyperEngines_) existing.try_emplace(engine->backend(), engine);
      // The chosen engine races as itself, so its endpoint and its loaded
      // model are the ones used.
      existing[defaultEngine_->backend()] = defaultEngine_;
      std::vector<std::shared_ptr<Transcribing>> rebuilt;
      for (SpeechBackend backend : plan.order) {
        auto found = existing.find(backend);
        rebuilt.push_back(found != existing.end() ? found->second
                                                  : services_.transcriberFactory(backend, APIEndpointConfig{}));
      }
      if (rebuilt != hyperEngines_) {
        for (const auto& engine : hyperEngines_) {
          if (std::find(rebuilt.begin(), rebuilt.end(), engine) == rebuilt.end()) leaving.push_back(engine);
        }
        hyperEngines_ = std::move(rebuilt);
        log().info("hyper mode ON — racing {} DOWNLOADED engine(s): {}", hyperEngines_.size(),
                   joinedBackends(hyperEngines_));
      }
    }
  } else if (!hyperEngines_.empty()) {
    auto released = std::exchange(hyperEngines_, {});
    leaving.insert(leaving.end(), released.begin(), released.end());
    log().info("hyper mode OFF — released extra engines");
  }
  // The built-in recogniser kept for failures joins the race when it races.
  if (fallbackEngine_ && (defaultEngine_->backend() == SpeechBackend::appleSpeechAnalyzer ||
                          std::any_of(hyperEngines_.begin(), hyperEngines_.end(), [](const auto& engine) {
                            return engine->backend() == SpeechBackend::appleSpeechAnalyzer;
                          }))) {
    leaving.push_back(std::exchange(fallbackEngine_, nullptr));
  }
  std::erase_if(leaving, [&](const std::shared_ptr<Transcribing>& engine) {
    return engine == defaultEngine_ || engine == fallbackEngine_ ||
           std::find(hyperEngines_.begin(), hyperEngines_.end(), engine) != hyperEngines_.end();
  });
  // The default engine that left may have raced too: it goes once.
  std::sort(leaving.begin(), leaving.end());
  leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
  if (!leaving.empty()) unloadInBackground(std::move(leaving));
  defaultEngine_->setLanguage(configuration.language);
  for (const auto& engine : hyperEngines_) engine->setLanguage(configuration.language);
  if (fallbackEngine_) fallbackEngine_->setLanguage(configuration.language);
  emitUnloadedModelStatus(configuration);
}

void SttRuntime::emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration) {
  std::vector<SpeechBackend> engines;
  if (configuration.hyperMode) {
    for (const auto& engine : hyperEngines_) engines.push_back(engine->backend());
  } else {
    engines.push_back(defaultEngine_->backend());
  }
  const auto summary = SttEngineStatusSummary::summarize(engines, services_.modelDownloaded);
  if (onEngineModelStatusChanged) {
    for (const auto& [backend, status] : summary.perEngine) onEngineModelStatusChanged(backend, status);
  }
  if (onModelStatusChanged) onModelStatusChanged(summary.feature);
}

void SttRuntime::unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines) {
  Task::run(tasks_, [engines = std::move(engines)](std::stop_token) {
    for (const auto& engine : engines) engine->unload({});
  });
}

void SttRuntime::startIdleSweep() {
  if (idleSweepTask_) idleSweepTask_->cancel();
  idleSweepTask_ = Task::run(tasks_, [weak = weak_from_this(), clock = &clock_, policy = lifecyclePolicy_](std::stop_token stop) {
    while (clock->sleepFor(idleSweepInterval, stop)) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, policy] {
        if (auto self = weak.lock()) self->idleSweepEngines(policy, self->clock_.wallNow());
      });
    }
  });
}

void SttRuntime::idleSweepEngines(const ModelLifecyclePolicy& policy, SttInstant now) {
  const auto kind = machine_.mode().kind;
  if (kind != SttStateMachine::Mode::Kind::idle && kind != SttStateMachine::Mode::Kind::needsMicPermission) return;
  if (policy.shouldUnload(true, lastEngineUseAt_, now)) unloadAllEngines("idle");
}

void SttRuntime::unloadAllEngines(const std::string& reason) {
  std::vector<std::shared_ptr<Transcribing>> engines{defaultEngine_};
  for (const auto& engine : hyperEngines_) {
    if (engine != defaultEngine_) engines.push_back(engine);
  }
  if (fallbackEngine_) engines.push_back(fallbackEngine_);
  lastEngineUseAt_.reset();
  unloadInBackground(std::move(engines));
  log().info("stt engines unloaded after {}", reason);
}

void SttRuntime::startRace() {
  auto collector = std::make_shared<RaceCollector>();
  // Only models still to be fetched are said to be downloading.
  const ModelStatus loading = ModelStatus::downloading();
  bool anyDownloading = false;
  for (const auto& engine : hyperEngines_) {
    if (!needsDownload(engine->backend())) continue;
    anyDownloading = true;
    if (onEngineModelStatusChanged) onEngineModelStatusChanged(engine->backend(), loading);
  }
  if (anyDownloading && onModelStatusChanged) onModelStatusChanged(loading);
  raceCollector_ = collector;
  transcribeTask_ = Task::run(tasks_, [weak = weak_from_this(), capture = services_.capture, engines = hyperEngines_,
                               chosen = defaultEngine_->backend(), collector, onUpdate = onEngineRaceChanged,
                               onStatus = onEngineModelStatusChanged](std::stop_token stop) {
    const auto clip = capture->stopAndFinalize({});
    if (!clip) {
      if (auto self = weak.lock()) self->sendNotice(nothingCapturedNotice(*capture));
      return;
    }
    // Why each engine that failed did, in the order they failed.
    std::mutex failureLock;
    std::vector<std::pair<SpeechBackend, std::string>> failures;
    auto noteFailure = [&](SpeechBackend backend, std::string notice) {
      std::lock_guard lock(failureLock);
      failures.emplace_back(backend, std::move(notice));
    };
    {
      // One child per engine, all at once, on the same recording.
      std::vector<std::jthread> children;
      for (const auto& engine : engines) {
        // The children work under the race's token: finalising early stops them.
        children.emplace_back([&, engine] {
          const SpeechBackend backend = engine->backend();
          if (onUpdate) onUpdate(backend, EngineRaceState::running());
          const auto started = std::chrono::steady_clock::now();
          if (!engine->prepare(stop)) {
            hyperLog().info("engine {} dropped: not ready", toString(backend));
            if (auto self = weak.lock()) noteFailure(backend, self->prepareFailureNotice(*engine));
            if (onStatus) onStatus(backend, ModelStatus::failed("load"));
            if (onUpdate) onUpdate(backend, EngineRaceState::failed());
            return;
          }
          if (onStatus) onStatus(backend, ModelStatus::ready());
          auto text = engine->transcribe(*clip, stop);
          if (!text) {
            hyperLog().info("engine {} dropped: {}", toString(backend), text.error().localizedDescription());
            noteFailure(backend, std::string(displayName(backend)) + " could not transcribe the recording: " +
                                     text.error().localizedDescription());
            if (onUpdate) onUpdate(backend, EngineRaceState::failed());
            return;
          }
          const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
          auto cleaned = TranscriptHygiene::sanitized(*text, false);
          if (cleaned) collector->add({backend, *cleaned, elapsed});
          hyperLog().info("engine {} → in {:.2f}s{}", toString(backend), elapsed, cleaned ? "" : " (empty)");
          if (onUpdate) onUpdate(backend, cleaned ? EngineRaceState::finished(elapsed) : EngineRaceState::empty(elapsed));
        });
      }
    }
    auto candidates = collector->claim();
    if (candidates) {
      if (auto self = weak.lock()) self->resolveAndSend(*candidates, engines, chosen, failures);
    }
    removeFile(clip->fileURL);
  });
}

void SttRuntime::resolveAndSend(const std::vector<TranscriptCandidate>& candidates,
                                const std::vector<std::shared_ptr<Transcribing>>& engines,
                                SpeechBackend chosen,
                                const std::optional<std::vector<std::pair<SpeechBackend, std::string>>>& failures) {
  if (onModelStatusChanged) onModelStatusChanged(ModelStatus::ready());
  const auto resolution = TranscriptArbiter::resolve(candidates);
  if (!resolution) {
    if (!failures) {
      // Finalised early by the user: nothing to tell.
      send(SttStateMachine::Event::transcriptFailed());
    } else if (!failures->empty() && candidates.empty()) {
      sendNotice(failures->front().second);
    } else {
      sendNotice(std::string(nothingHeardNotice));
    }
    return;
  }
  if (resolution->kind == TranscriptResolution::Kind::agreed) {
    send(SttStateMachine::Event::transcriptReady(resolution->text));
    // The chosen engine failed and others answered: say which.
    if (failures) {
      for (const auto& [backend, notice] : *failures) {
        if (backend != chosen) continue;
        std::string answered;
        for (const auto& candidate : candidates) {
          if (!answered.empty()) answered += ", ";
          answered += displayName(candidate.backend);
        }
        tellAfterwards(notice + " \u2014 " + answered + " transcribed it instead");
      }
    }
    return;
  }
  std::vector<SpeechBackend> missing;
  for (const auto& engine : engines) {
    bool found = false;
    for (const auto& group : resolution->groups) {
      found = found || std::find(group.backends.begin(), group.backends.end(), engine->backend()) != group.backends.end();
    }
    if (!found) missing.push_back(engine->backend());
  }
  if (!chooseTranscript) {
    send(SttStateMachine::Event::transcriptFailed());
    return;
  }
  if (auto picked = chooseTranscript(resolution->groups, missing)) {
    send(SttStateMachine::Event::transcriptReady(std::move(*picked)));
  } else {
    send(SttStateMachine::Event::transcriptFailed());
  }
}

void SttRuntime::finalizeTranscriptionNow() {
  if (transcribeTask_) transcribeTask_->cancel();
  if (!raceCollector_) return;
  const auto engines = hyperEngines_;
  log().info("hyper transcription finalized early by user — resolving from completed engines");
  Task::run(tasks_, [weak = weak_from_this(), collector = raceCollector_, engines,
                     chosen = defaultEngine_->backend()](std::stop_token) {
    auto candidates = collector->claim();
    if (!candidates) return;
    if (auto self = weak.lock()) self->resolveAndSend(*candidates, engines, chosen);
  });
}

}  // namespace orvane
