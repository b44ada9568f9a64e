/*
 * Turns a transcript into at most one voice command by matching its words against the configured
 * phrase lists. The text is cut into folded words that remember their byte offsets, and phrases go
 * through the same cutting, so both sides compare word by word. The parser settles the prefix,
 * then tries the command kinds in a fixed order from one start position; the first to yield a
 * command wins. Zones are matched on the folded words, while free text is sliced out of the
 * original transcript through the offsets.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommandParser.h"

#include <array>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Grounding/ScreenInventoryAddressing.h"
#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

using Phrases = VoiceCommandConfiguration::Phrases;

// One word of the text: its comparison form and where it stands, without the
// punctuation around it, as byte offsets into the text.
struct Token {
  std::string normalized;
  std::size_t begin = 0;
  std::size_t end = 0;
};

constexpr std::string_view tokenPunctuation = ".,:;!?\"'()[]{}";
// Smaller than the set above because it trims free text: "report (draft)." loses the full stop but
// keeps its closing bracket.
constexpr std::string_view terminalVoicePunctuation = ".,:;!?";

bool isTokenPunctuation(char32_t c) {
  // The range test must come before the cast: U+012E cut down to a char would be 0x2E and pass for
  // a full stop.
  return c < 0x80 && tokenPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for (std::string_view word : unicode::split(text, unicode::isWhiteSpace)) {
    const std::string_view core = unicode::trim(word, isTokenPunctuation);
    // A word of punctuation alone leaves no token, so "left , half" still reads as two
    // neighbouring words.
    if (core.empty()) continue;
    std::string normalized = unicode::folded(core);
    if (normalized.empty()) continue;
    // The pointer difference works only because the word and its core are views into `text`. In
    // "Snap left." the second token gets begin 5 and end 9, without the full stop.
    const auto begin = static_cast<std::size_t>(core.data() - text.data());
    tokens.push_back({std::move(normalized), begin, begin + core.size()});
  }
  return tokens;
}

// Phrases pass through the tokenizer of the transcript, so case and surrounding punctuation in a
// configured phrase cannot prevent a match. A phrase of punctuation alone gives an empty list.
std::vector<std::string> normalizePhrase(std::string_view phrase) {
  std::vector<std::string> words;
  for (Token& token : tokenize(phrase)) words.push_back(std::move(token.normalized));
  return words;
}

// The position after the longest phrase matching at `start` (the earlier of
// equally long ones), or none.
std::optional<std::size_t> bestPhraseMatch(const Phrases& phrases, const std::vector<Token>& tokens,
                                           std::size_t start) {
  std::optional<std::size_t> best;
  std::size_t bestLength = 0;
  for (const std::string& phrase : phrases) {
    const std::vector<std::string> words = normalizePhrase(phrase);
    // The length test keeps the comparison below inside `tokens`. It also makes every phrase fail
    // when `start` is already at the end.
    if (words.empty() || start + words.size() > tokens.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < words.size() && matches; ++k) matches = words[k] == tokens[start + k].normalized;
    // Strictly greater, so a later phrase of equal length does not replace the earlier one.
    if (matches && words.size() > bestLength) {
      bestLength = words.size();
      best = start + words.size();
    }
  }
  return best;
}

// Fillers are broken into single words, so a filler "to the" also skips "to" or "the" alone, in
// any order and number. The result may equal tokens.size(), which callers have to expect.
std::size_t skipFillers(const std::vector<Token>& tokens, std::size_t from, const Phrases& fillers) {
  std::set<std::string> words;
  for (const std::string& filler : fillers) {
    for (std::string& word : normalizePhrase(filler)) words.insert(std::move(word));
  }
  while (from < tokens.size() && words.contains(tokens[from].normalized)) ++from;
  return from;
}

// The text from token `from` to the end, as the speaker said it, trimmed of
// white space and closing punctuation.
std::optional<std::string> tail(std::string_view text, const std::vector<Token>& tokens, std::size_t from) {
  if (from >= tokens.size()) return std::nullopt;
  // Starting at the token's own offset drops fillers and any opening punctuation before it, while
  // case and inner punctuation survive: "find Budget: draft." from token 1 gives "Budget: draft".
  const std::string_view rest = text.substr(tokens[from].begin);
  return std::string(unicode::trim(rest, [](char32_t c) {
    return unicode::isWhiteSpace(c) ||
           (c < 0x80 && terminalVoicePunctuation.find(static_cast<char>(c)) != std::string_view::npos);
  }));
}

// Only the first `count` entries of `words` are used; the remaining ones are empty and must not be
// compared.
struct ZoneAlias {
  std::array<std::string_view, 3> words;
  std::size_t count;
  SnapZone zone;
};

// Row order has no effect on overlaps between long and short names, since the longest match wins.
// Words must be written in folded form without hyphens, because they are compared with split,
// folded tokens.
constexpr std::array<ZoneAlias, 33> zoneAliases = {{
    {{"left", "half"}, 2, SnapZone::leftHalf},
    {{"left", "side"}, 2, SnapZone::leftHalf},
    {{"left"}, 1, SnapZone::leftHalf},
    {{"lift", "half"}, 2, SnapZone::leftHalf},
    {{"right", "half"}, 2, SnapZone::rightHalf},
    {{"right", "side"}, 2, SnapZone::rightHalf},
    {{"right"}, 1, SnapZone::rightHalf},
    {{"top", "half"}, 2, SnapZone::topHalf},
    {{"upper", "half"}, 2, SnapZone::topHalf},
    {{"top"}, 1, SnapZone::topHalf},
    {{"bottom", "half"}, 2, SnapZone::bottomHalf},
    {{"lower", "half"}, 2, SnapZone::bottomHalf},
    {{"bottom"}, 1, SnapZone::bottomHalf},
    {{"top", "left", "quarter"}, 3, SnapZone::topLeft},
    {{"upper", "left"}, 2, SnapZone::topLeft},
    {{"top", "left"}, 2, SnapZone::topLeft},
    {{"top", "right", "quarter"}, 3, SnapZone::topRight},
    {{"upper", "right"}, 2, SnapZone::topRight},
    {{"top", "right"}, 2, SnapZone::topRight},
    {{"bottom", "left", "quarter"}, 3, SnapZone::bottomLeft},
    {{"lower", "left"}, 2, SnapZone::bottomLeft},
    {{"bottom", "left"}, 2, SnapZone::bottomLeft},
    {{"bottom", "right", "quarter"}, 3, SnapZone::bottomRight},
    {{"lower", "right"}, 2, SnapZone::bottomRight},
    {{"bottom", "right"}, 2, SnapZone::bottomRight},
    {{"center"}, 1, SnapZone::center},
    {{"middle"}, 1, SnapZone::center},
    {{"maximize"}, 1, SnapZone::maximize},
    {{"maximise"}, 1, SnapZone::maximize},
    {{"max"}, 1, SnapZone::maximize},
    {{"full"}, 1, SnapZone::maximize},
    {{"full", "screen"}, 2, SnapZone::maximize},
    {{"fullscreen"}, 1, SnapZone::maximize},
}};

// The words from `from` on, those with hyphens in parts: the recogniser
// writes "left-half" and "top-left" as often as the words apart. Only the
// comparison forms are kept.
std::vector<Token> hyphensSplit(const std::vector<Token>& tokens, std::size_t from) {
  std::vector<Token> out;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    for (std::string_view part : unicode::split(tokens[i].normalized, [](char32_t c) { return c == U'-'; })) {
      // The new tokens keep offsets of 0, so they serve for zone matching but not for slicing
      // text. Empty parts from leading or doubled hyphens are dropped.
      if (!part.empty()) out.push_back({std::string(part)});
    }
  }
  return out;
}

// Picks the longest alias at `from`: "top left quarter" fits "top", "top left" and the full three
// words, and the last wins. Words after the alias are ignored. Without an alias, the first word
// alone is offered to snapZoneFromToken.
std::optional<SnapZone> zone(const std::vector<Token>& tokens, std::size_t from) {
  if (from >= tokens.size()) return std::nullopt;
  const ZoneAlias* best = nullptr;
  for (const ZoneAlias& alias : zoneAliases) {
    if (from + alias.count > tokens.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < alias.count && matches; ++k) matches = alias.words[k] == tokens[from + k].normalized;
    if (matches && (!best || alias.count > best->count)) best = &alias;
  }
  if (best) return best->zone;
  return snapZoneFromToken(tokens[from].normalized);
}

// The words that name the window a layout command acts on, where a speaker
// puts them between the verb and the zone; "wind or" is the built-in
// recogniser's writing of a quickly said "window".
const Phrases windowObjects{"front window", "frontmost window", "focused window", "window", "windows", "wind or", "it"};

// One parsing attempt from a settled start position. It holds a view and references, so the text,
// tokens and configuration must outlive it.
struct Parse {
  std::string_view text;
  const std::vector<Token>& tokens;
  std::size_t start;
  const VoiceCommandConfiguration& configuration;

  // Tests only the beginning of the command; further words after the phrase do not prevent a
  // match.
  bool fixed(const Phrases& phrases) const { return bestPhraseMatch(phrases, tokens, start).has_value(); }

  // With "snap" as the phrase and "the" and "to" as fillers, "snap the window to the left-half"
  // moves `at` from 1 to 2, past "window" to 3, then to 5, where the split word gives the left
  // half. A missing or unknown zone gives none, which lets the caller try later commands.
  std::optional<VoiceCommand> snap() const {
    const auto after = bestPhraseMatch(configuration.snapWindowPhrases, tokens, start);
    if (!after) return std::nullopt;
    std::size_t at = skipFillers(tokens, *after, configuration.leadingFillers);
    // "snap the window to …": the window may be named after the verb.
    if (const auto named = bestPhraseMatch(windowObjects, tokens, at)) {
      at = skipFillers(tokens, *named, configuration.leadingFillers);
    }
    if (at >= tokens.size()) return std::nullopt;
    if (auto found = zone(hyphensSplit(tokens, at), 0)) return VoiceCommand::snapWindow(*found);
    return std::nullopt;
  }

  // Tries the four lists in order, so a phrase present in two of them takes the earlier action. A
  // list whose phrase matches but has no usable number after it does not end the search.
  std::optional<VoiceCommand> inventory() const {
    const std::pair<const Phrases*, ScreenInventoryActionKind> routes[] = {
        {&configuration.inventoryDoubleClickPhrases, ScreenInventoryActionKind::doubleClick},
        {&configuration.inventoryRightClickPhrases, ScreenInventoryActionKind::rightClick},
        {&configuration.inventoryClickPhrases, ScreenInventoryActionKind::click},
        {&configuration.inventoryMovePhrases, ScreenInventoryActionKind::move},
    };
    for (const auto& [phrases, action] : routes) {
      const auto after = bestPhraseMatch(*phrases, tokens, start);
      if (!after) continue;
      const auto rest = tail(text, tokens, skipFillers(tokens, *after, configuration.leadingFillers));
      if (!rest) continue;
      const auto number = ScreenInventoryAddressing::parseItemNumber(*rest);
      // An item number the inventory cannot hold is no item number.
      if (!number || *number > std::numeric_limits<int>::max()) continue;
      return VoiceCommand::screenInventory({static_cast<int>(*number), action});
    }
    return std::nullopt;
  }

  // Gives the words after the phrase in the speaker's own spelling. A phrase with nothing but
  // fillers behind it counts as no match.
  std::optional<std::string> payload(const Phrases& phrases) const {
    const auto after = bestPhraseMatch(phrases, tokens, start);
    if (!after) return std::nullopt;
    auto rest = tail(text, tokens, skipFillers(tokens, *after, configuration.leadingFillers));
    if (!rest || rest->empty()) return std::nullopt;
    return rest;
  }
};

}  // namespace

std::optional<VoiceCommand> VoiceCommandParser::parse(std::string_view text,
                                                      const VoiceCommandConfiguration& configuration) {
  // Parse refers to this local copy, so it has to live until the last attempt below.
  const VoiceCommandConfiguration config = configuration.validated();
  if (!config.enabled) return std::nullopt;
  const std::vector<Token> tokens = tokenize(text);
  if (tokens.empty()) return std::nullopt;

  // The prefix must come first; no fillers are skipped after it.
  std::size_t start = 0;
  // A prefix alone leaves `start` at the end, where no phrase can match, so the result is none.
  if (const auto afterPrefix = bestPhraseMatch(config.prefixes, tokens, 0)) {
    start = *afterPrefix;
  } else if (config.requirePrefix) {
    return std::nullopt;
  }

  // The order settles every overlap between the lists.
  const Parse parse{text, tokens, start, config};
  if (parse.fixed(config.maximizeWindowPhrases)) return VoiceCommand::maximizeWindow();
  if (parse.fixed(config.minimizeWindowPhrases)) return VoiceCommand::minimizeWindow();
  if (auto snap = parse.snap()) return snap;
  if (parse.fixed(config.inventoryShowPhrases)) return VoiceCommand::showScreenInventory();
  if (auto inventory = parse.inventory()) return inventory;
  if (auto query = parse.payload(config.searchPhrases)) return VoiceCommand::searchWindows(std::move(*query));
  if (auto query = parse.payload(config.raiseWindowPhrases)) return VoiceCommand::raiseWindow(std::move(*query));
  if (auto goal = parse.payload(config.agentPhrases)) return VoiceCommand::agentRequest(std::move(*goal));
  return std::nullopt;
}

}  // namespace orvane
