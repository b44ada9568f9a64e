// The inference value decoders on arbitrary JSON: never a crash, and whatever
// decodes can be written again.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Inference/BoundingBox.h"
#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Inference/TurnState.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneKit/Inference/WireTool.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

// T needs a static fromJSON whose result tests as a bool and dereferences to a value with
// toJSON().
template <class T>
void decodeAndEncode(const nlohmann::json& json) {
  // dump() throws on a string that is not valid UTF-8, and nothing here catches it, so such a
  // value ends the process.
  if (auto value = T::fromJSON(json)) (void)value->toJSON().dump();
}

}  // namespace

// JSONCodable::parse takes the raw input ahead of the depth check, so it also meets malformed and
// over-nested text.
void fuzzOne(std::string_view input) {
  (void)JSONCodable::parse(input);
  if (JSONCodable::exceedsMaximumDepth(input)) return;
  const auto json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return;
  if (auto codable = JSONCodable::fromJSON(json)) {
    // A value that toJSON() declines to encode skips the round trip.
    if (auto encoded = codable->toJSON()) FUZZ_CHECK(JSONCodable::fromJSON(*encoded) == codable);
  }
  // A refusal by one type does not stop the next.
  decodeAndEncode<BoundingBox>(json);
  decodeAndEncode<CapabilitySet>(json);
  decodeAndEncode<ConversationToken>(json);
  decodeAndEncode<OutcomeFeedback>(json);
  decodeAndEncode<TurnState>(json);
  decodeAndEncode<WireRequest>(json);
  decodeAndEncode<WireResponse>(json);
  decodeAndEncode<WireToolSpec>(json);
  decodeAndEncode<WireToolCall>(json);
}

}  // namespace orvane::fuzz
