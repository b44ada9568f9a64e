/*
 * Checks the callbacks through which a feature on a worker thread asks or tells the shell
 * something, using an AppFeatureContext made from a FeatureCallbackLink. Each test sets up a
 * hand-pumped ManualExecutor, a reply vault and a Shell, which pairs a recording fake with the
 * link. A callback made off the main thread queues a job; pumping the queue calls the fake, and
 * its reply releases the waiting caller. One table of asking calls drives most tests, so the
 * different ways a wait can end are checked against the same live and neutral texts.
 */
#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneApp/FeatureCallbackLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "OrvaneKit/Support/Executor.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The prefix keeps an empty answer apart from no answer: an optional holding "" gives "text ", a
// disengaged one gives "nothing".
std::string describe(const std::optional<std::string>& text) { return text ? "text " + *text : "nothing"; }
std::string describe(const WindowPickerOutcome& outcome) {
  if (auto* pick = std::get_if<WindowPickerOutcome::Pick>(&outcome.value)) {
    return "pick " + std::to_string(pick->windowID);
  }
  // Whatever is neither a pick nor a retry reads as "cancel".
  return std::holds_alternative<WindowPickerOutcome::Retry>(outcome.value) ? "retry" : "cancel";
}
std::string describe(bool handled) { return handled ? "true" : "false"; }

// Replies kept outside the shell, so only the link can release their callers.
struct ReplyVault {
  // One list for each reply type; chooseTranscript and reacquire share this one because both
  // answer with optional text.
  std::vector<Reply<std::optional<std::string>>> texts;
  std::vector<Reply<WindowPickerOutcome>> outcomes;
  std::vector<Reply<bool>> handled;
};

// A shell that records what it is told and answers as scripted: at once, or
// never (keeping the reply in a vault), or by dropping the reply.
class FakeShell final : public FeatureCallbackHost {
public:
  // With hold the caller keeps waiting while the vault owns the reply; with drop the reply is
  // destroyed unanswered.
  enum class Answer { now, hold, drop };
  explicit FakeShell(ReplyVault& vault) : vault_(vault) {}

  Answer answer = Answer::now;
  // Not locked: the tests read it on their own thread, which is also the thread that pumps the
  // executor and so makes the calls.
  std::vector<std::string> calls;
  // Goes false at the first call from another thread and is not set back, so one check at the end
  // covers the calls before it.
  bool allOnMainThread = true;
  // The thread that builds the fake counts as the main thread, so build it on the thread that
  // pumps the executor.
  std::thread::id mainThread = std::this_thread::get_id();

  void chooseTranscript(const std::vector<TranscriptGroup>& groups,
                        const std::vector<SpeechToTextConfiguration::Backend>& failed,
                        Reply<std::optional<std::string>> reply) override {
    note("chooseTranscript " + std::to_string(groups.size()) + " groups, " + std::to_string(failed.size()) +
         " failed");
    // The answer is the first group's text, here "hello"; at() throws on an empty list instead of
    // reading past its end.
    respond(vault_.texts, std::move(reply), std::optional<std::string>(groups.at(0).text));
  }
  void onSearchEvent(const WindowSearchEvent& event) override {
    // Records the position of the event's alternative in its variant, so reordering the
    // alternatives changes the expected texts.
    note("searchEvent " + std::to_string(event.kind.index()));
  }
  void chooseHit(const WindowSearchPickerViewState& state, const AppFeatureContext::Thumbnails& thumbnails,
                 WindowSearchInput input, Reply<WindowPickerOutcome> reply) override {
    note("chooseHit " + state.query + " " + std::to_string(thumbnails.size()) + " " + std::string(toString(input)));
    respond(vault_.outcomes, std::move(reply), WindowPickerOutcome::pick(state.rows.at(0).windowID));
  }
  void reacquire(WindowSearchInput input, const std::string& previousQuery,
                 Reply<std::optional<std::string>> reply) override {
    note("reacquire " + std::string(toString(input)) + " " + previousQuery);
    respond(vault_.texts, std::move(reply), std::optional<std::string>(previousQuery + " again"));
  }
  void onTextHotkey() override { note("textHotkey"); }
  void onVoiceTrigger(MicActivationPolicy::Trigger trigger) override {
    note("voiceTrigger " + std::to_string(static_cast<int>(trigger)));
  }
  void onVoiceCommand(const VoiceCommand& command, Reply<bool> reply) override {
    note("voiceCommand " + std::to_string(command.value.index()));
    respond(vault_.handled, std::move(reply), true);
  }

private:
  void note(std::string call) {
    if (std::this_thread::get_id() != mainThread) allOnMainThread = false;
    calls.push_back(std::move(call));
  }
  // R is deduced from all three arguments, which must agree. That is why callers wrap a string in
  // std::optional<std::string> before passing it.
  template <class R>
  void respond(std::vector<Reply<R>>& vault, Reply<R> reply, R value) {
    switch (answer) {
      case Answer::now: reply(std::move(value)); break;
      case Answer::hold: vault.push_back(std::move(reply)); break;
      // The reply was taken by value, so it dies unanswered when this function returns.
      case Answer::drop: break;
    }
  }
  // Only borrowed: the tests declare the vault before the shell so that it outlives the fake.
  ReplyVault& vault_;
};

// The shell as the application builds it: its executor, then the link.
struct Shell {
  explicit Shell(ManualExecutor& executor, ReplyVault& vault) : fake(vault), link(fake, executor) {}
  // Must stay ahead of the link: members are destroyed in reverse order, so the link goes while
  // the fake it refers to still exists.
  FakeShell fake;
  FeatureCallbackLink link;
};

// The query and the window ID come back in the expected texts: "chooseHit mail 1 voice" as the
// fake's record and "pick 7" as its answer.
WindowSearchPickerViewState pickerState() {
  WindowSearchPickerViewState state;
  state.query = "mail";
  WindowSearchPickerViewState::Row row;
  row.windowID = 7;
  row.appName = "Mail";
  state.rows.push_back(row);
  return state;
}

// The four callbacks that wait for the shell, each reduced to one text.
struct AskingCall {
  std::string name;
  std::function<std::string(const AppFeatureContext&, std::stop_token)> call;
  // The text of the result when no answer comes from the shell.
  std::string neutral;
  std::string liveAnswer;
  std::string shellSaw;
};

std::vector<AskingCall> askingCalls() {
  return {
      {"chooseTranscript",
       [](const AppFeatureContext& context, std::stop_token stop) {
         // Two groups and one failed backend give "2 groups, 1 failed"; the fake picks by
         // position, so "hello" is the answer.
         std::vector<TranscriptGroup> groups = {{{SpeechBackend::whisperKit}, "hello", 0.4},
                                                {{SpeechBackend::fluidAudio}, "yellow", 0.6}};
         return describe(context.chooseTranscript(groups, {SpeechBackend::nemotron}, stop));
       },
       "nothing", "text hello", "chooseTranscript 2 groups, 1 failed"},
      {"chooseHit",
       [](const AppFeatureContext& context, std::stop_token stop) {
         return describe(context.chooseHit(pickerState(), {{7u, {1, 2, 3}}}, WindowSearchInput::voice, stop));
       },
       "cancel", "pick 7", "chooseHit mail 1 voice"},
      {"reacquire",
       [](const AppFeatureContext& context, std::stop_token stop) {
         return describe(context.reacquire(WindowSearchInput::text, "mail", stop));
       },
       "nothing", "text mail again", "reacquire text mail"},
      {"onVoiceCommand",
       [](const AppFeatureContext& context, std::stop_token stop) {
         // The 4 in "voiceCommand 4" is the variant index of the maximize command.
         return describe(context.onVoiceCommand(VoiceCommand::maximizeWindow(), stop));
       },
       "false", "true", "voiceCommand 4"},
  };
}

// The asking and notifying tests need only the link, so the other arguments are null, empty or
// inert.
AppFeatureContext contextFor(const FeatureCallbackLink& link) {
  return AppFeatureContext::make(nullptr, std::make_shared<ModelStatusSink>(), nullptr, noInferenceTransport(), {},
                                 link, [] { return true; });
}

// Runs `call` on a worker thread, pumping the "main thread" until it returns.
std::string callFromWorker(ManualExecutor& executor, const std::function<std::string()>& call,
                           const std::function<void()>& whilePending = {}) {
  // The async policy matters: a deferred call would never become ready in the loop below and would
  // run on this thread in get().
  auto result = std::async(std::launch::async, call);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (result.wait_for(1ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) ADD_FAILURE() << "the caller was never released";
    // This thread plays the main thread, so a queued question is answered only here.
    executor.runPending();
    // Runs after the pump, on the same thread, so it sees the calls this round made and may
    // destroy the shell.
    if (whilePending) whilePending();
  }
  return result.get();
}

TEST(FeatureContext, AskingCallbacksCarryTheShellsAnswerFromTheMainThread) {
  for (const auto& row : askingCalls()) {
    SCOPED_TRACE(row.name);
    ManualExecutor executor;
    ReplyVault vault;
    Shell shell(executor, vault);
    auto context = contextFor(shell.link);
    // The empty stop token can never request a stop, so only the shell's answer ends this wait.
    EXPECT_EQ(callFromWorker(executor, [&] { return row.call(context, {}); }), row.liveAnswer);
    EXPECT_EQ(shell.fake.calls, std::vector<std::string>{row.shellSaw});
    EXPECT_TRUE(shell.fake.allOnMainThread);
  }
}

TEST(FeatureContext, AfterTheShellIsReleasedCallbacksAnswerNeutrallyAtOnce) {
  for (const auto& row : askingCalls()) {
    SCOPED_TRACE(row.name);
    ManualExecutor executor;
    ReplyVault vault;
    auto shell = std::make_unique<Shell>(executor, vault);
    auto context = contextFor(shell->link);
    // The context outlives the shell from here on, as a feature's copy may.
    shell.reset();
    // Nothing pumps the executor: the answer must not need the main thread.
    auto answer = std::async(std::launch::async, [&] { return row.call(context, {}); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), row.neutral);
    // Nothing was even queued: once the link is gone the callback returns without posting.
    EXPECT_EQ(executor.pendingCount(), 0u);
  }
}

TEST(FeatureContext, ACallerWaitingForTheShellIsReleasedWhenTheShellGoes) {
  for (const auto& row : askingCalls()) {
    SCOPED_TRACE(row.name);
    ManualExecutor executor;
    ReplyVault vault;  // outlives the shell, so only the link can let go
    auto shell = std::make_unique<Shell>(executor, vault);
    shell->fake.answer = FakeShell::Answer::hold;
    auto context = contextFor(shell->link);
    auto answer = callFromWorker(executor, [&] { return row.call(context, {}); }, [&] {
      // Waits until the fake has recorded the question, so the reply is already in the vault. The
      // null check covers rounds that follow the reset.
      if (shell && !shell->fake.calls.empty()) shell.reset();
    });
    EXPECT_EQ(answer, row.neutral);
    // Shows the shell really went before the caller came back, so the neutral answer was not given
    // early.
    EXPECT_EQ(shell, nullptr);
  }
}

TEST(FeatureContext, AQuestionStillQueuedWhenTheShellGoesIsAnsweredNeutrally) {
  ManualExecutor executor;
  ReplyVault vault;
  auto shell = std::make_unique<Shell>(executor, vault);
  auto context = contextFor(shell->link);
  auto answer = std::async(std::launch::async, [&] { return describe(context.chooseHit(pickerState(), {}, WindowSearchInput::text, {})); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (executor.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Nothing has pumped the queue yet, so the fake never saw the question and holds no reply that
  // could release the caller.
  shell.reset();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "cancel");
  executor.runPending();  // the stale question finds no shell
}

TEST(FeatureContext, AReplyTheShellDropsAnswersNeutrally) {
  for (const auto& row : askingCalls()) {
    SCOPED_TRACE(row.name);
    ManualExecutor executor;
    ReplyVault vault;
    Shell shell(executor, vault);
    shell.fake.answer = FakeShell::Answer::drop;
    auto context = contextFor(shell.link);
    EXPECT_EQ(callFromWorker(executor, [&] { return row.call(context, {}); }), row.neutral);
    // The one recorded call shows that the question arrived, so the neutral answer comes from the
    // dropped reply.
    EXPECT_EQ(shell.fake.calls.size(), 1u);
  }
}

TEST(FeatureContext, AStoppedCallerStopsWaitingAndLaterAnswersAreIgnored) {
  ManualExecutor executor;
  ReplyVault vault;
  Shell shell(executor, vault);
  shell.fake.answer = FakeShell::Answer::hold;
  auto context = contextFor(shell.link);
  std::stop_source stop;
  auto answer = callFromWorker(executor, [&] { return describe(context.reacquire(WindowSearchInput::voice, "mail", stop.get_token())); },
                               [&] {
                                 // Stops only after the fake has taken the reply, so the vault has
                                 // one to answer late. Later rounds may repeat the request, which
                                 // has no further effect.
                                 if (!shell.fake.calls.empty()) stop.request_stop();
                               });
  EXPECT_EQ(answer, "nothing");
  ASSERT_EQ(vault.texts.size(), 1u);
  // The waiting call has already returned, so the reply must not depend on anything that lived in
  // that call.
  vault.texts[0](std::string("too late"));  // nobody is listening; nothing breaks
}

TEST(FeatureContext, OnTheMainThreadAskingCallbacksAnswerNeutrallyWithoutWaiting) {
  for (const auto& row : askingCalls()) {
    SCOPED_TRACE(row.name);
    ManualExecutor executor;
    ReplyVault vault;
    Shell shell(executor, vault);
    auto context = contextFor(shell.link);
    // Called directly on the test's thread, the only one that could pump the queue: waiting here
    // would never end.
    EXPECT_EQ(row.call(context, {}), row.neutral);
    EXPECT_EQ(executor.pendingCount(), 0u);
    EXPECT_TRUE(shell.fake.calls.empty());
  }
}

TEST(FeatureContext, NotificationsReachTheShellOnTheMainThreadOnlyWhileItLives) {
  ManualExecutor executor;
  ReplyVault vault;
  auto shell = std::make_unique<Shell>(executor, vault);
  auto context = contextFor(shell->link);
  // The temporary thread is joined within this statement, so the three posts are queued, in this
  // order, before the checks.
  std::jthread([&] {
    context.onSearchEvent(WindowSearchEvent{WindowSearchEvent::Enumerated{3}, {}});
    context.onTextHotkey();
    context.onVoiceTrigger(MicActivationPolicy::Trigger::keyUp);
  }).join();
  EXPECT_TRUE(shell->fake.calls.empty());  // nothing ran on the worker
  executor.runPending();
  EXPECT_EQ(shell->fake.calls, (std::vector<std::string>{"searchEvent 1", "textHotkey", "voiceTrigger 1"}));
  EXPECT_TRUE(shell->fake.allOnMainThread);

  // Posted before the shell went, run after: dropped.
  context.onTextHotkey();
  // Goes with one notification still queued; running that job next must not reach the destroyed
  // fake.
  shell.reset();
  executor.runPending();
  context.onTextHotkey();
  context.onVoiceTrigger(MicActivationPolicy::Trigger::cancel);
  // Unlike the earlier one, these two notifications were not queued at all.
  EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(FeatureContext, MakeKeepsTheSharedObjectsAndTheGivenProbe) {
  ManualExecutor executor;
  ReplyVault vault;
  Shell shell(executor, vault);
  auto sink = std::make_shared<ModelStatusSink>();
  int probes = 0;
  auto context = AppFeatureContext::make(nullptr, sink, nullptr, noInferenceTransport(), {}, shell.link, [&] {
    ++probes;
    return true;
  });
  AppFeatureContext copy = context;
  // Pointer equality: copying a context shares the sink and does not clone it.
  EXPECT_EQ(copy.statusSink, sink);
  EXPECT_EQ(copy.transportFactory("any"), nullptr);
  EXPECT_TRUE(copy.isSystemAudioOutputActive());
  // One call in all: neither make nor the copy ran the probe, and the copy's probe still counts in
  // this test's variable.
  EXPECT_EQ(probes, 1);
}

}  // namespace
}  // namespace orvane
