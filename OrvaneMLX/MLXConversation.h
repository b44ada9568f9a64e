#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneKit/Inference/WireTool.h"
#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// One chat session kept alive across turns, so the model sees the earlier
// messages, images and replies without their being sent again. Takes one turn
// at a time.
class MLXConversation {
public:
  // A conversation over `container` answering with at most `maxTokens` tokens per turn.
  static std::expected<std::shared_ptr<MLXConversation>, LocalRuntimeError> make(VLMRuntime& runtime,
                                                                                 std::shared_ptr<VLMContainer> container,
                                                                                 std::int64_t maxTokens);

  // One turn. The first turn's message is the system prompt and the user text
  // combined; later turns send the user text alone. Tools are replaced on
  // every turn (cleared when the request has none).
  std::expected<WireResponse, LocalRuntimeError> respond(const std::string& systemPrompt, const std::string& userText,
                                                         const RGBAImage& image,
                                                         const std::optional<std::vector<WireToolSpec>>& toolSpecs,
                                                         std::stop_token stop);

  // Turns begun so far.
  int turns() const;

private:
  explicit MLXConversation(std::unique_ptr<VLMSession> session) : session_(std::move(session)) {}

  mutable std::mutex lock_;
  std::unique_ptr<VLMSession> session_;
  int turns_ = 0;
};

}  // namespace orvane
