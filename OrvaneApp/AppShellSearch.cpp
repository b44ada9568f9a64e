// The shell's window search, voice search, voice commands and agent goals.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <regex>

#include "OrvaneApp/AppShell.h"
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>

#include <QTimer>

#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneApp/Backend/EwmhActiveWindow.h"
#include "OrvaneApp/TranscriptChooser/TranscriptChooserPanel.h"
#include "OrvaneApp/WindowSearch/WindowPickerPanel.h"
#include "OrvaneApp/WindowSearch/WindowPickerViews.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/STT/VadDictation.h"
#include "OrvaneKit/Support/Clock.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvanePlatform/Input/FrontmostWindowOperating.h"

namespace orvane {
namespace {

// The begin iterator bounds the reverse search, so blank text such as "   " gives begin equal to
// end and an empty string rather than a crossed range. The unsigned char parameter matters:
// std::isspace is undefined for negative values, which bytes of UTF-8 text can be where char is
// signed.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end = std::find_if_not(text.rbegin(), std::string_view::reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

// Works byte by byte through the C library, so it suits matching ASCII phrases such as those in
// agentResultMessage and is no general Unicode lowercasing.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The match is case-sensitive and by substring, so callers pass text that is already lowercased
// together with lowercase needles. An empty needle list gives false.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

// A result note in words a person reads: the planner's failures arrive as
// their logged descriptions ("skipped(unavailable)", "http(500)"), which name
// internal cases. The note itself stays as logged; only the alert changes it.
std::string readableAgentNote(const std::string& note) {
  // A case with a quoted detail, as the descriptions write it: the detail is
  // kept (escapes and all), the case and the quotes go.
  const auto withDetail = [](const char* name) {
    // The group takes either a character that is neither quote nor backslash, or a backslash with
    // the character after it, so an escaped quote does not end the detail. For refused("say
    // \"no\"") the capture is say \"no\" with its backslashes, and the parenthesis after the real
    // closing quote ends the match.
    return std::regex(std::string(R"re(\b)re") + name + R"re(\("((?:[^"\\]|\\.)*)"\))re");
  };
  // Static, so the expressions are compiled on the first call only. Order counts: the
  // malformedResponse rule with a detail has to come before the bare one. Were the bare rule
  // first, it would replace just the name, leave ("...") behind in the text, and the detailed rule
  // would find nothing to match.
  static const std::pair<std::regex, std::string> rules[] = {
      {std::regex(R"re(skipped\(unavailable\))re"), "no planner model is available"},
      {std::regex(R"re(skipped\(capabilityUnsatisfied\([^)]*\)\))re"),
       "the planner model cannot take this kind of input"},
      {std::regex(R"re(\bmodelUnavailable\b)re"), "no planner model is ready"},
      {withDetail("malformedResponse"), "the model's answer could not be read ($1)"},
      {std::regex(R"re(\bmalformedResponse\b)re"), "the model's answer could not be read"},
      {withDetail("malformedToolOutput"),
       "the model's answer was not an action Orvane can take ($1)"},
      {withDetail("refused"), "the model declined the goal ($1)"},
      {std::regex(R"re(\bcoordinatesOutOfBounds\b)re"), "the model pointed outside the screen"},
      {std::regex(R"re(\bwrongObservation\b)re"), "the model was given the wrong kind of screenshot"},
      {std::regex(R"re(\bunsupportedImage\b)re"), "the screenshot is in a form the model cannot take"},
      {std::regex(R"re(\bmissingMapping\b)re"), "the screenshot's coordinates were missing"},
      {std::regex(R"re(\bhttp\((\d+)\))re"), "the endpoint answered HTTP $1"},
      {withDetail("transport"), "the endpoint could not be reached ($1)"},
      {withDetail("invalidRequest"), "the endpoint refused the request ($1)"},
  };
  std::string text = note;
  // Each rule works on the output of the one before it and replaces all its matches, while text
  // that no rule knows passes through unchanged. For example "http(500)" becomes "the endpoint
  // answered HTTP 500".
  for (const auto& [pattern, words] : rules) text = std::regex_replace(text, pattern, words);
  return text;
}

// The actions a dry run previewed, numbered, as a paragraph of the result
// alert: "Previewed actions:\n1. left click @ (300, 400)\n…", at most 20.
std::string previewedActions(const std::vector<ActionResult>& results) {
  constexpr std::size_t shown = 20;
  std::vector<std::string> previews;
  for (const ActionResult& r : results) {
    // The prefix "dry-run: " is nine characters long, hence substr(9). The two must change
    // together, and agentResultMessage tests for the same prefix.
    if (r.note.starts_with("dry-run: ")) previews.push_back(r.note.substr(9));
  }
  if (previews.empty()) return {};
  std::string text = "Previewed actions:\n";
  for (std::size_t i = 0; i < std::min(previews.size(), shown); ++i) {
    text += std::to_string(i + 1) + ". " + previews[i] + "\n";
  }
  // With 23 previews the loop writes 1 to 20 and this line adds "… and 3 more". With exactly 20
  // nothing is added.
  if (previews.size() > shown) text += "\u2026 and " + std::to_string(previews.size() - shown) + " more\n";
  return text + "\n";
}

// How long the answer of the transcript choice waits for the window manager
// to give the focus back to the window the user was typing in.
constexpr std::chrono::milliseconds kReactivationTimeout{300};

// Asks the window manager to activate `window` again and calls `done` once it
// reports it active, or after kReactivationTimeout: the chosen text is typed
// into whatever has the focus then. Main thread.
void reactivateThen(std::uint32_t window, std::function<void()> done) {
  // The request comes before the check, so a window that is already active gets done called at
  // once, before this function returns. Otherwise done runs later from the timer, so callers must
  // cope with both.
  EwmhActiveWindow::request(window);
  if (EwmhActiveWindow::current() == window) return done();
  const auto deadline = std::chrono::steady_clock::now() + kReactivationTimeout;
  auto* poll = new QTimer();
  poll->setInterval(10);
  // The timer has no parent and owns itself through this handler. It polls about every 10 ms, up
  // to roughly 30 times in the 300 ms allowed, and done runs exactly once whether the window
  // became active or the deadline passed. Stopping before done keeps another tick from calling it
  // again if done runs an event loop, and deleteLater is needed because the timer is still
  // emitting its signal here.
  QObject::connect(poll, &QTimer::timeout, poll, [poll, window, deadline, done = std::move(done)] {
    if (EwmhActiveWindow::current() != window && std::chrono::steady_clock::now() < deadline) return;
    poll->stop();
    poll->deleteLater();
    done();
  });
  poll->start();
}

// What the indicator shows of a spoken query: one engine, never sequenced
// (the shell's snapshots always apply), no race.
SttLiveInfo voiceQueryInfo(SttActivity activity, SpeechBackend backend, std::optional<CaptureAudioFormat> format,
                           std::optional<SttInstant> startedAt, bool micLive) {
  SttLiveInfo info;
  info.activity = activity;
  info.backend = backend;
  info.format = std::move(format);
  info.startedAt = startedAt;
  info.isHyper = false;
  info.engineCount = 1;
  info.micLive = micLive;
  info.seq = 0;
  info.firstRun = false;
  return info;
}

}  // namespace

// --- Helpers ---

SpeechToTextConfiguration AppShell::currentSpeechConfiguration() const {
  // The coordinator's configuration wins when there is one; before that the settings are loaded
  // from the store on each call.
  return coordinator_ ? coordinator_->currentConfiguration().speechToText : services_.store->load().speechToText;
}

// Completions can arrive after their search was cancelled or replaced, so only the current task
// may clear the busy flag. If task 4 is cancelled and task 5 started, a late completion of 4 finds
// 5 here and leaves the running search alone. Zero stands for no task.
void AppShell::endWindowSearchTask(std::uint64_t task) {
  if (windowSearchTask_ != task) return;
  windowSearchTask_ = 0;
  windowSearchBusy_ = false;
}

// --- Typed and spoken window search ---

void AppShell::promptWindowSearch() { startWindowSearch(WindowSearchInput::text); }

// Common start for typed and hotkey or menu voice searches. It claims the busy flag, takes a new
// task number, obtains a query by text box or microphone and hands it to the coordinator. The flag
// stays set across all these asynchronous steps and is released by endWindowSearchTask or
// cancelWindowSearch, so a second request in between is dropped silently.
void AppShell::startWindowSearch(WindowSearchInput input) {
  if (windowSearchBusy_) return;
  if (coordinator_) {
    if (auto reason = coordinator_->windowSearchUnavailableReason()) {
      presentWindowSearchUnavailable(*reason);
      return;
    }
  }
  windowSearchBusy_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The overlay's handler can be called after the shell has gone, so it holds only a weak
  // reference to alive_ and checks it before touching this. The other deferred callbacks here
  // follow the same pattern.
  windowSearchTraceOverlay_->onCancel = [this, alive] {
    if (alive.lock()) cancelWindowSearch();
  };
  if (coordinator_) coordinator_->warmWindowSearch();

  const std::uint64_t task = ++nextWindowSearchTask_;
  windowSearchTask_ = task;
  // The query arrives later, so everything is checked again at that moment: the shell may be gone,
  // the task cancelled, or the user may have given no query. Capturing the task number instead of
  // reading the member is what lets a late answer be recognised as stale.
  auto search = [this, alive, task, input](std::optional<std::string> query) {
    if (!alive.lock()) return;
    // A cancelled task searches nothing.
    if (!query || windowSearchTask_ != task || !coordinator_) {
      // This frees the busy flag when the query was missing or there is no coordinator. For a task
      // that was already cancelled it does nothing, because the numbers differ.
      endWindowSearchTask(task);
      return;
    }
    coordinator_->runWindowSearch(*query, input, [this, alive, task](bool) {
      if (alive.lock()) endWindowSearchTask(task);
    });
  };
  if (input == WindowSearchInput::voice) {
    acquireVoiceQuery(pendingVoiceHeld_, std::move(search));
  } else {
    acquireTextQuery("", std::move(search));
  }
}

// Passes on either a trimmed, non-empty query or nullopt. A blank entry such as "  " becomes
// nullopt, so callers treat it just like a dismissed input panel and never search for an empty
// string.
void AppShell::acquireTextQuery(const std::string& initial, QueryDone done) {
  windowSearchInput_->show("Search Windows", "e.g. github data processing", initial, "Search",
                           [done = std::move(done)](std::optional<std::string> text) {
                             if (text) {
                               std::string query = trimmed(*text);
                               if (query.empty()) text.reset();
                               else text = std::move(query);
                             }
                             done(std::move(text));
                           });
}

// Withdraws a start that is still waiting on its delay, the coordinator's search and a query being
// recorded, then hides the trace. It is harmless with nothing running. The task number is zeroed
// before the stop signal is fired, so a query that still comes back no longer matches and searches
// nothing.
void AppShell::cancelWindowSearch() {
  cancelPendingVoiceStart();
  if (coordinator_) coordinator_->cancelWindowSearch();
  if (windowSearchTask_ != 0) {
    windowSearchTask_ = 0;
    // A voice query of the cancelled task stops recording at once.
    if (voiceStopSignal_) voiceStopSignal_->fire(VoiceStopSignal::Outcome::cancel);
  }
  windowSearchBusy_ = false;
  windowSearchTraceOverlay_->hide();
}

void AppShell::presentWindowSearchUnavailable(const std::string& reason) {
  Log::voiceCommands().error("window search not started: {}", reason);
  const bool screenRecordingMissing =
      coordinator_ && coordinator_->windowSearchMissingPermissions().contains(Permission::screenRecording);
  // The alert's answer is the index of the chosen button. With the settings button present, 0
  // opens the permission request and Cancel at index 1 is the default. With only "OK", the answer
  // 0 means something else, which is why the last line tests screenRecordingMissing as well.
  Alert alert{Alert::Style::warning, "Window search unavailable", reason, {"OK"}};
  if (screenRecordingMissing) {
    alert.buttons = {"Open Screen Capture Settings", "Cancel"};
    alert.defaultButton = 1;
  }
  const int answer = services_.alerts->present(alert);
  if (screenRecordingMissing && answer == 0 && coordinator_) coordinator_->grantPermission(Permission::screenRecording);
}

void AppShell::applyWindowSearchEvent(const WindowSearchEvent& event) {
  // The event is folded into the trace before any branch runs, so the trace state is complete even
  // when the overlay is not redrawn. windowSearchTraceActive_ decides only whether the overlay
  // follows the search: Started sets it, while a raised window, Finished and chooseHit clear it.
  windowSearchTrace_.apply(event);
  auto update = [this] { windowSearchTraceOverlay_->update(windowSearchTrace_.viewState()); };
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, WindowSearchEvent::Started>) {
          windowSearchTraceActive_ = true;
          windowSearchRaisedAWindow_ = false;
          // Cleared for each search so that a ranking from the previous one cannot make Finished
          // hide the trace of a search that never got as far as ranking.
          windowSearchLastRankCount_.reset();
          update();
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Ranked>) {
          windowSearchLastRankCount_ = kind.summaries.size();
          if (windowSearchTraceActive_) update();
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Acted>) {
          // An action without a window counts as nothing raised. If a window was named but not
          // raised, the trace stays active and visible, and later events still update it.
          if (!kind.windowID) {
            windowSearchRaisedAWindow_ = false;
          } else {
            windowSearchRaisedAWindow_ = kind.raised;
            if (kind.raised) windowSearchTraceActive_ = false;
          }
          if (windowSearchRaisedAWindow_) windowSearchTraceOverlay_->hide();
        } else if constexpr (std::is_same_v<Kind, WindowSearchEvent::Finished>) {
          windowSearchTraceActive_ = false;
          // The trace is left on screen only when the search ended with nothing to show: no window
          // raised and no ranking, or an empty one. With three ranked windows and none raised it
          // is hidden, while with zero ranked it gets a last update and stays up.
          if (windowSearchRaisedAWindow_ || windowSearchLastRankCount_.value_or(0) > 0) {
            windowSearchTraceOverlay_->hide();
          } else {
            update();
          }
        } else {
          if (windowSearchTraceActive_) update();
        }
      },
      event.kind);
}

// --- Voice trigger and the spoken query ---

void AppShell::handleVoiceTrigger(MicActivationPolicy::Trigger trigger) {
  using Trigger = MicActivationPolicy::Trigger;
  // Without a policy no voice session exists, so a key press can only schedule a start and other
  // triggers can only withdraw one that is still waiting. Whether a trigger withdraws it depends
  // on the configured activation mode.
  if (!voicePolicy_) {
    if (trigger == Trigger::keyDown) {
      scheduleVoiceSearchStart();
    } else if (MicActivationPolicy::cancelsPendingStart(
                   trigger, MicActivationPolicy::modeFrom(currentSpeechConfiguration().activationMode))) {
      cancelPendingVoiceStart();
    }
    return;
  }
  // During a session the stored policy interprets the key, as it already knows of the opening
  // press. A start or none command is ignored here, because a session is already running.
  switch (voicePolicy_->handle(trigger)) {
    case MicActivationPolicy::Command::stop: fireVoiceStop(VoiceStopSignal::Outcome::stop); break;
    case MicActivationPolicy::Command::cancel: fireVoiceStop(VoiceStopSignal::Outcome::cancel); break;
    case MicActivationPolicy::Command::start:
    case MicActivationPolicy::Command::none: break;
  }
}

void AppShell::scheduleVoiceSearchStart() {
  if (windowSearchBusy_) return;
  // A new press replaces the earlier pending start. This also advances the generation, so the
  // number must be read after this call, as is done below; a number read before it would be out of
  // date at once and the timer would do nothing.
  cancelPendingVoiceStart();
  const SpeechToTextConfiguration configuration = currentSpeechConfiguration();
  // The delay is computed with argument 1 by default and recomputed with 3 when sound is playing
  // and the default microphone is a Bluetooth one. The message is logged only when the result
  // exceeds the configured delay, with negative configured values counted as zero.
  double delay = configuration.effectiveHotkeyStartDelay(1);
  if (services_.isOutputActive() && services_.isDefaultInputBluetooth()) {
    delay = configuration.effectiveHotkeyStartDelay(3);
    if (delay > std::max(0.0, configuration.hotkeyStartDelay)) {
      Log::app().info("bluetooth mic + output audio active; delaying voice-search mic start {:.3f}s", delay);
    }
  }
  // With no delay the session begins within this call. It passes nullopt for the generation, since
  // there is no timer whose start could have been withdrawn.
  if (delay <= 0) {
    beginVoiceSearchHotkeySession(std::nullopt, configuration);
    return;
  }
  // Seconds are rounded to whole milliseconds, so 0.25 becomes 250. A tiny positive delay such as
  // 0.0004 becomes 0 but still goes through startLater.
  const int milliseconds = static_cast<int>(std::lround(delay * 1000));
  const std::uint64_t generation = pendingVoiceStartGeneration_;
  pendingVoiceStart_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The configuration is captured by value, so the session's policy follows the settings in force
  // when the key went down, even if they change during the delay.
  services_.startLater(milliseconds, [this, alive, generation, configuration] {
    if (!alive.lock()) return;
    beginVoiceSearchHotkeySession(generation, configuration);
  });
}

void AppShell::beginVoiceSearchHotkeySession(std::optional<std::uint64_t> generation,
                                             const SpeechToTextConfiguration& configuration) {
  // A start scheduled with generation 7 finds 8 here if it was cancelled or replaced meanwhile,
  // and returns without touching the newer pending state.
  if (generation && *generation != pendingVoiceStartGeneration_) return;
  pendingVoiceStart_ = false;
  // Checked again because another search or voice session may have begun during the delay.
  if (voicePolicy_ || windowSearchBusy_) return;
  MicActivationPolicy policy(configuration);
  // The press is fed to the policy before it is stored, so the next trigger is judged as following
  // it. Only a policy that answers with start opens a session.
  if (policy.handle(MicActivationPolicy::Trigger::keyDown) != MicActivationPolicy::Command::start) return;
  voicePolicy_ = policy;
  voiceStopSignal_ = std::make_shared<VoiceStopSignal>();
  // Tells startWindowSearch, and through it acquireVoiceQuery, to use the policy and stop signal
  // just stored instead of making its own. Both must therefore be set before the call below.
  pendingVoiceHeld_ = true;
  startWindowSearch(WindowSearchInput::voice);
}

void AppShell::cancelPendingVoiceStart() {
  // The timer still fires; the new generation makes it do nothing.
  ++pendingVoiceStartGeneration_;
  pendingVoiceStart_ = false;
}

void AppShell::fireVoiceStop(VoiceStopSignal::Outcome outcome) {
  // The signal is copied now and fired later on the main thread. If another session has replaced
  // the member by then, the stop still reaches the recording it was meant for and not the new one.
  std::shared_ptr<VoiceStopSignal> signal = voiceStopSignal_;
  mainThread_.post([signal, outcome] {
    if (signal) signal->fire(outcome);
  });
}

void AppShell::searchWindowsByVoice() {
  cancelPendingVoiceStart();
  // No key is being held for this entry point, so acquireVoiceQuery sets up a tap-to-toggle
  // session instead of relying on a hotkey policy.
  pendingVoiceHeld_ = false;
  startWindowSearch(WindowSearchInput::voice);
}

// Records one spoken query and gives its transcript to done on the main thread. The slow part runs
// as voiceQuery_ in the background: microphone permission, building the engine, dictation.
// voiceQueryCleanup_ and voiceQueryDone_ hold what is owed at the end, and a set cleanup marks a
// query as in progress. A refused microphone, missing capture or missing engine all give done
// nullopt.
void AppShell::acquireVoiceQuery(bool held, QueryDone done) {
  const SpeechToTextConfiguration configuration = currentSpeechConfiguration();
  std::shared_ptr<AudioCapturing> capture = services_.capture;
  std::weak_ptr<bool> alive = alive_;

  // A query already recording gives way to this one.
  if (voiceQueryCleanup_) {
    // The old query is stopped, its cleanup run and its caller answered with nullopt, so no caller
    // is left waiting. The callbacks are moved into locals and the cleanup member is cleared
    // first, because the previous caller's callback may come back into the shell. The cleanup also
    // resets the policy and stop signal, so the next check makes new ones.
    voiceQuery_.stop();
    auto cleanup = std::move(voiceQueryCleanup_);
    auto previous = std::move(voiceQueryDone_);
    voiceQueryCleanup_ = nullptr;
    cleanup();
    if (previous) previous(std::nullopt);
  }

  // Only a hotkey session brings its own policy and signal. In the other cases a tap-to-toggle
  // policy is made and given an artificial key press, so it counts as started. Since voicePolicy_
  // is then set, the next hotkey press goes to this policy instead of scheduling a new search.
  if (!(held && voicePolicy_ && voiceStopSignal_)) {
    MicActivationPolicy policy(MicActivationPolicy::Mode::tapToToggle, true);
    policy.handle(MicActivationPolicy::Trigger::keyDown);
    voicePolicy_ = policy;
    voiceStopSignal_ = std::make_shared<VoiceStopSignal>();
  }
  // Read here on the main thread and passed to the background task by value, because the cleanup
  // resets voicePolicy_ on this thread. The stop signal is copied into a local for the same
  // reason.
  const bool armsVAD = voicePolicy_->armsVAD();
  std::shared_ptr<VoiceStopSignal> stopSignal = voiceStopSignal_;

  const SpeechBackend backend = configuration.backend;
  const SttInstant startedAt = std::chrono::system_clock::now();
  // The first buffer shows the microphone live, with its format, and warms the
  // window index while the user is still speaking.
  const bool setFirstBuffer = capture && !capture->isCapturing();
  if (setFirstBuffer) {
    capture->setOnFirstBuffer([this, alive, capture, backend, startedAt] {
      // The indicator and coordinator are used from the main thread, so the callback only posts a
      // job. The weak reference is checked inside that job, when it actually runs.
      mainThread_.post([this, alive, capture, backend, startedAt] {
        if (!alive.lock()) return;
        if (indicator_) {
          indicator_->update(voiceQueryInfo(SttActivity::recording, backend, capture->lastFormat(), startedAt, true));
        }
        if (coordinator_) coordinator_->warmWindowSearch();
      });
    });
  }
  // Undoes what the query set up: callback, indicator, policy and stop signal. Resetting the
  // policy is what lets handleVoiceTrigger schedule a new search on the next press. It runs once
  // per query, either at its normal end or when a newer query displaces it.
  voiceQueryCleanup_ = [this, capture, setFirstBuffer, backend] {
    if (setFirstBuffer) capture->setOnFirstBuffer(nullptr);
    if (indicator_) indicator_->update(voiceQueryInfo(SttActivity::idle, backend, std::nullopt, std::nullopt, false));
    voicePolicy_.reset();
    voiceStopSignal_.reset();
  };
  voiceQueryDone_ = std::move(done);

  enum class Microphone { granted, refused };
  auto permissions = services_.permissions;
  auto factory = transcriberFactory_;
  // Shared by the background job, which writes it before returning, and the completion, which
  // reads it afterwards. It lets the completion tell a refused microphone from the other reasons
  // for an empty transcript.
  auto result = std::make_shared<Microphone>(Microphone::granted);
  voiceQuery_ = BackgroundTask<std::optional<std::string>>(
      mainThread_,
      [this, alive, permissions, factory, capture, configuration, armsVAD, stopSignal, startedAt,
       result](std::stop_token stop) -> std::optional<std::string> {
        // Permission is requested only when it is not already granted, and the request gets the
        // stop token, as it may have to wait for the user.
        if (!permissions->current().isGranted(Permission::microphone) &&
            !permissions->request(Permission::microphone, stop)) {
          *result = Microphone::refused;
          return std::nullopt;
        }
        if (!capture || !factory) return std::nullopt;
        std::shared_ptr<Transcribing> engine = factory(configuration.backend, configuration.api);
        if (engine) engine->setLanguage(configuration.language);
        // Recording, microphone not yet live. This task is joined before the
        // shell's executor goes, and the job is posted ahead of the result.
        mainThread_.post([this, alive, backend = configuration.backend, startedAt] {
          if (alive.lock() && indicator_) {
            indicator_->update(voiceQueryInfo(SttActivity::recording, backend, std::nullopt, startedAt, false));
          }
        });
        if (!engine) return std::nullopt;
        // Dictation can be ended in two ways: through stopSignal, which the hotkey and
        // cancelWindowSearch fire, and through the task's stop token, used when another query
        // takes over. The engine's language is set before this point.
        VadDictation dictation(*capture, engine, VoiceActivityDetector::Config::from(configuration.vad),
                               Clock::system(), armsVAD, stopSignal);
        return dictation.dictate(stop);
      },
      [this, alive, result](std::optional<std::string> transcript) {
        if (!alive.lock()) return;
        // Both callbacks leave the members before either is called, and the cleanup runs before
        // finish. If finish begins another query, that query fills the members and sets its own
        // policy; a cleanup running later would wipe them.
        auto cleanup = std::move(voiceQueryCleanup_);
        auto finish = std::move(voiceQueryDone_);
        voiceQueryCleanup_ = nullptr;
        voiceQueryDone_ = nullptr;
        if (cleanup) cleanup();
        if (*result == Microphone::refused) {
          // Linux has no privacy pane to open: the coordinator asks again and
          // explains what the microphone needs.
          Log::voiceCommands().error("voice query not run: the microphone is not available");
          if (coordinator_) coordinator_->grantPermission(Permission::microphone);
        }
        if (finish) finish(std::move(transcript));
      });
}

// --- Voice commands ---

bool AppShell::handleVoiceCommand(const VoiceCommand& command) {
  // The preview of the command is redacted before it is logged, because it can contain the user's
  // spoken words.
  Log::voiceCommands().info("dispatch: {}", Log::redacted(command.previewDescription()));
  std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, VoiceCommand::SearchWindows> ||
                      std::is_same_v<Value, VoiceCommand::RaiseWindow>) {
          startVoiceCommandWindowSearch(value.query);
        } else if constexpr (std::is_same_v<Value, VoiceCommand::AgentRequest>) {
          runVoiceAgentGoal(value.goal);
        } else if constexpr (std::is_same_v<Value, VoiceCommand::SnapWindow>) {
          runVoiceWindowCommand(value.zone);
        } else if constexpr (std::is_same_v<Value, VoiceCommand::MaximizeWindow>) {
          runVoiceWindowCommand(SnapZone::maximize);
        } else if constexpr (std::is_same_v<Value, VoiceCommand::MinimizeWindow>) {
          runVoiceWindowCommand(std::nullopt);
        } else if constexpr (std::is_same_v<Value, VoiceCommand::ScreenInventory>) {
          // The returns in this branch leave only the visiting lambda, so the function still ends
          // by returning true.
          if (!coordinator_) {
            presentVoiceCommandIssue("The app coordinator is not ready.");
            return;
          }
          std::weak_ptr<bool> alive = alive_;
          // The command is copied and run from a posted job, so this call can return and its reply
          // be given before the inventory command starts. The reference to the dispatched command
          // need not outlive the call.
          mainThread_.post([this, alive, inventory = value.command] {
            if (alive.lock()) runVoiceScreenInventoryCommand(inventory);
          });
        } else if constexpr (std::is_same_v<Value, VoiceCommand::ShowScreenInventory>) {
          if (!coordinator_) {
            presentVoiceCommandIssue("The app coordinator is not ready.");
            return;
          }
          coordinator_->showScreenInventory();
        }
      },
      command.value);
  // True means that the command was dispatched, not that it succeeded. Problems such as an empty
  // query or a missing coordinator are shown to the user by presentVoiceCommandIssue instead.
  return true;
}

void AppShell::runVoiceAgentGoal(const std::string& rawGoal) {
  const std::string goal = trimmed(rawGoal);
  if (goal.empty()) {
    presentVoiceCommandIssue("Agent command did not include a goal.");
    return;
  }
  if (!coordinator_) {
    presentVoiceCommandIssue("The app coordinator is not ready.");
    return;
  }
  Log::voiceCommands().info("agent route accepted: {}", Log::redacted(goal));
  // This callback captures nothing from the shell, so it may run even after the shell has gone. An
  // empty result list is logged with "none", which avoids calling back() on an empty vector.
  runAgentGoalWithProgress(goal, [](const std::vector<ActionResult>& results) {
    Log::voiceCommands().info("agent route completed: steps={} last=\"{}\"", results.size(),
                              Log::redacted(results.empty() ? std::string("none") : results.back().note));
  });
}

// A zone means snap or maximize, and nullopt means minimize. The platform work runs on a serial
// queue and the outcome is reported back on the main thread.
void AppShell::runVoiceWindowCommand(std::optional<SnapZone> zone) {
  if (!coordinator_) {
    presentVoiceCommandIssue("The app coordinator is not ready.");
    return;
  }
  // The layout commands need no model: the window engine's zones, with the
  // snap settings in force, applied to the window that has the focus, which
  // is the one the user was dictating into.
  std::shared_ptr<FrontmostWindowOperating> ops =
      services_.windowOps ? services_.windowOps(coordinator_->currentConfiguration().snap) : nullptr;
  if (!ops) {
    presentVoiceCommandIssue("Window commands are not available on this desktop.");
    return;
  }
  // Comparing an empty optional with a value gives false, so the minimize case needs no separate
  // test here. The two strings below are the command for the log and the participle for the alert:
  // maximize gives "maximize" and "maximized".
  const bool maximizing = zone == SnapZone::maximize;
  const std::string what = !zone       ? std::string("minimize")
                           : maximizing ? std::string("maximize")
                                        : "snap to " + std::string(previewLabel(*zone));
  const std::string done = !zone ? "minimized" : maximizing ? "maximized" : "snapped";
  Log::voiceCommands().info("window route accepted: {}", what);
  // Created on first use and kept, so successive window commands run one at a time in the order
  // they were spoken, without blocking the main thread.
  if (!windowCommands_) windowCommands_ = std::make_unique<SerialQueue>("orvane.voice.window");
  std::weak_ptr<bool> alive = alive_;
  windowCommands_->async([this, alive, ops, zone, done] {
    // Minimising waits for the window manager's answer, up to half a second.
    ActionResult result = zone ? ops->snap(*zone) : ops->minimize();
    mainThread_.post([this, alive, result, done] {
      if (!alive.lock()) return;
      Log::voiceCommands().info("window route completed: success={} note=\"{}\"", result.success, result.note);
      if (!result.success) presentVoiceCommandIssue("The window could not be " + done + " (" + result.note + ").");
    });
  });
}

// The spoken counterpart of startWindowSearch for a query that is already known, so no input step
// is needed. Each refusal, including a search already running, is shown as an alert here, since
// the user has no other sign that the spoken command was dropped. All checks come before the busy
// flag is set, so none of them has to release it.
void AppShell::startVoiceCommandWindowSearch(const std::string& rawQuery) {
  const std::string query = trimmed(rawQuery);
  if (query.empty()) {
    presentVoiceCommandIssue("Window search command did not include a query.");
    return;
  }
  if (windowSearchBusy_) {
    presentVoiceCommandIssue("Window search is already running.");
    return;
  }
  if (!coordinator_) {
    presentVoiceCommandIssue("The app coordinator is not ready.");
    return;
  }
  if (auto reason = coordinator_->windowSearchUnavailableReason()) {
    presentVoiceCommandIssue(*reason);
    return;
  }
  windowSearchBusy_ = true;
  std::weak_ptr<bool> alive = alive_;
  windowSearchTraceOverlay_->onCancel = [this, alive] {
    if (alive.lock()) cancelWindowSearch();
  };
  coordinator_->warmWindowSearch();
  const std::uint64_t task = ++nextWindowSearchTask_;
  windowSearchTask_ = task;
  coordinator_->runWindowSearch(query, WindowSearchInput::voice, [this, alive, task](bool) {
    if (alive.lock()) endWindowSearchTask(task);
  });
}

void AppShell::runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command) {
  if (!coordinator_) return;
  std::weak_ptr<bool> alive = alive_;
  coordinator_->runScreenInventoryCommand(
      command, ScreenInventoryCommandExecution::configuredPolicy, [this, alive](ActionResult result) {
        Log::voiceCommands().info("screen item route completed: success={} executed={} note=\"{}\"", result.success,
                                  result.executed, result.note);
        // Logging needs no shell, so it happens in either case. The alert uses this, and is
        // therefore guarded by alive.
        if (!result.success && alive.lock()) presentVoiceCommandIssue(result.note);
      });
}

void AppShell::presentVoiceCommandIssue(const std::string& message) {
  Log::voiceCommands().error("not run: {}", message);
  services_.alerts->present(Alert{Alert::Style::warning, "Voice command not run", message, {"OK"}});
}

// --- Agent goals ---

std::optional<std::string> AppShell::runGoalPrompt() {
  // The dialog is on the stack and parents all the widgets, so they go when the function returns.
  // exec() blocks in its own event loop until the dialog is closed.
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Run Agent Goal"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLabel(QStringLiteral("<b>Run Agent Goal</b>"), &dialog);
  auto* text = new QLabel(
      QStringLiteral(
          "Describe what the agent should do. Actions are gated by the safety policy (dry-run by default)."),
      &dialog);
  text->setWordWrap(true);
  auto* field = new QLineEdit(&dialog);
  field->setObjectName(QStringLiteral("goalField"));
  field->setFixedSize(320, 24);
  field->setPlaceholderText(
      QStringLiteral("e.g. open the Thunderbird window and scroll to the latest message"));
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* run = buttons->addButton(QStringLiteral("Run"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  run->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addWidget(field);
  layout->addWidget(buttons);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  // Cancel and closing the dialog both give nullopt. Accepting returns the text untrimmed,
  // possibly empty, and promptAgentGoal does the trimming and the empty check.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text().toStdString();
}

// A cancelled prompt, a blank goal or a missing coordinator ends here without a message, unlike
// runVoiceAgentGoal, which alerts for the last two.
void AppShell::promptAgentGoal() {
  std::optional<std::string> answer = services_.promptGoal();
  if (!answer) return;
  const std::string goal = trimmed(*answer);
  if (goal.empty() || !coordinator_) return;
  runAgentGoalWithProgress(goal);
}

// Requires coordinator_ to be set, which both callers check first. Two callbacks follow the goal:
// one per step, which advances the progress panel, and one at the end, which hides it, runs
// beforeResult and presents the result. They share the progress and shown state through shared
// pointers, as both outlive this call.
void AppShell::runAgentGoalWithProgress(const std::string& goal,
                                        std::function<void(const std::vector<ActionResult>&)> beforeResult) {
  std::weak_ptr<bool> alive = alive_;
  auto panel = services_.agentProgress;
  // The panel starts with the goal; a goal refused at once (agent off, one
  // already running) never shows it.
  auto progress = std::make_shared<AgentProgress>(AgentProgress::starting(goal));
  auto shown = std::make_shared<bool>(false);
  if (panel) {
    // The panel is shared between goals, so each one replaces the handler. A goal refused because
    // another is running does no harm by this, since either handler aborts through the same
    // coordinator.
    panel->onAbort = [this, alive] {
      if (alive.lock() && coordinator_) coordinator_->abortAgent();
    };
  }
  coordinator_->runAgentGoal(
      goal,
      [this, alive, panel, shown, beforeResult = std::move(beforeResult)](std::vector<ActionResult> results) {
        if (panel && *shown) panel->hide();
        // Runs before the alive check and therefore also when the shell has gone, so a
        // beforeResult must not rely on the shell.
        if (beforeResult) beforeResult(results);
        if (alive.lock()) presentAgentResult(results);
      },
      [panel, progress, shown](const AgentStep& step) {
        *progress = progress->after(step);
        // The progress is advanced even without a panel. A step that finishes the goal is not
        // shown, so a goal that ends with its first step never makes the panel appear.
        if (!panel || progress->finished) return;
        panel->show(*progress);
        *shown = true;
      });
}

AgentResultMessage AppShell::agentResultMessage(const std::vector<ActionResult>& results) {
  // Classification rests on the last note alone, and the first matching test wins. It uses the
  // lowercased raw note, not the readable one: readableAgentNote turns "modelUnavailable" into "no
  // planner model is ready", which the first test would miss. The readable form goes only into the
  // summary.
  const std::string lastNote = results.empty() ? std::string("no actions") : results.back().note;
  const std::string summary =
      "Steps: " + std::to_string(results.size()) + ". Last result: " + readableAgentNote(lastNote);
  const std::string note = lowercased(lastNote);
  // Must stay ahead of the "planner error" test. A note such as "planner error: modelUnavailable"
  // contains both phrases, and the model advice is the more specific of the two.
  if (containsAny(note, {"modelunavailable", "model unavailable"})) {
    return {"Agent model unavailable",
            "The Agent planner is enabled, but no planner model is ready.\n\nTo fix this:\n1. Open Settings → "
            "Agent.\n2. Choose an Agent Planner backend/model or configure its API endpoint.\n3. Download or load "
            "the model, then run the goal again.\n\n" +
                summary,
            Alert::Style::warning, SettingsPane::agent, "Open Agent Settings"};
  }
  if (containsAny(note, {"agent feature not enabled", "not permitted"})) {
    return {"Agent is not available",
            "The Agent feature is disabled or missing a required permission.\n\nOpen Settings and check the Agent "
            "feature, input access, and screen capture permission.\n\n" +
                summary,
            Alert::Style::warning, SettingsPane::agent, "Open Agent Settings"};
  }
  if (containsAny(note, {"no observation available", "screen recording"})) {
    return {"Agent cannot see the screen",
            "The Agent could not capture the screen.\n\nOpen Settings and check screen capture permission. "
            "If permission was just granted, restart Orvane and try again.\n\n" +
                summary,
            Alert::Style::warning, SettingsPane::agent, "Open Agent Settings"};
  }
  // Also tested before the general "planner error", so that a note with both phrases gets the
  // advice about the server.
  if (containsAny(note, {"the planner stopped answering"})) {
    return {"The planner stopped answering",
            "The Agent planner sent no reply in time, or its reply stopped coming, so the goal ended.\n\nCheck that "
            "the planner's server is running and not overloaded, or choose another planner in Settings → Agent.\n\n" +
                summary,
            Alert::Style::warning, SettingsPane::agent, "Open Agent Settings"};
  }
  if (containsAny(note, {"planner error"})) {
    return {"Agent planner error",
            "The Agent planner could not produce a usable next action.\n\nOpen Settings → Agent and check the Agent "
            "Planner backend, selected model, download status, and API endpoint.\n\n" +
                summary,
            Alert::Style::warning, SettingsPane::agent, "Open Agent Settings"};
  }
  // The gate refuses an application the policy does not list; the goal
  // stopped there, it did not finish.
  if (containsAny(note, {"app not on allowlist"})) {
    return {"Agent stopped: application not allowed",
            "The agent stopped before acting in an application it may not use.\n\nTo let it act there, add the "
            "application's name (shown in brackets below) to \"agent.policy.allowedBundleIDs\" in the "
            "configuration file (Open Config File… in the tray menu). The README describes this setting.\n\n" +
                summary,
            Alert::Style::warning, std::nullopt, ""};
  }
  // Tested at the start of the note only, so a note that merely mentions an abort further on does
  // not count as one.
  if (note.starts_with("aborted (")) {
    return {"Agent aborted", "The goal was stopped before it finished; no more input was sent.\n\n" + summary,
            Alert::Style::informational, std::nullopt, ""};
  }
  // A dry run previews every action and posts no input; say so, or the user
  // reads "finished" as done, and list what it would have done.
  const bool previewed = std::ranges::any_of(results, [](const ActionResult& r) { return r.note.starts_with("dry-run: "); });
  // A single executed action is enough to drop the dry-run wording, because "Nothing was executed"
  // would then be false.
  const bool executed = std::ranges::any_of(results, [](const ActionResult& r) { return r.executed; });
  if (previewed && !executed) {
    return {"Agent finished",
            "Nothing was executed: the agent is in dry run, so it only previewed its actions.\n\n" +
                previewedActions(results) +
                "To let it act, set \"agent.policy.mode\" to \"confirmEach\" in the configuration file (Open Config "
                "File… in the tray menu) and list the applications it may use in \"agent.policy.allowedBundleIDs\". "
                "The README describes these settings.\n\n" +
                summary,
            Alert::Style::informational, std::nullopt, ""};
  }
  // An empty list counts as fine, and the test order avoids calling back() on it. Otherwise only
  // the last action decides between an informational and a warning style; earlier failures do not.
  const bool fine = results.empty() || results.back().success;
  return {"Agent finished", summary, fine ? Alert::Style::informational : Alert::Style::warning, std::nullopt, ""};
}

void AppShell::presentAgentResult(const std::vector<ActionResult>& results) {
  const AgentResultMessage message = agentResultMessage(results);
  Alert alert{message.style, message.title, message.detail, {}};
  // The settings button, when present, comes first and so has index 0, giving for example {"Open
  // Agent Settings", "OK"} with default 1. Without a pane, "OK" itself is index 0, so the answer
  // is read as a request for settings only if message.settingsPane is set.
  if (message.settingsPane) alert.buttons.push_back(message.settingsButtonTitle);
  alert.buttons.push_back("OK");
  // Return closes the result; the pane opens only when its button is chosen.
  alert.defaultButton = alert.buttons.size() - 1;
  const int answer = services_.alerts->present(alert);
  if (!message.settingsPane || answer != 0) return;
  // A showSettings callback in the services takes precedence over the shell's own settings window.
  // With neither, the button only closes the alert.
  if (services_.showSettings) {
    services_.showSettings(*message.settingsPane);
  } else if (settings_) {
    settings_->show(*message.settingsPane);
  }
}

// --- The feature context's callbacks ---

void AppShell::chooseTranscript(const std::vector<TranscriptGroup>& groups,
                                const std::vector<SpeechToTextConfiguration::Backend>& failed,
                                Reply<std::optional<std::string>> reply) {
  // With nothing to choose from, the reply is given at once and no panel is opened.
  if (groups.empty()) return reply(std::nullopt);
  // The window the user was typing in gets the focus back before the chosen
  // text is typed.
  const std::optional<std::uint32_t> previous = EwmhActiveWindow::current();
  auto panel = std::make_shared<TranscriptChooserPanel>();
  // The vector keeps the panel alive after this function returns. The callback holds only a weak
  // pointer, because a shared one would let the panel own itself through its own callback.
  transcriptPanels_.push_back(panel);
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<TranscriptChooserPanel> weakPanel = panel;
  panel->present(groups, failed, [this, alive, weakPanel, previous, reply](std::optional<std::string> text) {
    // The panel is the caller: it goes once its answer has been given.
    mainThread_.post([this, alive, weakPanel] {
      // Removal is posted instead of done in the callback, since dropping the last reference there
      // could destroy the panel while its code is still on the stack.
      if (!alive.lock()) return;
      std::erase_if(transcriptPanels_, [&](const auto& open) { return open == weakPanel.lock(); });
    });
    // With no earlier window the answer goes out directly. Otherwise it waits for reactivateThen,
    // even when text is nullopt, so dismissing the panel returns the focus as well.
    if (!previous) return reply(std::move(text));
    reactivateThen(*previous, [reply, text = std::move(text)] { reply(text); });
  });
}

// Gives the most recently opened panel still in the list, or null. The pointer does not own the
// panel and becomes invalid once the panel has answered and its posted removal has run.
TranscriptChooserPanel* AppShell::transcriptChooserPanel() const {
  return transcriptPanels_.empty() ? nullptr : transcriptPanels_.back().get();
}

void AppShell::onSearchEvent(const WindowSearchEvent& event) { applyWindowSearchEvent(event); }

void AppShell::chooseHit(const WindowSearchPickerViewState& state, const AppFeatureContext::Thumbnails& thumbnails,
                         WindowSearchInput input, Reply<WindowPickerOutcome> reply) {
  // The picker takes over from the trace, which would otherwise sit over the
  // top of the desktop until the picker closes; a new search brings it back.
  windowSearchTraceActive_ = false;
  windowSearchTraceOverlay_->hide();
  windowPicker_->present(state, thumbnails, input, [reply](WindowPickerOutcome outcome) { reply(std::move(outcome)); });
}

// Gets another query for a search that is already under way, so it neither tests nor sets the busy
// flag. Text input starts from the previous query for editing. Voice input ignores it and passes
// false for held, since the key press that began the first recording is over.
void AppShell::reacquire(WindowSearchInput input, const std::string& previousQuery,
                         Reply<std::optional<std::string>> reply) {
  auto answer = [reply](std::optional<std::string> query) { reply(std::move(query)); };
  if (input == WindowSearchInput::voice) {
    acquireVoiceQuery(false, std::move(answer));
  } else {
    acquireTextQuery(previousQuery, std::move(answer));
  }
}

void AppShell::onTextHotkey() { promptWindowSearch(); }

void AppShell::onVoiceTrigger(MicActivationPolicy::Trigger trigger) { handleVoiceTrigger(trigger); }

// The reply is given synchronously with the dispatch result, so it does not wait for queued or
// asynchronous work the command started.
void AppShell::onVoiceCommand(const VoiceCommand& command, Reply<bool> reply) { reply(handleVoiceCommand(command)); }

}  // namespace orvane
