#pragma once

#include <string>

#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"

namespace orvane {

// Carries requests to a model behind an OpenAI-compatible chat/completions
// endpoint: with tool definitions as one complete reply that may hold native
// tool calls, otherwise as a stream whose deltas are joined. No state, no
// conversations; the lifecycle methods keep the interface's defaults.
class OpenAIInferenceTransport final : public InferenceTransport {
public:
  using InferenceTransport::infer;

  OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label);

  std::string label() const override { return label_; }
  // The client's errors come back unchanged; the stop token closes the connection.
  std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token stop) override;

  // The chat messages of a request: the system prompt (none when empty), then
  // one user message with the text and the image, never empty.
  static std::vector<ChatMessage> messages(const WireRequest& request);

  const OpenAICompatibleClient& client() const { return client_; }
  const std::string& model() const { return model_; }

private:
  OpenAICompatibleClient client_;
  std::string model_;
  std::string label_;
};

}  // namespace orvane
