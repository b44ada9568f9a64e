/*
 * Lets a test play both ends of an inference: the transport that carries a request, and the
 * adapter that builds the request and reads the response. The test sets the answers, the code
 * under test calls the overrides, and the test then reads what was recorded. Each fake guards its
 * script and records with one mutex and returns records as copies, so a test may look while
 * another thread is inside a call. The two fakes share no state.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane::test {

// A transport that answers from a script and records every call in order
// ("prepare", "isAvailable", "infer", "inferInConversation", "openConversation",
// "closeConversation", "idleSweep"). Thread-safe.
class FakeInferenceTransport : public InferenceTransport {
  mutable std::mutex mutex_;

  // Runs body under the mutex and passes on its result. The lambdas return plain values, so a
  // member is copied before the lock is released. The mutex is not recursive: a body must not call
  // another method that locks, such as record().
  template <class Body>
  auto locked(Body body) const -> decltype(body()) {
    std::lock_guard lock(mutex_);
    return body();
  }

public:
  explicit FakeInferenceTransport(std::string label = "fake") : label_(std::move(label)) {}

  // Script.
  void setAvailable(bool available) { locked([&] { available_ = available; }); }
  // The reply is not used up: it answers each later infer of either kind until it is replaced.
  void setReply(std::expected<WireResponse, TransportError> reply) { locked([&] { reply_ = std::move(reply); }); }
  void setInferDelay(std::chrono::milliseconds delay) { locked([&] { delay_ = delay; }); }
  // Makes infer block until its stop token is triggered, then answer Cancelled.
  void blockInferUntilStopped() { locked([&] { blockUntilStopped_ = true; }); }
  void setConversationToken(std::optional<ConversationToken> token) { locked([&] { token_ = std::move(token); }); }

  // Record.
  std::vector<std::string> calls() const { return locked([&] { return calls_; }); }
  std::optional<WireRequest> lastRequest() const { return locked([&] { return lastRequest_; }); }
  // Empty again after an infer without a conversation, even if an earlier one had a token.
  std::optional<ConversationToken> lastConversation() const { return locked([&] { return lastConversation_; }); }
  // Turns true before infer blocks or sleeps and does not turn back, so a test can poll it before
  // triggering the stop.
  bool inferStarted() const { return locked([&] { return inferStarted_; }); }

  std::string label() const override { return label_; }

  bool prepare(std::stop_token) override {
    record("prepare");
    return true;
  }

  bool isAvailable(std::stop_token) override {
    return locked([&] {
      calls_.push_back("isAvailable");
      return available_;
    });
  }

  void idleSweep(const ModelLifecyclePolicy&, std::chrono::system_clock::time_point) override { record("idleSweep"); }

  std::optional<ConversationToken> openConversation(std::int64_t, std::stop_token) override {
    return locked([&] {
      calls_.push_back("openConversation");
      return token_;
    });
  }

  std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token stop) override {
    return answer("infer", request, std::nullopt, stop);
  }

  std::expected<WireResponse, TransportError> infer(const WireRequest& request, const ConversationToken& conversation,
                                                    std::stop_token stop) override {
    return answer("inferInConversation", request, conversation, stop);
  }

  void closeConversation(const ConversationToken&) override { record("closeConversation"); }

private:
  void record(std::string call) { locked([&] { calls_.push_back(std::move(call)); }); }

  // Shared by both infer overloads. Everything is recorded before any waiting, so a blocked or
  // delayed call is already visible to the test.
  std::expected<WireResponse, TransportError> answer(std::string call, const WireRequest& request,
                                                     std::optional<ConversationToken> conversation,
                                                     std::stop_token stop) {
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    lastRequest_ = request;
    lastConversation_ = std::move(conversation);
    inferStarted_ = true;
    if (blockUntilStopped_) {
      std::condition_variable_any wake;
      // The predicate is never true, so only the stop token ends this wait; a token that is never
      // triggered blocks the call for good. The wait gives up mutex_ meanwhile, which keeps the
      // getters and setters usable.
      wake.wait(lock, stop, [] { return false; });
      return std::unexpected(Cancelled{});
    }
    // Delay and reply are copied before unlocking, so a script changed during the sleep affects
    // later calls only, and other threads are not held up.
    const auto delay = delay_;
    auto reply = reply_;
    lock.unlock();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return reply;
  }

  const std::string label_;
  bool available_ = true;
  std::expected<WireResponse, TransportError> reply_ = WireResponse{"ok", std::nullopt};
  std::chrono::milliseconds delay_{0};
  bool blockUntilStopped_ = false;
  std::optional<ConversationToken> token_;
  std::vector<std::string> calls_;
  std::optional<WireRequest> lastRequest_;
  std::optional<ConversationToken> lastConversation_;
  bool inferStarted_ = false;
};

// An adapter that answers from a script and records its calls in order
// ("assemblePrompt", "parse", "threadState"). Thread-safe.
class FakeModelAdapter : public ModelAdapter {
  mutable std::mutex mutex_;

  template <class Body>
  auto locked(Body body) const -> decltype(body()) {
    std::lock_guard lock(mutex_);
    return body();
  }

public:
  explicit FakeModelAdapter(ModelAdapterSpec spec) : spec_(std::move(spec)) {}

  void setRequest(std::expected<WireRequest, AdapterFailure> request) { locked([&] { request_ = std::move(request); }); }
  void setOutput(std::expected<ModelOutput, AdapterFailure> output) { locked([&] { output_ = std::move(output); }); }
  // With a next state set, threadState answers it instead of the default.
  void setNextState(std::optional<TurnState> state) { locked([&] { nextState_ = std::move(state); }); }

  std::vector<std::string> calls() const { return locked([&] { return calls_; }); }
  std::optional<WireResponse> lastResponse() const { return locked([&] { return lastResponse_; }); }

  // Needs no lock because spec_ is const. The reference is valid as long as the adapter lives.
  const ModelAdapterSpec& spec() const override { return spec_; }

  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation&,
                                                            const ResolvedSettings&) const override {
    return locked([&] {
      calls_.push_back("assemblePrompt");
      return request_;
    });
  }

  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response, const ParseContext&) const override {
    return locked([&] {
      calls_.push_back("parse");
      lastResponse_ = response;
      return output_;
    });
  }

  TurnState threadState(const TurnState& previous, const ModelOutput& output) const override {
    // Only the scripted state is fetched under the lock; the base class runs after it is released.
    auto scripted = locked([&] {
      calls_.push_back("threadState");
      return nextState_;
    });
    return scripted ? *scripted : ModelAdapter::threadState(previous, output);
  }

private:
  const ModelAdapterSpec spec_;
  std::expected<WireRequest, AdapterFailure> request_ = WireRequest{"system", "user", std::nullopt, 64, std::nullopt, std::nullopt};
  std::expected<ModelOutput, AdapterFailure> output_ = ModelOutput::text(WindowDescription{"a window", 0.5});
  std::optional<TurnState> nextState_;
  // Mutable because the interface methods are const but still have to record their calls.
  mutable std::vector<std::string> calls_;
  mutable std::optional<WireResponse> lastResponse_;
};

}  // namespace orvane::test
