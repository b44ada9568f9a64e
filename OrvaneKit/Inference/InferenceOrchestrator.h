#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/InferenceError.h"
#include "OrvaneKit/Inference/InferenceObservation.h"
#include "OrvaneKit/Inference/InferenceResult.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"
#include "OrvaneKit/Inference/ParseContext.h"
#include "OrvaneKit/Inference/SettingsLayering.h"
#include "OrvaneKit/Inference/TurnState.h"

namespace orvane {

// Runs one inference turn over one transport: capability gate, availability
// check, prompt assembly, transport call, reply parsing, each stage timed on the
// monotonic clock. Immutable; turns may run from several threads at once, and
// whether they are serialised is up to the transport.
class InferenceOrchestrator {
public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `now` defaults to the system's current time.
  explicit InferenceOrchestrator(std::shared_ptr<InferenceTransport> transport, WallClock now = {});

  const std::shared_ptr<InferenceTransport>& transport() const { return transport_; }
  // The wall-clock source; callable from any thread. Stage timings never use it.
  const WallClock& now() const { return now_; }

  // One turn; blocks, so run it off the main thread. Skips with
  // InferenceError when the capabilities fall short (nothing is asked of the
  // transport) or the transport is unavailable (nothing is assembled).
  // Errors of the adapter and of the transport come back unchanged, and no
  // stage after a failing one runs. With a conversation token the turn goes
  // through the transport's conversation form. A stop requested before a
  // transport call ends the turn with Cancelled; during one, the transport
  // answers it.
  std::expected<InferenceResult, InferenceFailure> run(const ModelAdapter& adapter,
                                                       const InferenceObservation& observation,
                                                       const ResolvedSettings& settings,
                                                       const ParseContext& parseContext,
                                                       const TurnState& previousState, CapabilitySet required,
                                                       const std::optional<ConversationToken>& conversation,
                                                       std::stop_token stop = {}) const;

private:
  std::shared_ptr<InferenceTransport> transport_;
  WallClock now_;
};

}  // namespace orvane
