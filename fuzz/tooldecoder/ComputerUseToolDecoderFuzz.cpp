// A planner endpoint's tool call (name, NUL, arguments text) through the
// action decoder: never a crash, however deep the arguments nest, and
// arguments nested past the limit are refused.
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  const auto [name, arguments] = splitAtNul(input);
  const WireToolCall call{std::string(name), std::string(arguments)};
  for (const auto& space : {ModelCoordinateSpace::imagePixels(), ModelCoordinateSpace::downsampledPixels({100, 100})}) {
    const auto action = ComputerUseToolDecoder::decode(call, CoordinateMapping{space, AgentObservation::testStub()});
    if (JSONCodable::exceedsMaximumDepth(arguments)) FUZZ_CHECK(!action.has_value());
  }
}

}  // namespace orvane::fuzz
