/*
 * Supplies the default spoken phrases and takes a whole configuration through cleaning, JSON and
 * hashing. The table kLists pairs each JSON key with its member, and validated, fromJSON, toJSON
 * and the hash all loop over it. A phrase list without a row there would be skipped by all four,
 * though operator== would still compare it. Reading starts from the defaults, overwrites what the
 * JSON gives and ends with validated; writing does not clean.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommandConfiguration.h"

#include <array>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/UnicodeText.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

using Phrases = VoiceCommandConfiguration::Phrases;
using ListMember = Phrases VoiceCommandConfiguration::*;

// The thirteen lists with their keys, in field order.
constexpr std::array<std::pair<const char*, ListMember>, 13> kLists{{
    {"prefixes", &VoiceCommandConfiguration::prefixes},
    {"searchPhrases", &VoiceCommandConfiguration::searchPhrases},
    {"agentPhrases", &VoiceCommandConfiguration::agentPhrases},
    {"raiseWindowPhrases", &VoiceCommandConfiguration::raiseWindowPhrases},
    {"snapWindowPhrases", &VoiceCommandConfiguration::snapWindowPhrases},
    {"maximizeWindowPhrases", &VoiceCommandConfiguration::maximizeWindowPhrases},
    {"minimizeWindowPhrases", &VoiceCommandConfiguration::minimizeWindowPhrases},
    {"inventoryShowPhrases", &VoiceCommandConfiguration::inventoryShowPhrases},
    {"inventoryMovePhrases", &VoiceCommandConfiguration::inventoryMovePhrases},
    {"inventoryClickPhrases", &VoiceCommandConfiguration::inventoryClickPhrases},
    {"inventoryDoubleClickPhrases", &VoiceCommandConfiguration::inventoryDoubleClickPhrases},
    {"inventoryRightClickPhrases", &VoiceCommandConfiguration::inventoryRightClickPhrases},
    {"leadingFillers", &VoiceCommandConfiguration::leadingFillers},
}};

// Keeps the order, as it matters to matching. {" Find ", "find", "\n"} becomes {"Find"}: the
// second repeats a lower-cased key, the third trims to nothing. Cleaning twice changes nothing
// more, which isValid relies on.
Phrases cleaned(const Phrases& list) {
  Phrases out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : list) {
    const std::string_view trimmed = trimWhitespaceAndNewlines(entry);
    if (trimmed.empty()) continue;
    // Only letter case is levelled for the comparison, so "élan" and "elan" both stay.
    if (seen.insert(unicode::lowercased(trimmed)).second) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace

// The default lists are function-local statics: built on the first call, guarded by the language
// against simultaneous first calls, and valid as references until static objects are destroyed.
// The member initialisers can therefore use them even while other static objects are being built.
const Phrases& VoiceCommandConfiguration::defaultPrefixes() {
  // "command" is the one word the built-in recogniser writes as said before a
  // command, voice after voice (the command prefix bench). The product's
  // name came out as "or main", "or may", "orvin", "oven" and a dozen more,
  // too many and too common to take for it.
  static const Phrases list{"command"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultSearchPhrases() {
  static const Phrases list{"search windows for",
                            "search window for",
                            "search windows",
                            "search window",
                            "search for",
                            "search",
                            "find windows for",
                            "find window for",
                            "find windows",
                            "find window",
                            "find",
                            "look for",
                            "show me"};
  return list;
}

// Entries such as "do" begin many ordinary sentences, so this list leans on requirePrefix being
// on.
const Phrases& VoiceCommandConfiguration::defaultAgentPhrases() {
  static const Phrases list{"agent request", "agent", "ask agent to", "ask agent", "use the computer to",
                            "computer",      "do"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultRaiseWindowPhrases() {
  static const Phrases list{"raise window", "raise",    "focus window", "focus",
                            "switch to",    "bring up", "bring forward"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultSnapWindowPhrases() {
  // "tap" and "zap" are how the built-in recogniser often writes a spoken
  // "snap" (the command prefix bench, dictation into a terminal); after the
  // prefix they mean nothing else.
  static const Phrases list{
      "snap front window to", "snap frontmost window to", "snap window to",   "snap to",   "snap",
      "move front window to", "move frontmost window to", "move window to",   "put front window", "put window",
      "tap",                  "zap"};
  return list;
}

// American and British spellings are listed separately: to the cleaning step they are different
// phrases, and neither is dropped.
const Phrases& VoiceCommandConfiguration::defaultMaximizeWindowPhrases() {
  // "maximum window" is the built-in recogniser's writing of a quickly said "maximize window".
  static const Phrases list{"maximize front window", "maximize frontmost window", "maximize window",
                            "maximize",              "maximise window",           "maximise",
                            "maximum window",        "full screen window",        "fullscreen window",
                            "make window full screen", "make it full screen"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultMinimizeWindowPhrases() {
  static const Phrases list{"minimize front window", "minimize frontmost window", "minimize window", "minimize",
                            "minimise window",       "minimise",                  "hide window"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryShowPhrases() {
  static const Phrases list{"show screen inventory", "show numbered items", "show screen items",
                            "number the screen",     "label screen items",  "inventory screen"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryMovePhrases() {
  static const Phrases list{"move pointer to", "move mouse to", "point at", "hover over", "go to"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryClickPhrases() {
  static const Phrases list{"click on", "click", "press", "select"};
  return list;
}

// A bare "open" counts as a double click; a bare "click" belongs to the single-click list.
const Phrases& VoiceCommandConfiguration::defaultInventoryDoubleClickPhrases() {
  static const Phrases list{"double click on", "double click", "open"};
  return list;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryRightClickPhrases() {
  static const Phrases list{"right click on", "right click", "context click"};
  return list;
}

// Spares the phrase lists a variant for each small word: in "raise the mail window", "the" is
// skipped after "raise".
const Phrases& VoiceCommandConfiguration::defaultLeadingFillers() {
  static const Phrases list{"for", "the", "a", "an", "to", "called", "named", "request"};
  return list;
}

// Built from the member initialisers without a pass through validated(). The default lists hold
// trimmed, distinct phrases, so isValid() is true for it; a new default phrase must keep that.
const VoiceCommandConfiguration& VoiceCommandConfiguration::defaultValue() {
  static const VoiceCommandConfiguration value{};
  return value;
}

// The copy carries over the two flags; each list is then replaced by its cleaned form, read from
// this object, which stays unchanged.
VoiceCommandConfiguration VoiceCommandConfiguration::validated() const {
  VoiceCommandConfiguration copy = *this;
  for (const auto& [key, member] : kLists) copy.*member = cleaned(this->*member);
  return copy;
}

// The first field that fails ends the call with its error and the half-filled result is discarded,
// so a caller never sees a mix.
std::expected<VoiceCommandConfiguration, DecodeError> VoiceCommandConfiguration::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "commands"); !ok) return std::unexpected(ok.error());
  VoiceCommandConfiguration result;
  if (auto ok = strict(json, "enabled", result.enabled, readBool); !ok) return std::unexpected(ok.error());
  if (auto ok = strict(json, "requirePrefix", result.requirePrefix, readBool); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto& [key, member] : kLists) {
    if (auto ok = strict(json, key, result.*member, readStringArray); !ok) return std::unexpected(ok.error());
  }
  return result.validated();
}

// Every key is written, defaults included, so a saved configuration keeps its phrases even if the
// built-in defaults change later. nlohmann/json reads the braces as an object because each inner
// pair starts with a string.
nlohmann::json VoiceCommandConfiguration::toJSON() const {
  nlohmann::json json{{"enabled", enabled}, {"requirePrefix", requirePrefix}};
  for (const auto& [key, member] : kLists) json[key] = this->*member;
  return json;
}

}  // namespace orvane

// Phrase order and letter case count, as they do in operator==, and equal configurations hash
// alike.
std::size_t std::hash<orvane::VoiceCommandConfiguration>::operator()(
    const orvane::VoiceCommandConfiguration& c) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, std::hash<bool>{}(c.enabled));
  hashCombine(seed, std::hash<bool>{}(c.requirePrefix));
  for (const auto& [key, member] : orvane::kLists) {
    for (const std::string& phrase : c.*member) hashCombine(seed, std::hash<std::string>{}(phrase));
    // The size marks where a list ends. Without it {"a", "b"} followed by {} would mix the same
    // values as {"a"} followed by {"b"}; with it the sequences are a, b, 2, 0 and a, 1, b, 1.
    hashCombine(seed, (c.*member).size());
  }
  return seed;
}
