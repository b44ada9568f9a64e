#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"

namespace orvane {

OpenAIInferenceTransport::OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label)
    : client_(std::move(client)), model_(std::move(model)), label_(std::move(label)) {}

std::vector<ChatMessage> OpenAIInferenceTransport::messages(const WireRequest& request) {
  std::vector<ChatMessage> out;
  if (!request.systemPrompt.empty()) out.push_back(ChatMessage::system(request.systemPrompt));
  std::vector<ChatContentPart> parts;
  if (!request.userText.empty()) parts.push_back(ChatContentPart::text(request.userText));
  if (request.image) parts.push_back(ChatContentPart::imagePNG(*request.image));  // even when empty
  if (parts.empty()) parts.push_back(ChatContentPart::text(""));
  out.push_back(ChatMessage::user(std::move(parts)));
  // The previous outcome is not sent: adapters have written it into the user text.
  return out;
}

std::expected<WireResponse, TransportError> OpenAIInferenceTransport::infer(const WireRequest& request,
                                                                            std::stop_token stop) {
  const std::vector<ChatMessage> chat = messages(request);
  if (request.toolSpecs && !request.toolSpecs->empty()) {
    std::vector<JSONCodable> tools;
    for (const WireToolSpec& spec : *request.toolSpecs) {
      // A definition that does not parse is dropped; the rest keep their order.
      if (auto parsed = JSONCodable::parse(spec.json)) tools.push_back(std::move(*parsed));
    }
    auto reply = client_.chatCompletionWithTools(model_, chat, request.maxTokens, tools, stop);
    if (!reply) return std::unexpected(TransportError(reply.error()));
    WireResponse response;
    response.rawText = reply->content.value_or("");
    if (reply->toolCalls && !reply->toolCalls->empty()) {
      std::vector<WireToolCall> calls;
      for (const auto& call : *reply->toolCalls) calls.push_back(WireToolCall{call.function.name, call.function.arguments});
      response.toolCalls = std::move(calls);
    }
    return response;
  }
  auto text = client_.streamedText(model_, chat, request.maxTokens, stop);
  if (!text) return std::unexpected(TransportError(text.error()));
  return WireResponse{std::move(*text), std::nullopt};
}

}  // namespace orvane
