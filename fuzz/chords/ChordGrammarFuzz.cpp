// The chord and hot-key grammar: free text and the JSON forms. Whatever
// parses writes tokens that parse back to the same value.
#include <nlohmann/json.hpp>

#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

// The part before the first NUL is tried as free text and the part after it as JSON. Without a
// NUL, jsonText is empty, the parse yields a discarded value and only the text half runs.
void fuzzOne(std::string_view input) {
  const auto [text, jsonText] = splitAtNul(input);
  if (auto parsed = Modifier::parsing(text)) {
    const std::vector<std::string> tokens = parsed->tokens();
    FUZZ_CHECK(Modifier::fromTokens(tokens) == parsed->intersection(Modifier::recognized));
    std::string joined;
    // Tokens "a" and "b" join as "a+b". With no tokens, joined stays empty, and the next check
    // then requires the empty text to parse.
    for (const auto& token : tokens) joined += (joined.empty() ? "" : "+") + token;
    FUZZ_CHECK(Modifier::parsing(joined) == parsed->intersection(Modifier::recognized));
    (void)parsed->description();
  } else {
    (void)parsed.error().description();
  }
  (void)Chord::parsing(text);

  if (JSONCodable::exceedsMaximumDepth(jsonText)) return;
  const auto json = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return;
  // The whole second result is compared, so a failed second decode breaks the check too.
  if (auto chord = Chord::fromJSON(json)) FUZZ_CHECK(Chord::fromJSON(chord->toJSON()) == chord);
  if (auto hotKey = HotKey::fromJSON(json)) FUZZ_CHECK(HotKey::fromJSON(hotKey->toJSON()) == hotKey);
  (void)Modifier::fromJSON(json);
}

}  // namespace orvane::fuzz
