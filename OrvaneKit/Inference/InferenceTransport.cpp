#include "OrvaneKit/Inference/InferenceTransport.h"

namespace orvane {

bool InferenceTransport::prepare(std::stop_token) { return true; }

bool InferenceTransport::isAvailable(std::stop_token) { return true; }

void InferenceTransport::idleSweep(const ModelLifecyclePolicy&, std::chrono::system_clock::time_point) {}

std::optional<ConversationToken> InferenceTransport::openConversation(std::int64_t, std::stop_token) {
  return std::nullopt;
}

std::expected<WireResponse, TransportError> InferenceTransport::infer(const WireRequest& request,
                                                                      const ConversationToken&,
                                                                      std::stop_token stop) {
  return infer(request, std::move(stop));
}

void InferenceTransport::closeConversation(const ConversationToken&) {}

const InferenceTransportFactory& noInferenceTransport() {
  static const InferenceTransportFactory factory = [](const std::string&) {
    return std::shared_ptr<InferenceTransport>();
  };
  return factory;
}

}  // namespace orvane
