/*
 * Runs a turn as a straight line of gates and stages and returns at the first failure. The adapter
 * builds the request, the transport answers it, and the adapter parses the reply and derives the
 * next state. Errors from both are widened to InferenceFailure and keep the alternative they held.
 */
#include "OrvaneKit/Inference/InferenceOrchestrator.h"

#include <utility>

namespace orvane {
namespace {

double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // Keeps fractions: 1500 microseconds give 1.5.
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

InferenceOrchestrator::InferenceOrchestrator(std::shared_ptr<InferenceTransport> transport, WallClock now)
    : transport_(std::move(transport)), now_(std::move(now)) {
  // Calling an empty std::function throws, so a missing clock is replaced once here.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

std::expected<InferenceResult, InferenceFailure> InferenceOrchestrator::run(
    const ModelAdapter& adapter, const InferenceObservation& observation, const ResolvedSettings& settings,
    const ParseContext& parseContext, const TurnState& previousState, CapabilitySet required,
    const std::optional<ConversationToken>& conversation, std::stop_token stop) const {
  using Clock = std::chrono::steady_clock;
  const ModelAdapterSpec& spec = adapter.spec();

  // The capability gate comes first and asks nothing of the transport.
  const CapabilitySet have = settings.capabilities.intersection(spec.capabilities);
  // With settings at 7 and an adapter at 1, have is 1, so a required 6 is skipped. An empty
  // required set passes.
  if (!required.isSubset(have)) {
    return std::unexpected(InferenceError::skipped(InferenceSkipReason::capabilityUnsatisfied(required, have)));
  }

  // Availability is asked before any work and is not part of a stage.
  if (stop.stop_requested()) return std::unexpected(Cancelled{});
  const bool available = transport_->isAvailable(stop);
  // Checked before the answer is used, so a stop during the query reports Cancelled rather than
  // unavailable.
  if (stop.stop_requested()) return std::unexpected(Cancelled{});
  if (!available) return std::unexpected(InferenceError::skipped(InferenceSkipReason::unavailable()));

  const auto t0 = Clock::now();
  auto request = adapter.assemblePrompt(observation, settings);
  if (!request) return std::unexpected(widenError<InferenceFailure>(request.error()));
  const auto t1 = Clock::now();

  // assemblePrompt takes no stop token, so a stop raised during it is caught here.
  if (stop.stop_requested()) return std::unexpected(Cancelled{});
  auto response = conversation ? transport_->infer(*request, *conversation, stop) : transport_->infer(*request, stop);
  if (!response) return std::unexpected(widenError<InferenceFailure>(response.error()));
  const auto t2 = Clock::now();

  // No stop check follows the reply: a stop arriving now does not discard the turn.
  auto output = adapter.parse(*response, parseContext);
  if (!output) return std::unexpected(widenError<InferenceFailure>(output.error()));
  const auto t3 = Clock::now();

  // Carrying the state on is not timed.
  TurnState nextState = adapter.threadState(previousState, *output);

  // The output is moved only after threadState has read it. Provenance records the intersection,
  // not the adapter's full set.
  return InferenceResult{
      std::move(*output),
      std::move(nextState),
      InferenceTiming{millisecondsBetween(t0, t1), millisecondsBetween(t1, t2), millisecondsBetween(t2, t3)},
      InferenceProvenance{spec.id, transport_->label(), have},
  };
}

}  // namespace orvane
