// The server-sent-events parser and the wire-format decoders on arbitrary
// server replies: never a crash, and whatever decodes can be written again.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/HTTP/OpenAISSEParser.h"
#include "OrvaneKit/Support/HTTP/OpenAIWireFormat.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  // The stream in two chunks split where the input says, as the network does.
  OpenAISSEParser parser;
  const std::size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input.front()) % input.size();
  std::size_t deltas = parser.feed(input.substr(0, cut)).size();
  deltas += parser.feed(input.substr(cut)).size();
  deltas += parser.feed("\n").size();
  (void)deltas;
  (void)OpenAISSEParser::isDoneLine(input);
  (void)OpenAISSEParser::contentDelta(input);

  if (JSONCodable::exceedsMaximumDepth(input)) return;
  const auto json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return;
  if (auto response = ChatCompletionResponse::fromJSON(json)) (void)response->toJSON().dump();
  if (auto transcription = TranscriptionResponse::fromJSON(json)) (void)transcription->toJSON().dump();
  if (auto request = ChatCompletionRequest::fromJSON(json)) {
    if (auto encoded = request->toJSON()) (void)encoded->dump();
  }
  if (auto message = ChatMessage::fromJSON(json)) (void)message->toJSON().dump();
  if (auto part = ChatContentPart::fromJSON(json)) (void)part->toJSON().dump();
}

}  // namespace orvane::fuzz
