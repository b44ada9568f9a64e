// The configuration field registry's set on arbitrary texts for every row: an
// accepted text leaves a valid configuration that the file can hold and read
// back; a rejected one changes nothing.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Diagnostics/ConfigFieldRegistry.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  if (input.empty()) return;
  const auto rows = ConfigFieldRegistry::fields();
  // The first byte picks the row; the rest is the text typed for it.
  const ConfigField& row = rows[static_cast<unsigned char>(input.front()) % rows.size()];
  const std::string_view text = input.substr(1);
  const Configuration& before = Configuration::defaultValue();
  const auto result = ConfigFieldRegistry::set(before, row.keyPath, text);
  using Kind = ConfigFieldRegistry::SetOutcome::Kind;
  FUZZ_CHECK(result.outcome.kind != Kind::unknownKeyPath);
  if (result.outcome.kind == Kind::invalidValue) {
    FUZZ_CHECK(result.config == before);
    return;
  }
  FUZZ_CHECK(result.config.isValid());
  FUZZ_CHECK(row.value(result.config) == result.outcome.after);
  // What a save writes, and what the next load makes of it.
  std::string written;
  try {
    written = result.config.toJSON().dump(2);
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(!"an accepted setting cannot be saved");
  }
  const auto reread = Configuration::fromJSON(nlohmann::json::parse(written));
  FUZZ_CHECK(reread.has_value() && *reread == result.config);
}

}  // namespace orvane::fuzz
