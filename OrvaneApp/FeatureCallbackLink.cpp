#include "OrvaneApp/FeatureCallbackLink.h"

#include <thread>

#include "OrvaneKit/Support/Log.h"

namespace orvane {

struct FeatureCallbackLink::State {
  FeatureCallbackHost* shell = nullptr;
  Executor* mainThread = nullptr;
  std::thread::id mainThreadID;

  std::mutex mutex;
  bool gone = false;
  // Callers blocked until the shell answers, released when the link goes.
  std::vector<std::weak_ptr<PendingAnswerBase>> waiting;
};

namespace {

using WeakState = std::weak_ptr<FeatureCallbackLink::State>;

// Runs `job` with the shell on the main thread, unless the link is gone by then.
void tell(const WeakState& weak, std::function<void(FeatureCallbackHost&)> job) {
  auto state = weak.lock();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  // Checked under the lock the destructor takes, so nothing is posted once the
  // link (and possibly the executor after it) is on its way out.
  if (state->gone) return;
  state->mainThread->post([weak, job = std::move(job)] {
    auto state = weak.lock();
    if (!state || state->gone) return;
    job(*state->shell);
  });
}

// Puts a question to the shell on the main thread and waits for its answer.
template <class R>
R ask(const WeakState& weak, R neutral, std::stop_token stop,
      std::function<void(FeatureCallbackHost&, Reply<R>)> question) {
  auto state = weak.lock();
  if (!state) return neutral;
  if (std::this_thread::get_id() == state->mainThreadID) {
    // Waiting here would wait for ourselves.
    Log::app().error("feature callback called on the main thread; answering without the shell");
    return neutral;
  }
  auto pending = std::make_shared<PendingAnswer<R>>(neutral);
  {
    std::lock_guard lock(state->mutex);
    if (state->gone) return neutral;
    std::erase_if(state->waiting, [](const auto& waiter) { return waiter.expired(); });
    state->waiting.push_back(pending);
    // The reply travels with the job: a job that is dropped, or finds the
    // shell gone, lets the reply go unanswered, which answers neutrally.
    state->mainThread->post([weak, reply = Reply<R>(pending), question = std::move(question)] {
      auto state = weak.lock();
      if (!state || state->gone) return;
      question(*state->shell, reply);
    });
  }
  state.reset();
  return pending->wait(stop);
}

}  // namespace

FeatureCallbackLink::FeatureCallbackLink(FeatureCallbackHost& shell, Executor& mainThread)
    : state_(std::make_shared<State>()) {
  state_->shell = &shell;
  state_->mainThread = &mainThread;
  state_->mainThreadID = std::this_thread::get_id();
}

FeatureCallbackLink::~FeatureCallbackLink() {
  std::vector<std::weak_ptr<PendingAnswerBase>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->gone = true;
    waiting.swap(state_->waiting);
  }
  for (auto& weak : waiting) {
    if (auto waiter = weak.lock()) waiter->releaseNeutral();
  }
}

AppFeatureContext::ChooseTranscript FeatureCallbackLink::chooseTranscript() const {
  return [weak = WeakState(state_)](const std::vector<TranscriptGroup>& groups,
                                    const std::vector<SpeechToTextConfiguration::Backend>& failed,
                                    std::stop_token stop) {
    return ask<std::optional<std::string>>(
        weak, std::nullopt, stop,
        [groups, failed](FeatureCallbackHost& shell, Reply<std::optional<std::string>> reply) {
          shell.chooseTranscript(groups, failed, std::move(reply));
        });
  };
}

AppFeatureContext::SearchEventHandler FeatureCallbackLink::onSearchEvent() const {
  return [weak = WeakState(state_)](const WindowSearchEvent& event) {
    tell(weak, [event](FeatureCallbackHost& shell) { shell.onSearchEvent(event); });
  };
}

AppFeatureContext::ChooseHit FeatureCallbackLink::chooseHit() const {
  return [weak = WeakState(state_)](const WindowSearchPickerViewState& state,
                                    const AppFeatureContext::Thumbnails& thumbnails, WindowSearchInput input,
                                    std::stop_token stop) {
    return ask<WindowPickerOutcome>(
        weak, WindowPickerOutcome::cancel(), stop,
        [state, thumbnails, input](FeatureCallbackHost& shell, Reply<WindowPickerOutcome> reply) {
          shell.chooseHit(state, thumbnails, input, std::move(reply));
        });
  };
}

AppFeatureContext::Reacquire FeatureCallbackLink::reacquire() const {
  return [weak = WeakState(state_)](WindowSearchInput input, const std::string& previousQuery,
                                    std::stop_token stop) {
    return ask<std::optional<std::string>>(
        weak, std::nullopt, stop,
        [input, previousQuery](FeatureCallbackHost& shell, Reply<std::optional<std::string>> reply) {
          shell.reacquire(input, previousQuery, std::move(reply));
        });
  };
}

AppFeatureContext::TextHotkeyHandler FeatureCallbackLink::onTextHotkey() const {
  return [weak = WeakState(state_)] { tell(weak, [](FeatureCallbackHost& shell) { shell.onTextHotkey(); }); };
}

AppFeatureContext::VoiceTriggerHandler FeatureCallbackLink::onVoiceTrigger() const {
  return [weak = WeakState(state_)](MicActivationPolicy::Trigger trigger) {
    tell(weak, [trigger](FeatureCallbackHost& shell) { shell.onVoiceTrigger(trigger); });
  };
}

AppFeatureContext::VoiceCommandHandler FeatureCallbackLink::onVoiceCommand() const {
  return [weak = WeakState(state_)](const VoiceCommand& command, std::stop_token stop) {
    return ask<bool>(weak, false, stop, [command](FeatureCallbackHost& shell, Reply<bool> reply) {
      shell.onVoiceCommand(command, std::move(reply));
    });
  };
}

}  // namespace orvane
