/*
 * Checks whether typed text arrived. The verify method drops actions with nothing to check, reads
 * the focused element's text through AtspiFocus and hands both texts to judge, which searches for
 * the trimmed text and attaches the tail built by state. Both judge and state work from their
 * arguments alone.
 */
#include "OrvanePlatform/ATSPI/AtspiActionVerifier.h"

#include <algorithm>

#include "OrvaneKit/Actions/UserPerceivedCharacters.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

AtspiActionVerifier::AtspiActionVerifier(DenylistProvider denylist, std::string displayName,
                                         std::shared_ptr<AtspiWorker> worker)
    : denylist_(std::move(denylist)), focus_(std::move(displayName), std::move(worker)) {}

std::optional<ActionVerification> AtspiActionVerifier::verify(const AgentAction& action, bool executed,
                                                              std::stop_token stop) {
  const auto* typed = std::get_if<AgentAction::TypeText>(&action.value);
  if (!executed || typed == nullptr || stop.stop_requested()) return std::nullopt;
  if (trimWhitespaceAndNewlines(typed->text).empty()) return std::nullopt;
  // An empty std::function would throw when called, so a missing provider counts as an empty list.
  const std::vector<std::string> denied = denylist_ ? denylist_() : std::vector<std::string>{};
  const auto withheld = [&denied](std::string_view appID) {
    return std::find(denied.begin(), denied.end(), appID) != denied.end();
  };
  return judge(typed->text, focus_.focusedText(withheld));
}

std::optional<ActionVerification> AtspiActionVerifier::judge(std::string_view typed,
                                                             const std::optional<std::string>& focused) {
  const std::string_view expected = trimWhitespaceAndNewlines(typed);
  // An empty search string is found in every text, so it must be ruled out before the search.
  if (expected.empty() || !focused) return std::nullopt;
  return ActionVerification{focused->find(expected) != std::string::npos, state(*focused)};
}

std::string AtspiActionVerifier::state(std::string_view text) {
  const auto boundaries = graphemeBoundaries(text);
  const std::size_t characters = boundaries.empty() ? 0 : boundaries.size() - 1;
  // Cutting at a grapheme boundary keeps multi-byte characters whole: 300 characters give 301
  // boundaries, so the tail starts at boundaries[80] and holds the last 220.
  const std::string_view tail =
      characters <= stateCharacters ? text : text.substr(boundaries[characters - stateCharacters]);
  std::string out;
  out.reserve(tail.size());
  for (const char c : tail) {
    if (c == '\n') {
      out += "\u23CE";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orvane
