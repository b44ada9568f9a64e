// The local runtime's tool-call readers on generated text: never a crash,
// every call found has an arguments object within the nesting limit that can
// be written out, and the reply text is no longer than the input.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONCodable.h"
#include "OrvaneMLX/ToolCallParser.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

void checkCall(const VLMToolCall& call) {
  FUZZ_CHECK(call.arguments.is_object());
  FUZZ_CHECK(!JSONCodable::valueExceedsMaximumDepth(call.arguments));
  (void)call.arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void fuzzOne(std::string_view input) {
  const auto result = ToolCallParser::parse(input);
  for (const auto& call : result.calls) checkCall(call);
  FUZZ_CHECK(result.text.size() <= input.size());
  if (auto call = ToolCallParser::parsePythonCall(input)) checkCall(*call);
}

}  // namespace orvane::fuzz
