// The root configuration decoder on arbitrary bytes: never a crash, validation
// idempotent, and an encoded validated configuration decodes to itself.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  // As the store reads a file: the depth first, then the parse.
  if (JSONCodable::exceedsMaximumDepth(input)) return;
  const auto json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return;
  std::vector<ConfigurationFallback> fallbacks;
  const auto decoded = Configuration::fromJSON(json, &fallbacks);
  if (!decoded) return;
  const Configuration validated = decoded->validated();
  FUZZ_CHECK(validated.validated() == validated);
  const auto again = Configuration::fromJSON(validated.toJSON());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == validated);
  // The text the store writes reads back the same.
  const auto reparsed = Configuration::fromJSON(nlohmann::json::parse(validated.toJSON().dump(2)));
  FUZZ_CHECK(reparsed.has_value() && *reparsed == validated);
}

}  // namespace orvane::fuzz
