/*
 * Runs a chat as a series of turns on one runtime session, which make opens and hands to the
 * conversation. respond builds the turn's text, sets the session's tools, then either collects a
 * streamed answer or takes the whole reply. One lock covers all of that, so two turns cannot
 * interleave on the session.
 */
#include "OrvaneMLX/MLXConversation.h"

#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvaneMLX/MLXToolBridge.h"

namespace orvane {

std::expected<std::shared_ptr<MLXConversation>, LocalRuntimeError> MLXConversation::make(
    VLMRuntime& runtime, std::shared_ptr<VLMContainer> container, std::int64_t maxTokens) {
  auto session =
      runtime.makeSession(std::move(container), MLXInferenceTransport::sessionSettings(maxTokens), std::nullopt, std::nullopt);
  if (!session) return std::unexpected(session.error());
  return std::shared_ptr<MLXConversation>(new MLXConversation(std::move(*session)));
}

std::expected<WireResponse, LocalRuntimeError> MLXConversation::respond(
    const std::string& systemPrompt, const std::string& userText, const RGBAImage& image,
    const std::optional<std::vector<WireToolSpec>>& toolSpecs, std::stop_token stop) {
  // Held until the reply is complete, so a call to turns() made meanwhile waits for the turn to
  // end.
  std::lock_guard guard(lock_);
  std::string text;
  if (turns_ == 0) {
    WireRequest request;
    request.systemPrompt = systemPrompt;
    request.userText = userText;
    text = MLXInferenceTransport::combinedPrompt(request);
  } else {
    text = userText;
  }
  // Counted before generating: a failed turn still had the system prompt sent.
  ++turns_;

  // A list that is present but empty counts as no tools and takes the plain path below.
  if (toolSpecs && !toolSpecs->empty()) {
    session_->setTools(MLXToolBridge::toolSpecs(*toolSpecs));
    auto stream = session_->streamResponse(text, {image}, stop);
    if (!stream) return std::unexpected(stream.error());
    return MLXToolBridge::collect(**stream, stop);
  }
  session_->setTools(std::nullopt);
  auto reply = session_->respond(text, image, stop);
  if (!reply) return std::unexpected(reply.error());
  return WireResponse{std::move(*reply), std::nullopt};
}

int MLXConversation::turns() const {
  std::lock_guard guard(lock_);
  return turns_;
}

}  // namespace orvane
