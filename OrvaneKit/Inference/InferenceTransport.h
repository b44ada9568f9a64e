#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/InferenceError.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"

namespace orvane {

// Carries a WireRequest to one model and brings back its reply. Knows how the
// model is reached and keeps it ready, but nothing of prompts.
//
// Transports are shared: any method may be called from several threads at once
// (a turn may overlap the feature's periodic sweep). Every method but label()
// may block and is called off the main thread; blocking methods give up soon
// after their stop token is triggered. A transport that holds model state
// serialises access to it itself.
//
// The defaults serve a transport without model lifecycle and without
// conversations. A subclass overriding one `infer` overload adds
// `using InferenceTransport::infer;` to keep the other visible.
class InferenceTransport {
public:
  virtual ~InferenceTransport() = default;
  InferenceTransport() = default;
  InferenceTransport(const InferenceTransport&) = delete;
  InferenceTransport& operator=(const InferenceTransport&) = delete;

  // The short backend name reported in provenance records and logs ("mlx",
  // "http-vlm"). Any thread; never blocks.
  virtual std::string label() const = 0;

  // Sends one stand-alone request; fails with the transport's own error, or
  // Cancelled when stopped first.
  virtual std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token stop) = 0;

  // Makes the model ready to serve (a local transport downloads and loads it).
  // True when ready. Default: true at once.
  virtual bool prepare(std::stop_token stop);

  // A cheap check that a request could be served now, loading nothing.
  // Default: true.
  virtual bool isAvailable(std::stop_token stop);

  // Releases what has been idle longer than `policy` allows, judged at `now`.
  // Default: nothing.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now);

  // Starts a conversation in which later turns keep the earlier ones' context,
  // each turn answering with at most `maxTokens` tokens. No token when
  // conversations are not supported or cannot be started. Default: no token.
  virtual std::optional<ConversationToken> openConversation(std::int64_t maxTokens, std::stop_token stop);

  // One turn inside the conversation. Default: infer(request) with the token ignored.
  virtual std::expected<WireResponse, TransportError> infer(const WireRequest& request,
                                                            const ConversationToken& conversation,
                                                            std::stop_token stop);

  // Ends the conversation and releases what it holds; unknown tokens are
  // ignored. Default: nothing.
  virtual void closeConversation(const ConversationToken& conversation);
};

// A model id in, a transport for it out (or none). Callable from any thread.
using InferenceTransportFactory = std::function<std::shared_ptr<InferenceTransport>(const std::string& modelID)>;

// The factory for places that need one but want no model inference: it yields
// no transport for any id.
const InferenceTransportFactory& noInferenceTransport();

}  // namespace orvane
