/*
 * Lets configuration settings be listed, read and changed as text through a table of dotted key
 * paths. Each row pairs a path with two plain functions, generated at compile time from a chain of
 * member pointers, that format the setting and parse it back. A change looks up the row, applies
 * the text to a copy of the configuration, validates that copy and returns it with the texts from
 * before and after, so the caller's configuration is never modified. The table is built once, at
 * first use, and only read afterwards. Parsers reject bad text before anything is assigned.
 */
#include "OrvaneKit/Diagnostics/ConfigFieldRegistry.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// Both words are among those parseBool accepts, so the text reads back as the same value.
std::string formatBool(bool value) {
  return value ? "true" : "false";
}

// The shortest digits that read back as the same double, with ".0" on whole
// numbers so the kind stays visible ("10.0", "0.6"). Plain decimals from 1e-4
// up to 1e16 even where the exponent form would be shorter ("100000.0", not
// "1e+05"); the exponent form outside that range ("5e-05", "1e+16").
std::string formatNumber(double value) {
  // Fixed notation is used only from 1e-4 up to 1e16, where the shortest digits take a few dozen
  // characters at most, so to_chars has ample room.
  char buffer[400];
  // With no argument this calls the to_chars overload that picks the notation itself; with one,
  // the given notation is forced. Both give the shortest digits that read back exactly.
  auto render = [&](auto... format) {
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
    return std::string(buffer, error == std::errc{} ? end : buffer);
  };
  // Infinity and NaN come out as to_chars spells them, for example "inf"; the range tests below
  // are meant for finite values.
  if (!std::isfinite(value)) return render();
  const double magnitude = std::fabs(value);
  // Zero is exempt because it is below 1e-4 and would otherwise come out as "0e+00"; it takes the
  // fixed path and gives "0.0".
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) return render(std::chars_format::scientific);
  std::string text = render(std::chars_format::fixed);
  // Only digits and a minus sign means there is no decimal point: 10 renders as "10" and becomes
  // "10.0", while 0.6 already has its point and is left alone.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// strtod's syntax in the "C" locale whatever the process locale is (Qt sets
// the user's locale at start, which would make a comma the decimal mark). The
// whole text must be the number: no leading blanks, nothing after it.
std::optional<double> parseNumber(std::string_view text) {
  // Created on the first call and kept for the life of the process, so later calls share it and
  // the process locale is never switched.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // Empty text has to be refused here: strtod would consume nothing, its end would equal the end
  // of the text, and the final test would accept it as 0.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const unsigned char first = static_cast<unsigned char>(text.front());
  // strtod skips leading white space by itself, so the end test cannot catch it. The range from
  // tab to carriage return also covers newline, vertical tab and form feed.
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = ::strtod_l(copy.c_str(), &end, cLocale);
  // "0.5s" stops at the "s" and "1,5" at the comma, so both are refused. "1e999" is consumed whole
  // and passes as infinity, which is why numberRow tests for finite values itself.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::string formatInteger(std::int64_t value) {
  return std::to_string(value);
}

// An optional sign and decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::string_view digits = text;
  // Only one sign is removed, so "+-5" leaves "-5" and fails the digit test below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A lone "-" is empty by now and is refused. Past this test the text has at least one character,
  // which makes the later text.front() valid.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view number = text.front() == '-' ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A value out of range is refused, not wrapped or clamped: "9223372036854775807" is accepted and
  // "9223372036854775808" is not.
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// parseList turns the result back into the same items as long as none of them is blank, contains a
// comma or has white space at its ends.
std::string joinList(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text;
}

// Whether the configuration file can hold `text`: its JSON encoder refuses
// bytes that are not UTF-8, and so every later save would fail. Asked of the
// encoder itself, so the two can never disagree.
bool isValidUTF8(std::string_view text) {
  // Building the JSON value does not check the bytes; dump() does, and with its default error
  // handler it throws on a sequence that is not UTF-8. The text is therefore encoded in full just
  // for the answer.
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// A setting reached from the root through a chain of member pointers.
template <auto... Members>
struct At {
  // clang-format off
  static auto& in(Configuration& config) { return (config .* ... .* Members); }
  // The fold applies the pointers from left to right: VAD<&VADConfig::silenceTimeout> reads
  // config.speechToText.vad.silenceTimeout. Returning a reference avoids copying the setting, and
  // in the non-const overload it is what lets the appliers assign through it. Readers get this
  // const overload.
  static const auto& in(const Configuration& config) { return (config .* ... .* Members); }
  // clang-format on
};

// The setting's plain type, without const or reference. The declval call is never run, so the row
// builders can test the type at compile time.
template <class Path>
using ValueOf = std::remove_cvref_t<decltype(Path::in(std::declval<Configuration&>()))>;

// The path is a template argument and not a function argument, so the two lambdas capture nothing
// and convert to the plain function pointers ConfigField holds. A member pointer passed at run
// time would need a capture and would not compile. The other row builders rely on the same thing.
template <class Path>
ConfigField boolRow(std::string_view keyPath, std::string_view summary) {
  // Ties the kind of row to the setting's type, so listing a number with boolRow stops the build
  // instead of converting silently.
  static_assert(std::is_same_v<ValueOf<Path>, bool>);
  return {keyPath, summary, [](const Configuration& c) { return formatBool(Path::in(c)); },
          [](Configuration& c, std::string_view text) {
            const auto value = ConfigFieldRegistry::parseBool(text);
            // Returning before the assignment keeps the applier's promise that refused text leaves
            // the configuration untouched.
            if (!value) return false;
            Path::in(c) = *value;
            return true;
          }};
}

template <class Path>
ConfigField numberRow(std::string_view keyPath, std::string_view summary) {
  static_assert(std::is_same_v<ValueOf<Path>, double>);
  return {keyPath, summary, [](const Configuration& c) { return formatNumber(Path::in(c)); },
          [](Configuration& c, std::string_view text) {
            // "inf", "nan" and "1e999" name no setting: JSON cannot even write them.
            const auto value = parseNumber(text);
            if (!value || !std::isfinite(*value)) return false;
            // Ranges are not tested here. For a setting limited to 0.2…4 the text "9" is stored as
            // 9, and set() then passes the copy through validated().
            Path::in(c) = *value;
            return true;
          }};
}

template <class Path>
ConfigField integerRow(std::string_view keyPath, std::string_view summary) {
  // Requires exactly the type parseInteger returns, so the assignment below can never narrow a
  // value.
  static_assert(std::is_same_v<ValueOf<Path>, std::int64_t>);
  return {keyPath, summary, [](const Configuration& c) { return formatInteger(Path::in(c)); },
          [](Configuration& c, std::string_view text) {
            const auto value = parseInteger(text);
            if (!value) return false;
            Path::in(c) = *value;
            return true;
          }};
}

// Exactly one of the enumeration's raw values; letter case counts.
template <class Path>
ConfigField enumRow(std::string_view keyPath, std::string_view summary) {
  using E = ValueOf<Path>;
  // E comes from the setting itself, so the reader and the applier convert by the same enumeration
  // and a row cannot name the wrong one.
  static_assert(std::is_enum_v<E>);
  return {keyPath, summary, [](const Configuration& c) { return std::string(toString(Path::in(c))); },
          [](Configuration& c, std::string_view text) {
            const auto value = fromString<E>(text);
            if (!value) return false;
            Path::in(c) = *value;
            return true;
          }};
}

template <class Path>
ConfigField textRow(std::string_view keyPath, std::string_view summary) {
  // The text is stored exactly as given, blanks included, and empty text is a valid value;
  // optionalTextRow differs on both points.
  static_assert(std::is_same_v<ValueOf<Path>, std::string>);
  return {keyPath, summary, [](const Configuration& c) { return Path::in(c); },
          [](Configuration& c, std::string_view text) {
            if (!isValidUTF8(text)) return false;
            Path::in(c) = std::string(text);
            return true;
          }};
}

// Trimmed; a blank text unsets the setting.
template <class Path>
ConfigField optionalTextRow(std::string_view keyPath, std::string_view summary) {
  static_assert(std::is_same_v<ValueOf<Path>, std::optional<std::string>>);
  // An unset value reads as empty text, and applying empty text unsets it again, so the two
  // directions agree.
  return {keyPath, summary, [](const Configuration& c) { return Path::in(c).value_or(""); },
          [](Configuration& c, std::string_view text) {
            // Tested on the whole text before trimming, so bad bytes are refused wherever they
            // stand.
            if (!isValidUTF8(text)) return false;
            const std::string_view trimmed = trimWhitespaceAndNewlines(text);
            if (trimmed.empty()) {
              Path::in(c) = std::nullopt;
            } else {
              // Only the outer white space goes: " en-US " is stored as "en-US".
              Path::in(c) = std::string(trimmed);
            }
            return true;
          }};
}

template <class Path>
ConfigField listRow(std::string_view keyPath, std::string_view summary) {
  static_assert(std::is_same_v<ValueOf<Path>, std::vector<std::string>>);
  return {keyPath, summary, [](const Configuration& c) { return joinList(Path::in(c)); },
          [](Configuration& c, std::string_view text) {
            // One test of the whole text is enough for splitting: a comma byte never occurs inside
            // a multi-byte UTF-8 character, so cutting at commas cannot break one.
            if (!isValidUTF8(text)) return false;
            // Replaces the whole list and does not add to it; text that is empty or holds only
            // commas and blanks leaves an empty list.
            Path::in(c) = ConfigFieldRegistry::parseList(text);
            return true;
          }};
}

using STT = SpeechToTextConfiguration;
using Commands = VoiceCommandConfiguration;
using Search = WindowSearchConfiguration;
using Planner = VLMPlannerConfiguration;

// These aliases fix the first steps from the root, so a table row names only the members after
// them. A pointer to a member of another struct does not compile.
template <auto... M>
using Speech = At<&Configuration::speechToText, M...>;
template <auto... M>
using VAD = At<&Configuration::speechToText, &STT::vad, M...>;
template <auto M>
using Phrases = At<&Configuration::speechToText, &STT::commands, M>;
template <auto M>
using WindowSearch = At<&Configuration::windowSearch, M>;
// Two fixed steps, through agent and then vlmPlanner. Settings directly under agent, such as
// agent.enabled, spell out At in their row instead.
template <auto M>
using VLMPlanner = At<&Configuration::agent, &AgentConfiguration::vlmPlanner, M>;

// Each summary lists only what the row accepts, and ranges as validation
// clamps them.
std::vector<ConfigField> buildTable() {
  // The compiler checks each row's member chain and type, but nothing ties the key path text to
  // the member, so a new or renamed setting needs both kept in step by hand. Key paths must be
  // unique, since field() returns the first match. The literals live as long as the process, so
  // the string views in copied rows stay valid.
  return {
      // speechToText
      boolRow<Speech<&STT::enabled>>("speechToText.enabled", "Enable dictation (speech to text)"),
      enumRow<Speech<&STT::backend>>(
          "speechToText.backend",
          "appleSpeechAnalyzer | whisperKit | fluidAudio | nemotron | localAPI | remoteAPI"),
      boolRow<Speech<&STT::hyperMode>>(
          "speechToText.hyperMode",
          "Race the system recogniser and every downloaded on-device engine on each recording"),
      optionalTextRow<Speech<&STT::language>>(
          "speechToText.language", "Preferred transcription language (BCP-47, e.g. en-US); empty = auto"),
      numberRow<Speech<&STT::hotkeyStartDelay>>("speechToText.hotkeyStartDelay",
                                                "Delay before a voice hotkey starts recording, in seconds"),
      numberRow<Speech<&STT::minimumKeyTime>>(
          "speechToText.minimumKeyTime", "How long the hotkey must be held before it engages, in seconds"),
      boolRow<Speech<&STT::useDoubleTapOnly>>("speechToText.useDoubleTapOnly",
                                              "Start dictation only by double-tapping the hotkey"),
      boolRow<Speech<&STT::doubleTapLockEnabled>>("speechToText.doubleTapLockEnabled",
                                                  "A double tap locks recording on until the next tap"),
      enumRow<Speech<&STT::injectStrategy>>(
          "speechToText.injectStrategy",
          "How transcribed text is inserted: pasteAndRestore | clipboardOnly | "
          "accessibility"),
      enumRow<Speech<&STT::activationMode>>("speechToText.activationMode", "holdToTalk | tapToToggle"),
      boolRow<VAD<&VADConfig::enabled>>("speechToText.vad.enabled", "End hands-free recordings on silence"),
      numberRow<VAD<&VADConfig::silenceTimeout>>(
          "speechToText.vad.silenceTimeout", "Seconds of silence that end a hands-free recording (0.2…4)"),
      numberRow<VAD<&VADConfig::maxDuration>>("speechToText.vad.maxDuration",
                                              "Longest hands-free recording, in seconds (2…30)"),
      numberRow<VAD<&VADConfig::onsetRMS>>("speechToText.vad.onsetRMS",
                                           "Audio energy (RMS) at which speech starts (0.001…0.3)"),
      numberRow<VAD<&VADConfig::minSpeech>>("speechToText.vad.minSpeech",
                                            "Shortest speech accepted, in seconds (0…maxDuration)"),
      numberRow<VAD<&VADConfig::speechSensitivity>>("speechToText.vad.speechSensitivity",
                                                    "Higher hears speech sooner (1.5…8)"),
      numberRow<VAD<&VADConfig::silenceSensitivity>>(
          "speechToText.vad.silenceSensitivity", "Higher calls silence sooner (1.1…speechSensitivity − 0.2)"),
      boolRow<Phrases<&Commands::enabled>>("speechToText.commands.enabled",
                                           "Recognise spoken commands in dictated utterances"),
      boolRow<Phrases<&Commands::requirePrefix>>("speechToText.commands.requirePrefix",
                                                 "A spoken command must begin with an activation phrase"),
      listRow<Phrases<&Commands::prefixes>>("speechToText.commands.prefixes",
                                            "Comma-separated activation phrases for spoken commands"),
      listRow<Phrases<&Commands::searchPhrases>>(
          "speechToText.commands.searchPhrases",
          "Comma-separated route phrases for window-search voice commands"),
      listRow<Phrases<&Commands::agentPhrases>>("speechToText.commands.agentPhrases",
                                                "Comma-separated route phrases for agent voice commands"),
      listRow<Phrases<&Commands::raiseWindowPhrases>>(
          "speechToText.commands.raiseWindowPhrases",
          "Comma-separated route phrases for raise-window voice commands"),
      listRow<Phrases<&Commands::snapWindowPhrases>>(
          "speechToText.commands.snapWindowPhrases",
          "Comma-separated route phrases for snap-window voice commands"),
      listRow<Phrases<&Commands::maximizeWindowPhrases>>(
          "speechToText.commands.maximizeWindowPhrases",
          "Comma-separated fixed phrases for maximize-window voice commands"),
      listRow<Phrases<&Commands::minimizeWindowPhrases>>(
          "speechToText.commands.minimizeWindowPhrases",
          "Comma-separated fixed phrases for minimize-window voice commands"),
      listRow<Phrases<&Commands::inventoryShowPhrases>>(
          "speechToText.commands.inventoryShowPhrases",
          "Comma-separated fixed phrases for show-screen-inventory voice commands"),
      listRow<Phrases<&Commands::inventoryMovePhrases>>(
          "speechToText.commands.inventoryMovePhrases",
          "Comma-separated route phrases for inventory-move voice commands"),
      listRow<Phrases<&Commands::inventoryClickPhrases>>(
          "speechToText.commands.inventoryClickPhrases",
          "Comma-separated route phrases for inventory-click voice commands"),
      listRow<Phrases<&Commands::inventoryDoubleClickPhrases>>(
          "speechToText.commands.inventoryDoubleClickPhrases",
          "Comma-separated route phrases for inventory-double-click voice commands"),
      listRow<Phrases<&Commands::inventoryRightClickPhrases>>(
          "speechToText.commands.inventoryRightClickPhrases",
          "Comma-separated route phrases for inventory-right-click voice commands"),
      listRow<Phrases<&Commands::leadingFillers>>(
          "speechToText.commands.leadingFillers",
          "Comma-separated leading filler tokens stripped from command payloads"),

      // windowSearch
      boolRow<WindowSearch<&Search::enabled>>("windowSearch.enabled", "Enable window search"),
      textRow<WindowSearch<&Search::vlmModel>>(
          "windowSearch.vlmModel", "On-device vision model (hub repository id) that describes windows"),
      enumRow<WindowSearch<&Search::describeBackend>>("windowSearch.describeBackend",
                                                      "off | ocrOnly | onDeviceVLM | localAPI | remoteAPI"),
      boolRow<WindowSearch<&Search::describeBlocking>>("windowSearch.describeBlocking",
                                                       "Describe windows on the search's critical path"),
      integerRow<WindowSearch<&Search::describeMaxWindows>>("windowSearch.describeMaxWindows",
                                                            "Max windows to describe per pass (1…50)"),
      integerRow<WindowSearch<&Search::vlmMaxTokens>>("windowSearch.vlmMaxTokens",
                                                      "Max tokens the VLM may emit per describe (16…2048)"),
      numberRow<WindowSearch<&Search::captureScale>>(
          "windowSearch.captureScale",
          "Downscale screenshots into OCR/VLM/agent before inference (0.1…1.0; 0.5 = half-res)"),
      textRow<WindowSearch<&Search::describeSystemPrompt>>(
          "windowSearch.describeSystemPrompt",
          "VLM describe prompt (empty value resets to the dense default)"),
      textRow<WindowSearch<&Search::describePromptID>>("windowSearch.describePromptID",
                                                       "Prompt-library id of the describe prompt"),
      boolRow<WindowSearch<&Search::captureOnSearch>>("windowSearch.captureOnSearch",
                                                      "Capture windows when a search starts"),
      enumRow<WindowSearch<&Search::captureScope>>("windowSearch.captureScope",
                                                   "What to capture for search: onScreen | allWindows"),
      boolRow<WindowSearch<&Search::indexTabs>>("windowSearch.indexTabs",
                                                "Index browser tabs as search targets"),
      integerRow<WindowSearch<&Search::maxResults>>("windowSearch.maxResults", "Max ranked hits kept (1…50)"),
      integerRow<WindowSearch<&Search::pickerLimit>>(
          "windowSearch.pickerLimit", "Rows in the picker (1…the smaller of 12 and maxResults)"),
      enumRow<WindowSearch<&Search::autoPick>>("windowSearch.autoPick",
                                               "Auto-pick policy: alwaysAsk | whenConfident"),
      integerRow<WindowSearch<&Search::autoPickConfidence>>(
          "windowSearch.autoPickConfidence", "Minimum confidence (1…100) for the top hit to be auto-picked"),
      numberRow<WindowSearch<&Search::autoPickMargin>>(
          "windowSearch.autoPickMargin", "Lead the top hit needs over the second to be auto-picked (0…10)"),
      enumRow<WindowSearch<&Search::observability>>("windowSearch.observability",
                                                    "Search observability tier (diagnostic capture depth)"),
      listRow<WindowSearch<&Search::sensitiveBundleDenylist>>(
          "windowSearch.sensitiveBundleDenylist",
          "Comma-separated bundle ids never captured or described (privacy)"),

      // agent
      boolRow<At<&Configuration::agent, &AgentConfiguration::enabled>>("agent.enabled",
                                                                       "Enable the computer-use agent"),
      textRow<VLMPlanner<&Planner::modelID>>("agent.vlmPlanner.modelID",
                                             "On-device planner model (hub repository id)"),
      enumRow<VLMPlanner<&Planner::backend>>("agent.vlmPlanner.backend", "mlx | localAPI | remoteAPI"),
      enumRow<VLMPlanner<&Planner::nativeTools>>(
          "agent.vlmPlanner.nativeTools",
          "Native tool-calling: auto (per-model catalog flag) | on (force) | off (JSON planner)"),
      boolRow<VLMPlanner<&Planner::conversational>>("agent.vlmPlanner.conversational",
                                                    "Keep one multi-turn planner session per goal"),
      boolRow<VLMPlanner<&Planner::grounded>>("agent.vlmPlanner.grounded",
                                              "The planner names the target and a locator finds it"),
      enumRow<VLMPlanner<&Planner::groundingBackend>>("agent.vlmPlanner.groundingBackend",
                                                      "Target grounding engine: plannerVLM | locateAnything"),
      textRow<VLMPlanner<&Planner::groundingModelID>>("agent.vlmPlanner.groundingModelID",
                                                      "LocateAnything grounding model variant id"),
      integerRow<VLMPlanner<&Planner::deliberateSamples>>(
          "agent.vlmPlanner.deliberateSamples",
          "Self-consistency samples per step (1 = off; vote over K to cut one-off mistakes)"),
      integerRow<VLMPlanner<&Planner::maxTokens>>("agent.vlmPlanner.maxTokens",
                                                  "Max tokens the planner may emit per step"),
      boolRow<VLMPlanner<&Planner::normalizedCoordinates>>(
          "agent.vlmPlanner.normalizedCoordinates",
          "The planner gives points as fractions of the image, not pixels"),
      textRow<VLMPlanner<&Planner::systemPrompt>>(
          "agent.vlmPlanner.systemPrompt", "Planner system prompt (empty value resets to the default)"),
  };
}

}  // namespace

std::span<const ConfigField> ConfigFieldRegistry::fields() {
  // Initialised once even if several threads arrive together, and not changed afterwards, so the
  // returned span stays valid and can be read from any thread.
  static const std::vector<ConfigField> table = buildTable();
  return table;
}

// Scans the table in order for an exact match in which letter case counts, and returns a copy of
// the row. An unknown path gives nothing, which set() reports as its own outcome.
std::optional<ConfigField> ConfigFieldRegistry::field(std::string_view keyPath) {
  const auto rows = fields();
  const auto it =
      std::find_if(rows.begin(), rows.end(), [&](const ConfigField& row) { return row.keyPath == keyPath; });
  if (it == rows.end()) return std::nullopt;
  return *it;
}

std::vector<std::string> ConfigFieldRegistry::keyPaths() {
  std::vector<std::string> paths;
  for (const ConfigField& row : fields()) paths.emplace_back(row.keyPath);
  // Sorted by byte value, unlike fields(), which keeps the table's order: the "agent." paths come
  // first here although their rows stand last in the table.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Works on copies throughout; the change takes effect only if the caller keeps the returned
// configuration. On either failure the result carries the input as it was, not validated.
ConfigFieldRegistry::SetResult ConfigFieldRegistry::set(const Configuration& config, std::string_view keyPath,
                                                        std::string_view value) {
  const auto row = field(keyPath);
  if (!row) return {config, SetOutcome::unknownKeyPath()};
  // Read from the input before validation, so the old text shows what the caller really had, even
  // if it was out of range.
  std::string before = row->read(config);
  Configuration copy = config;
  if (!row->apply(copy, value)) return {config, SetOutcome::invalidValue()};
  // Validation covers the whole configuration, so settings other than the one named can change as
  // well. The picker limit, for one, depends on maxResults by its summary, yet the outcome reports
  // only the named key.
  Configuration validated = copy.validated();
  // Read after validation, so the outcome reports the value that was kept and not the text that
  // was typed: "9" for speechToText.vad.silenceTimeout, clamped to 0.2…4, is reported as "4.0". It
  // must also come before validated is moved from below.
  std::string after = row->read(validated);
  return {std::move(validated), SetOutcome::set(std::move(before), std::move(after))};
}

// Nothing is trimmed, so " true" is refused. Callers have to test whether there is a result before
// using it, because false is a valid answer and differs from none.
std::optional<bool> ConfigFieldRegistry::parseBool(std::string_view text) {
  // ASCII lower-casing decides exactly as full Unicode lower-casing would here:
  // no other character lower-cases to a text made only of these letters.
  const std::string lowered = asciiLowercased(text);
  if (lowered == "true" || lowered == "1" || lowered == "on" || lowered == "yes") return true;
  if (lowered == "false" || lowered == "0" || lowered == "off" || lowered == "no") return false;
  return std::nullopt;
}

// Cuts at every comma, trims each piece and drops the blank ones. Order and duplicates are kept,
// and there is no quoting, so an item can never contain a comma.
std::vector<std::string> ConfigFieldRegistry::parseList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // Equality is allowed so that text ending in a comma gets one last, empty piece, which is then
  // dropped; substr accepts a start equal to the size.
  while (start <= text.size()) {
    // When no comma is left, find returns npos, the largest value, and min turns it into the end
    // of the text.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = trimWhitespaceAndNewlines(text.substr(start, comma - start));
    if (!piece.empty()) items.emplace_back(piece);
    // After the last piece start is one past the size, which ends the loop. "a, ,b" has 5
    // characters and commas at 1 and 3, so start goes 0, 2, 4, 6 and the result is "a" and "b".
    start = comma + 1;
  }
  return items;
}

}  // namespace orvane
