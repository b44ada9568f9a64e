#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// What a caller blocked in one of the shell's asking callbacks waits on.
class PendingAnswerBase {
public:
  virtual ~PendingAnswerBase() = default;
  // Releases the caller with the neutral value unless it was answered already.
  virtual void releaseNeutral() = 0;
};

template <class R>
class PendingAnswer final : public PendingAnswerBase {
public:
  explicit PendingAnswer(R neutral) : neutral_(std::move(neutral)) {}

  // The first answer counts; later ones are ignored.
  void answer(R value) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_ = std::move(value);
    }
    ready_.notify_all();
  }

  void releaseNeutral() override { answer(neutral_); }

  // The answer, or the neutral value once `stop` is triggered.
  R wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait(lock, stop, [&] { return answer_.has_value(); })) return neutral_;
    return *answer_;
  }

private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::optional<R> answer_;
  const R neutral_;
};

// The way back to a caller waiting for the shell's answer. Copyable; the first
// answer counts. When the last copy goes unanswered, the caller gets the
// neutral value, so a forgotten reply never leaves a feature hanging.
template <class R>
class Reply {
public:
  explicit Reply(std::shared_ptr<PendingAnswer<R>> pending)
      : core_(std::make_shared<Core>(std::move(pending))) {}

  void operator()(R answer) const { core_->pending->answer(std::move(answer)); }

private:
  struct Core {
    explicit Core(std::shared_ptr<PendingAnswer<R>> p) : pending(std::move(p)) {}
    ~Core() { pending->releaseNeutral(); }
    std::shared_ptr<PendingAnswer<R>> pending;
  };
  std::shared_ptr<Core> core_;
};

// What the shell answers through the feature context. Every method runs on
// the main thread; the asking ones answer through their Reply, now or later.
class FeatureCallbackHost {
public:
  virtual ~FeatureCallbackHost() = default;
  FeatureCallbackHost() = default;
  FeatureCallbackHost(const FeatureCallbackHost&) = delete;
  FeatureCallbackHost& operator=(const FeatureCallbackHost&) = delete;

  // Lets the user pick one of the diverging transcripts; nothing when none is chosen.
  virtual void chooseTranscript(const std::vector<TranscriptGroup>& groups,
                                const std::vector<SpeechToTextConfiguration::Backend>& failed,
                                Reply<std::optional<std::string>> reply) = 0;
  // One event of the running window search.
  virtual void onSearchEvent(const WindowSearchEvent& event) = 0;
  // Shows the results picker.
  virtual void chooseHit(const WindowSearchPickerViewState& state, const AppFeatureContext::Thumbnails& thumbnails,
                         WindowSearchInput input, Reply<WindowPickerOutcome> reply) = 0;
  // Asks again for a query; nothing when the user gives none.
  virtual void reacquire(WindowSearchInput input, const std::string& previousQuery,
                         Reply<std::optional<std::string>> reply) = 0;
  // The typed window-search hot key.
  virtual void onTextHotkey() = 0;
  // The voice window-search hot key.
  virtual void onVoiceTrigger(MicActivationPolicy::Trigger trigger) = 0;
  // A spoken command; true when it was handled.
  virtual void onVoiceCommand(const VoiceCommand& command, Reply<bool> reply) = 0;
};

// The shell's end of the feature context's callbacks. The shell owns one (a
// member declared after its executor) and builds its context with it; the
// callbacks hold the link only weakly. Destroying the link, with the shell,
// turns every callback into its neutral answer and releases the callers that
// are waiting.
//
// Create and destroy it on the main thread, the thread `mainThread` runs.
class FeatureCallbackLink {
public:
  FeatureCallbackLink(FeatureCallbackHost& shell, Executor& mainThread);
  ~FeatureCallbackLink();
  FeatureCallbackLink(const FeatureCallbackLink&) = delete;
  FeatureCallbackLink& operator=(const FeatureCallbackLink&) = delete;

  AppFeatureContext::ChooseTranscript chooseTranscript() const;
  AppFeatureContext::SearchEventHandler onSearchEvent() const;
  AppFeatureContext::ChooseHit chooseHit() const;
  AppFeatureContext::Reacquire reacquire() const;
  AppFeatureContext::TextHotkeyHandler onTextHotkey() const;
  AppFeatureContext::VoiceTriggerHandler onVoiceTrigger() const;
  AppFeatureContext::VoiceCommandHandler onVoiceCommand() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane
