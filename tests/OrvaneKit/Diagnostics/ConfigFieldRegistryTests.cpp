/*
 * Holds the registry of settings, addressed by key path, to its contract: which rows exist, what
 * text each one accepts, and what a change does to the rest of the configuration. set() finds the
 * row, parses the text and, if that works, returns a validated copy together with the old and new
 * text. For a rejected text or an unknown key path the configuration comes back unchanged. Results
 * are compared as the text read back after validation, so a table row covers parsing, clamping and
 * formatting at once.
 */
#include "OrvaneKit/Diagnostics/ConfigFieldRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"

namespace orvane {
namespace {

using Outcome = ConfigFieldRegistry::SetOutcome;

// Builds the text that a list row reads back: {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Every row in its fixed order with what it reads from the default configuration.
struct DefaultRow {
  std::string keyPath;
  std::string text;
};

// Phrase lists, prompts and the denylist come from the code that defines them, so editing their
// wording needs no change here. The other defaults are written out, so changing one of them means
// changing its row as well.
std::vector<DefaultRow> defaultRows() {
  using C = VoiceCommandConfiguration;
  // The order is part of what is tested. Fractional settings show ".0" even when whole, as in
  // "10.0", while integer settings do not, as in "8". The language has no default value and reads
  // as empty text.
  return {
      {"speechToText.enabled", "false"},
      {"speechToText.backend", "appleSpeechAnalyzer"},
      {"speechToText.hyperMode", "true"},
      {"speechToText.language", ""},
      {"speechToText.hotkeyStartDelay", "0.2"},
      {"speechToText.minimumKeyTime", "0.2"},
      {"speechToText.useDoubleTapOnly", "false"},
      {"speechToText.doubleTapLockEnabled", "true"},
      {"speechToText.injectStrategy", "pasteAndRestore"},
      {"speechToText.activationMode", "holdToTalk"},
      {"speechToText.vad.enabled", "true"},
      {"speechToText.vad.silenceTimeout", "0.6"},
      {"speechToText.vad.maxDuration", "10.0"},
      {"speechToText.vad.onsetRMS", "0.008"},
      {"speechToText.vad.minSpeech", "0.2"},
      {"speechToText.vad.speechSensitivity", "3.0"},
      {"speechToText.vad.silenceSensitivity", "1.6"},
      {"speechToText.commands.enabled", "true"},
      {"speechToText.commands.requirePrefix", "true"},
      {"speechToText.commands.prefixes", joined(C::defaultPrefixes())},
      {"speechToText.commands.searchPhrases", joined(C::defaultSearchPhrases())},
      {"speechToText.commands.agentPhrases", joined(C::defaultAgentPhrases())},
      {"speechToText.commands.raiseWindowPhrases", joined(C::defaultRaiseWindowPhrases())},
      {"speechToText.commands.snapWindowPhrases", joined(C::defaultSnapWindowPhrases())},
      {"speechToText.commands.maximizeWindowPhrases", joined(C::defaultMaximizeWindowPhrases())},
      {"speechToText.commands.minimizeWindowPhrases", joined(C::defaultMinimizeWindowPhrases())},
      {"speechToText.commands.inventoryShowPhrases", joined(C::defaultInventoryShowPhrases())},
      {"speechToText.commands.inventoryMovePhrases", joined(C::defaultInventoryMovePhrases())},
      {"speechToText.commands.inventoryClickPhrases", joined(C::defaultInventoryClickPhrases())},
      {"speechToText.commands.inventoryDoubleClickPhrases", joined(C::defaultInventoryDoubleClickPhrases())},
      {"speechToText.commands.inventoryRightClickPhrases", joined(C::defaultInventoryRightClickPhrases())},
      {"speechToText.commands.leadingFillers", joined(C::defaultLeadingFillers())},
      {"windowSearch.enabled", "false"},
      {"windowSearch.vlmModel", "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit"},
      {"windowSearch.describeBackend", "ocrOnly"},
      {"windowSearch.describeBlocking", "false"},
      {"windowSearch.describeMaxWindows", "8"},
      {"windowSearch.vlmMaxTokens", "1024"},
      {"windowSearch.captureScale", "0.5"},
      {"windowSearch.describeSystemPrompt", WindowSearchConfiguration::defaultDescribePrompt()},
      {"windowSearch.describePromptID", "describe.affordance-dense"},
      {"windowSearch.captureOnSearch", "true"},
      {"windowSearch.captureScope", "onScreen"},
      {"windowSearch.indexTabs", "false"},
      {"windowSearch.maxResults", "8"},
      {"windowSearch.pickerLimit", "6"},
      {"windowSearch.autoPick", "alwaysAsk"},
      {"windowSearch.autoPickConfidence", "80"},
      {"windowSearch.autoPickMargin", "0.2"},
      {"windowSearch.observability", "picker"},
      {"windowSearch.sensitiveBundleDenylist", joined(WindowSearchConfiguration::builtinSensitiveDenylist())},
      {"agent.enabled", "false"},
      {"agent.vlmPlanner.modelID", "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit"},
      {"agent.vlmPlanner.backend", "mlx"},
      {"agent.vlmPlanner.nativeTools", "auto"},
      {"agent.vlmPlanner.conversational", "true"},
      {"agent.vlmPlanner.grounded", "false"},
      {"agent.vlmPlanner.groundingBackend", "plannerVLM"},
      {"agent.vlmPlanner.groundingModelID", "brevik/locate-anything.cpp-gguf:locate-anything-q8_0.gguf"},
      {"agent.vlmPlanner.deliberateSamples", "1"},
      {"agent.vlmPlanner.maxTokens", "768"},
      {"agent.vlmPlanner.normalizedCoordinates", "false"},
      {"agent.vlmPlanner.systemPrompt", std::string(AgentPlannerPrompt::system)},
  };
}

TEST(ConfigFieldRegistry, RowsComeInTheirFixedOrderAndReadTheDefaults) {
  const auto expected = defaultRows();
  const auto rows = ConfigFieldRegistry::fields();
  // Both sizes are fatal checks because the loop below indexes the two lists together. A new row
  // needs its entry in defaultRows() and a higher count here and in the sorted key path test.
  ASSERT_EQ(rows.size(), 63u);
  ASSERT_EQ(expected.size(), 63u);
  const Configuration& config = Configuration::defaultValue();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].keyPath, expected[i].keyPath) << "row " << i + 1;
    EXPECT_EQ(rows[i].value(config), expected[i].text) << expected[i].keyPath;
    EXPECT_FALSE(rows[i].summary.empty()) << expected[i].keyPath;
  }
}

TEST(ConfigFieldRegistry, KeyPathsAreSortedAndUnique) {
  // Unlike fields(), which starts with speechToText.enabled, keyPaths() is in sorted order and so
  // starts with agent.enabled.
  const auto paths = ConfigFieldRegistry::keyPaths();
  ASSERT_EQ(paths.size(), 63u);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // A set drops duplicates, so an unchanged count proves that the paths are unique.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 63u);
  EXPECT_EQ(paths.front(), "agent.enabled");
  EXPECT_EQ(paths.back(), "windowSearch.vlmModel");
}

TEST(ConfigFieldRegistry, SummariesListOnlyWhatTheRowAccepts) {
  struct Row {
    std::string keyPath;
    std::string summary;
  };
  // The texts are compared in full, so a summary cannot offer a word its row refuses. The capture
  // scope names two words, for example, and leaves out allDisplays, which the enumeration test
  // shows being rejected.
  for (const Row& row : {
           Row{"speechToText.injectStrategy",
               "How transcribed text is inserted: pasteAndRestore | clipboardOnly | accessibility"},
           Row{"windowSearch.captureScope", "What to capture for search: onScreen | allWindows"},
           Row{"windowSearch.autoPick", "Auto-pick policy: alwaysAsk | whenConfident"},
           Row{"windowSearch.autoPickConfidence",
               "Minimum confidence (1…100) for the top hit to be auto-picked"},
           Row{"speechToText.backend",
               "appleSpeechAnalyzer | whisperKit | fluidAudio | nemotron | localAPI | remoteAPI"},
           Row{"windowSearch.describeMaxWindows", "Max windows to describe per pass (1…50)"},
           Row{"windowSearch.captureScale",
               "Downscale screenshots into OCR/VLM/agent before inference (0.1…1.0; 0.5 = half-res)"},
       }) {
    const auto field = ConfigFieldRegistry::field(row.keyPath);
    ASSERT_TRUE(field) << row.keyPath;
    EXPECT_EQ(field->summary, row.summary);
  }
  // Every word an enumeration row's summary offers after its colon is accepted.
  for (const auto* keyPath :
       {"speechToText.injectStrategy", "windowSearch.captureScope", "windowSearch.autoPick",
        "speechToText.backend", "speechToText.activationMode", "windowSearch.describeBackend",
        "agent.vlmPlanner.backend", "agent.vlmPlanner.groundingBackend"}) {
    std::string_view summary = ConfigFieldRegistry::field(keyPath)->summary;
    // The lead-in before the words is optional: the speechToText.backend summary is nothing but
    // the words, so without a colon the whole text is used.
    if (const auto colon = summary.find(": "); colon != std::string_view::npos)
      summary.remove_prefix(colon + 2);
    std::size_t start = 0;
    while (start < summary.size()) {
      // After the last word find() returns npos, and min() turns that into the end of the text.
      // For "alwaysAsk | whenConfident" the first bar is at 9, so the next word starts at 12 and
      // ends at 25. The next start is then 28, past the end, and the loop stops.
      const std::size_t bar = std::min(summary.find(" | ", start), summary.size());
      const std::string word(summary.substr(start, bar - start));
      // Only the kind of outcome matters here; expectCases is where the resulting text is
      // compared.
      EXPECT_EQ(ConfigFieldRegistry::set(Configuration::defaultValue(), keyPath, word).outcome.kind,
                Outcome::Kind::set)
          << keyPath << " offers " << word;
      start = bar + 3;
    }
  }
}

struct SetCase {
  std::string keyPath;
  std::string value;
  // When present, this is the text read back after validation, so it can differ from the value
  // given: "500" may come back as "50".
  std::optional<std::string> after;  // none: the text is rejected
};

// Applies each case to the default configuration.
void expectCases(const std::vector<SetCase>& cases) {
  const Configuration& config = Configuration::defaultValue();
  for (const SetCase& c : cases) {
    const auto field = ConfigFieldRegistry::field(c.keyPath);
    // A failed ASSERT returns from this function only. The remaining cases of the table are
    // skipped, but the calling test carries on.
    ASSERT_TRUE(field) << c.keyPath;
    const auto result = ConfigFieldRegistry::set(config, c.keyPath, c.value);
    if (c.after) {
      // The old text is read from the defaults each time, because no case builds on the result of
      // the one before it.
      EXPECT_EQ(result.outcome, Outcome::set(field->value(config), *c.after))
          << c.keyPath << " = '" << c.value << "'";
      EXPECT_EQ(field->value(result.config), *c.after) << c.keyPath;
      // An accepted text must leave a valid configuration, even when the number given was out of
      // range.
      EXPECT_TRUE(result.config.isValid()) << c.keyPath;
    } else {
      EXPECT_EQ(result.outcome, Outcome::invalidValue()) << c.keyPath << " = '" << c.value << "'";
      // Comparing the whole configuration shows that a rejected text altered no other setting
      // either.
      EXPECT_EQ(result.config, config) << c.keyPath;
    }
  }
}

TEST(ConfigFieldRegistry, BooleanRows) {
  // Letter case is ignored, but spaces are not trimmed and short forms such as "y" are refused. An
  // empty third field marks a text that must be rejected.
  std::vector<SetCase> cases = {
      {"speechToText.enabled", "YES", "true"},    {"speechToText.enabled", "On", "true"},
      {"speechToText.enabled", "1", "true"},      {"speechToText.enabled", "TRUE", "true"},
      {"speechToText.enabled", " true", {}},      {"speechToText.enabled", "true ", {}},
      {"speechToText.enabled", "", {}},           {"speechToText.enabled", "y", {}},
      {"speechToText.enabled", "2", {}},          {"speechToText.hyperMode", "No", "false"},
      {"speechToText.hyperMode", "oFF", "false"}, {"speechToText.hyperMode", "0", "false"},
  };
  // Every boolean row flips from its default and rejects a non-boolean.
  for (const auto* keyPath :
       {"speechToText.useDoubleTapOnly", "speechToText.doubleTapLockEnabled", "speechToText.vad.enabled",
        "speechToText.commands.enabled", "speechToText.commands.requirePrefix", "windowSearch.enabled",
        "windowSearch.describeBlocking", "windowSearch.captureOnSearch", "windowSearch.indexTabs",
        "agent.enabled", "agent.vlmPlanner.conversational", "agent.vlmPlanner.grounded",
        "agent.vlmPlanner.normalizedCoordinates"}) {
    // The word to set is chosen from the current default, so each row really changes and the loop
    // still holds if a default is flipped.
    const bool current = ConfigFieldRegistry::field(keyPath)->value(Configuration::defaultValue()) == "true";
    cases.push_back({keyPath, current ? "off" : "on", current ? "false" : "true"});
    cases.push_back({keyPath, "maybe", {}});
  }
  expectCases(cases);
}

// The whole text has to be a number, so surrounding spaces, a decimal comma and a second point are
// refused. One case has a NUL byte after "0.5" and an explicit length of 5; a parser that stopped
// at the NUL would wrongly take it. Its literal is split because "\0" followed directly by 1 would
// be read as one octal escape.
TEST(ConfigFieldRegistry, NumberRows) {
  // Numbers come back in the shortest text that reads as the same double: 1e16 and 0.00005 use an
  // exponent, while 1500000 and 0.0001 do not. Hexadecimal form is accepted, so 0x1p-1 is 1 × 2⁻¹
  // = 0.5. A number out of range is clamped rather than refused: a silenceTimeout of 10 becomes
  // 4.0, and 0 becomes 0.2. The hotkeyStartDelay cases show a floor at 0 but let 123456 through.
  expectCases({
      // Shortest round-trip text, ".0" on whole numbers.
      {"speechToText.hotkeyStartDelay", "10", "10.0"},
      {"speechToText.hotkeyStartDelay", "0.6", "0.6"},
      {"speechToText.hotkeyStartDelay", "0.30000000000000004", "0.30000000000000004"},
      {"speechToText.hotkeyStartDelay", "123456", "123456.0"},
      {"speechToText.hotkeyStartDelay", "1e16", "1e+16"},
      {"speechToText.hotkeyStartDelay", "100000", "100000.0"},
      {"speechToText.hotkeyStartDelay", "1500000", "1500000.0"},
      {"speechToText.hotkeyStartDelay", "0.0001", "0.0001"},
      {"speechToText.hotkeyStartDelay", "0.0005", "0.0005"},
      {"speechToText.hotkeyStartDelay", "0.00005", "5e-05"},
      {"speechToText.hotkeyStartDelay", "0.1e1", "1.0"},
      {"speechToText.hotkeyStartDelay", "+2.5", "2.5"},
      {"speechToText.hotkeyStartDelay", "0x1p-1", "0.5"},
      {"speechToText.hotkeyStartDelay", "-1", "0.0"},
      {"speechToText.hotkeyStartDelay", "0,5", {}},
      {"speechToText.hotkeyStartDelay", " 0.5", {}},
      {"speechToText.hotkeyStartDelay", "0.5 ", {}},
      {"speechToText.hotkeyStartDelay", "\t0.5", {}},
      {"speechToText.hotkeyStartDelay", "", {}},
      {"speechToText.hotkeyStartDelay", "1.2.3", {}},
      {"speechToText.hotkeyStartDelay",
       std::string("0.5\0"
                   "1",
                   5),
       {}},
      {"speechToText.minimumKeyTime", "0.25", "0.25"},
      {"speechToText.minimumKeyTime", "soon", {}},
      // Ranges are applied by validation.
      {"speechToText.vad.silenceTimeout", "5e-1", "0.5"},
      {"speechToText.vad.silenceTimeout", "0,5", {}},
      {"speechToText.vad.silenceTimeout", " 0.5", {}},
      {"speechToText.vad.silenceTimeout", "10", "4.0"},
      {"speechToText.vad.silenceTimeout", "0", "0.2"},
      {"speechToText.vad.maxDuration", "60", "30.0"},
      {"speechToText.vad.maxDuration", "x", {}},
      {"speechToText.vad.onsetRMS", "0.5", "0.3"},
      {"speechToText.vad.onsetRMS", "0.01", "0.01"},
      {"speechToText.vad.minSpeech", "20", "10.0"},
      {"speechToText.vad.speechSensitivity", "9", "8.0"},
      {"speechToText.vad.silenceSensitivity", "3", "2.8"},
      {"windowSearch.captureScale", "2", "1.0"},
      {"windowSearch.captureScale", "0.05", "0.1"},
      {"windowSearch.captureScale", "0.75", "0.75"},
      {"windowSearch.autoPickMargin", "11", "10.0"},
      {"windowSearch.autoPickMargin", "-1", "0.0"},
      {"windowSearch.autoPickMargin", "1.5", "1.5"},
  });
}

// "inf" used to be taken: the file then wrote null, and the next load fell
// back to the default. Not-a-number and overflowing texts name no setting
// either, in any number row.
TEST(ConfigFieldRegistry, NumberRowsRefuseValuesThatAreNotFinite) {
  std::vector<SetCase> cases;
  for (const char* keyPath :
       {"speechToText.hotkeyStartDelay", "speechToText.minimumKeyTime", "speechToText.vad.silenceTimeout"}) {
    // 1e999 is beyond the largest double, which is about 1.8e308. It must be refused and not
    // clamped, although silenceTimeout does clamp a finite value such as 10.
    for (const char* value : {"inf", "+inf", "-inf", "infinity", "1e999", "-1e999", "nan"}) {
      cases.push_back({keyPath, value, {}});
    }
  }
  expectCases(cases);
}

// Bytes that are not UTF-8 used to be taken, and every save after that
// failed with an encoding error until the value was changed.
TEST(ConfigFieldRegistry, TextAndListRowsRefuseBytesThatAreNotUTF8) {
  // These are a byte that never occurs in UTF-8, a lead byte with nothing after it, an overlong
  // form, and an encoded surrogate. The third literal is split because a hexadecimal escape would
  // otherwise take in the letter b as another digit.
  const std::string invalid[] = {"\xff", "caf\xc3", "a\xc0\xaf" "b", "\xed\xa0\x80"};
  std::vector<SetCase> cases;
  // One row for each way of storing text: plain, optional and list.
  for (const char* keyPath : {"windowSearch.vlmModel", "speechToText.language", "speechToText.commands.prefixes"}) {
    for (const std::string& value : invalid) cases.push_back({keyPath, value, {}});
  }
  // Valid multi-byte text comes back unchanged, so the check is about the encoding and does not
  // limit rows to ASCII.
  cases.push_back({"windowSearch.vlmModel", "café-модель", "café-модель"});
  cases.push_back({"speechToText.language", "français", "français"});
  cases.push_back({"speechToText.commands.prefixes", "héy, ok", "héy, ok"});
  expectCases(cases);
}

TEST(ConfigFieldRegistry, IntegerRows) {
  // An optional single sign and decimal digits are all that is allowed: no point, exponent,
  // hexadecimal or spaces. The number must first fit a signed 64-bit integer and is clamped after
  // that. So 9223372036854775807 parses and becomes 50, while one more overflows and is rejected.
  // Lower limits differ by row: describeMaxWindows raises 0 to 1, and the planner's maxTokens
  // raises 100 to 256.
  expectCases({
      {"windowSearch.describeMaxWindows", "+5", "5"},
      {"windowSearch.describeMaxWindows", "12", "12"},
      {"windowSearch.describeMaxWindows", "500", "50"},
      {"windowSearch.describeMaxWindows", "0", "1"},
      {"windowSearch.describeMaxWindows", "-3", "1"},
      {"windowSearch.describeMaxWindows", "5.0", {}},
      {"windowSearch.describeMaxWindows", " 5", {}},
      {"windowSearch.describeMaxWindows", "5 ", {}},
      {"windowSearch.describeMaxWindows", "", {}},
      {"windowSearch.describeMaxWindows", "+", {}},
      {"windowSearch.describeMaxWindows", "-", {}},
      {"windowSearch.describeMaxWindows", "+-5", {}},
      {"windowSearch.describeMaxWindows", "1e2", {}},
      {"windowSearch.describeMaxWindows", "0x10", {}},
      {"windowSearch.describeMaxWindows", "9223372036854775807", "50"},
      {"windowSearch.describeMaxWindows", "-9223372036854775808", "1"},
      {"windowSearch.describeMaxWindows", "9223372036854775808", {}},
      {"windowSearch.describeMaxWindows", "-9223372036854775809", {}},
      {"windowSearch.vlmMaxTokens", "4096", "2048"},
      {"windowSearch.vlmMaxTokens", "8", "16"},
      {"windowSearch.maxResults", "100", "50"},
      {"windowSearch.maxResults", "ten", {}},
      {"windowSearch.pickerLimit", "20", "8"},
      {"windowSearch.pickerLimit", "0", "1"},
      {"windowSearch.autoPickConfidence", "0", "1"},
      {"windowSearch.autoPickConfidence", "150", "100"},
      {"windowSearch.autoPickConfidence", "55", "55"},
      {"agent.vlmPlanner.deliberateSamples", "9", "8"},
      {"agent.vlmPlanner.deliberateSamples", "0", "1"},
      {"agent.vlmPlanner.deliberateSamples", "3", "3"},
      {"agent.vlmPlanner.maxTokens", "100", "256"},
      {"agent.vlmPlanner.maxTokens", "4096", "2048"},
      {"agent.vlmPlanner.maxTokens", "1000", "1000"},
      {"agent.vlmPlanner.maxTokens", "1,000", {}},
  });
}

TEST(ConfigFieldRegistry, EnumerationRowsTakeExactlyTheirRawValues) {
  // Unlike the boolean words, these are matched with case and spaces intact, and an accepted word
  // reads back the same. The locateAnything case works only because the default grounding model
  // can run; with one that cannot, validation puts plannerVLM back.
  expectCases({
      {"speechToText.backend", "whisperKit", "whisperKit"},
      {"speechToText.backend", "localAPI", "localAPI"},
      {"speechToText.backend", "LocalAPI", {}},
      {"speechToText.backend", "localapi", {}},
      {"speechToText.backend", " localAPI", {}},
      {"speechToText.injectStrategy", "clipboardOnly", "clipboardOnly"},
      {"speechToText.injectStrategy", "accessibility", "accessibility"},
      {"speechToText.injectStrategy", "typing", {}},
      {"speechToText.injectStrategy", "PasteAndRestore", {}},
      {"speechToText.activationMode", "tapToToggle", "tapToToggle"},
      {"speechToText.activationMode", "toggle", {}},
      {"windowSearch.describeBackend", "onDeviceVLM", "onDeviceVLM"},
      {"windowSearch.describeBackend", "off", "off"},
      {"windowSearch.describeBackend", "OCROnly", {}},
      {"windowSearch.captureScope", "allWindows", "allWindows"},
      {"windowSearch.captureScope", "allDisplays", {}},
      {"windowSearch.captureScope", "activeDisplay", {}},
      {"windowSearch.captureScope", "frontmostApp", {}},
      {"windowSearch.autoPick", "whenConfident", "whenConfident"},
      {"windowSearch.autoPick", "never", {}},
      {"windowSearch.autoPick", "onHighConfidence", {}},
      {"windowSearch.observability", "trace", "trace"},
      {"windowSearch.observability", "silent", "silent"},
      {"windowSearch.observability", "Trace", {}},
      {"agent.vlmPlanner.backend", "remoteAPI", "remoteAPI"},
      {"agent.vlmPlanner.backend", "gguf", {}},
      {"agent.vlmPlanner.nativeTools", "on", "on"},
      {"agent.vlmPlanner.nativeTools", "off", "off"},
      {"agent.vlmPlanner.nativeTools", "auto", "auto"},
      {"agent.vlmPlanner.nativeTools", "automatic", {}},
      {"agent.vlmPlanner.groundingBackend", "locateAnything", "locateAnything"},
      {"agent.vlmPlanner.groundingBackend", "LocateAnything", {}},
  });
}

TEST(ConfigFieldRegistry, TextRowsStoreTheTextAndValidationFillsBlanks) {
  // Plain text rows keep surrounding spaces, as " org/model " shows. Blank prompts and a blank
  // grounding model are replaced by their defaults during validation, whereas an empty vlmModel
  // stays empty. The language is trimmed but not checked for being a language tag, so "not a tag"
  // is stored.
  expectCases({
      {"windowSearch.vlmModel", " org/model ", " org/model "},
      {"windowSearch.vlmModel", "", ""},
      {"windowSearch.describePromptID", "custom.id", "custom.id"},
      {"windowSearch.describeSystemPrompt", "Describe.", "Describe."},
      {"windowSearch.describeSystemPrompt", "", WindowSearchConfiguration::defaultDescribePrompt()},
      {"windowSearch.describeSystemPrompt", " \n\t", WindowSearchConfiguration::defaultDescribePrompt()},
      {"agent.vlmPlanner.modelID", "org/planner", "org/planner"},
      {"agent.vlmPlanner.groundingModelID", "brevik/locate-anything.cpp-gguf:locate-anything-q4_k.gguf",
       "brevik/locate-anything.cpp-gguf:locate-anything-q4_k.gguf"},
      {"agent.vlmPlanner.groundingModelID", "  ",
       std::string(GroundingModelCatalog::defaultLocateAnythingModel)},
      {"agent.vlmPlanner.systemPrompt", " \n ", std::string(AgentPlannerPrompt::system)},
      {"agent.vlmPlanner.systemPrompt", "Plan.", "Plan."},
      // The optional text is trimmed and a blank one unsets it.
      {"speechToText.language", "  de-DE \n", "de-DE"},
      {"speechToText.language", "not a tag", "not a tag"},
      {"speechToText.language", "   ", ""},
      {"speechToText.language", "", ""},
  });
  // The default language is already unset, so clearing it has to start from a real value to prove
  // anything.
  Configuration french = Configuration::defaultValue();
  french.speechToText.language = "fr";
  const auto unset = ConfigFieldRegistry::set(french, "speechToText.language", " ");
  EXPECT_EQ(unset.outcome, Outcome::set("fr", ""));
  // An unset language and an empty one could both read as empty text, so the field itself is
  // checked here.
  EXPECT_EQ(unset.config.speechToText.language, std::nullopt);
}

TEST(ConfigFieldRegistry, ListRowsAreSplitTrimmedAndCleaned) {
  // Text is split at commas, items are trimmed and empty ones dropped. Removing duplicates differs
  // by row: the prefixes ignore case and keep the first spelling, while the denylist respects
  // case, so "a, b, a, A" becomes "a, b, A".
  std::vector<SetCase> cases = {
      {"speechToText.commands.prefixes", " a ,, b ,\n c ,", "a, b, c"},
      {"speechToText.commands.prefixes", "", ""},
      {"speechToText.commands.prefixes", ",,, ", ""},
      {"speechToText.commands.prefixes", "Hey Orvane, hey orvane", "Hey Orvane"},
      {"windowSearch.sensitiveBundleDenylist", "a, b, a, A", "a, b, A"},
      {"windowSearch.sensitiveBundleDenylist", "", ""},
  };
  // The list rows of the commands section are found by their plural names instead of being written
  // out; requirePrefix does not end in "s" and stays out.
  for (const auto& row : ConfigFieldRegistry::fields()) {
    if (row.keyPath.starts_with("speechToText.commands.") && row.keyPath.ends_with("s") &&
        row.keyPath != "speechToText.commands.enabled") {
      cases.push_back({std::string(row.keyPath), "first one,second", "first one, second"});
    }
  }
  // The 6 cases above plus 13 rows found. If the name test matched fewer rows, this count would
  // fail instead of the loop quietly covering less.
  ASSERT_EQ(cases.size(), 6u + 13u);
  expectCases(cases);
}

TEST(ConfigFieldRegistry, UnknownKeyPathsChangeNothing) {
  Configuration config = Configuration::defaultValue();
  config.windowSearch.maxResults = 500;  // not validated: must come back as it is
  // Key paths are matched exactly, so wrong case or a stray space makes them unknown. The same
  // goes for a section name on its own and for paths that have no row.
  for (const auto* keyPath :
       {"speechToText.Enabled", " speechToText.enabled", "speechToText.enabled ", "", "speechToText",
        "speechToText.hotkey", "windowSearch.vlmRuntime", "windowSearch.userPrompts", "agent.policy.mode",
        "moveEnabled", "speechToText.api.baseURL"}) {
    // "true" would be a good value for a boolean row, so the outcome can only come from the key
    // path.
    const auto result = ConfigFieldRegistry::set(config, keyPath, "true");
    EXPECT_EQ(result.outcome, Outcome::unknownKeyPath()) << '"' << keyPath << '"';
    EXPECT_EQ(result.config, config);
    EXPECT_FALSE(ConfigFieldRegistry::field(keyPath));
  }
}

TEST(ConfigFieldRegistry, ARejectedTextLeavesTheConfigurationUntouched) {
  Configuration config = Configuration::defaultValue();
  // Validation would alter all three of these: 500 would become 50, 99 would become 4.0, and the
  // blank prompt would get its default. Getting them back as they are shows that validation does
  // not run once a text is rejected.
  config.windowSearch.maxResults = 500;
  config.speechToText.vad.silenceTimeout = 99;
  config.agent.vlmPlanner.systemPrompt = "";
  // One bad text for each of four kinds of row: enumeration, integer, number and boolean.
  for (const auto& [keyPath, value] :
       std::vector<std::pair<std::string, std::string>>{{"speechToText.injectStrategy", "typing"},
                                                        {"windowSearch.maxResults", "5.0"},
                                                        {"speechToText.vad.silenceTimeout", "0,5"},
                                                        {"agent.enabled", "enabled"}}) {
    const auto result = ConfigFieldRegistry::set(config, keyPath, value);
    EXPECT_EQ(result.outcome, Outcome::invalidValue()) << keyPath;
    EXPECT_EQ(result.config, config) << keyPath;
  }
}

TEST(ConfigFieldRegistry, AnAcceptedTextValidatesTheWholeConfiguration) {
  Configuration config = Configuration::defaultValue();
  // These two values are out of range and have nothing to do with the key set below, yet an
  // accepted change must correct them too.
  config.windowSearch.maxResults = 500;
  config.speechToText.vad.silenceTimeout = 99;
  const auto result = ConfigFieldRegistry::set(config, "speechToText.enabled", "true");
  // The outcome speaks only of the row that was set and does not mention the other values that
  // validation corrected.
  EXPECT_EQ(result.outcome, Outcome::set("false", "true"));
  EXPECT_EQ(result.config.windowSearch.maxResults, 50);
  EXPECT_EQ(result.config.speechToText.vad.silenceTimeout, 4.0);
  // The result must equal the edited copy after validated(), which rules out any further
  // difference beyond the two fields checked above.
  EXPECT_EQ(result.config, [&] {
    Configuration expected = config;
    expected.speechToText.enabled = true;
    return expected.validated();
  }());

  // A smaller result count pulls the picker limit down with it.
  const auto fewer = ConfigFieldRegistry::set(Configuration::defaultValue(), "windowSearch.maxResults", "3");
  // Only the requested row is reported. That the picker limit fell from 6 to 3 can be seen in the
  // returned configuration alone.
  EXPECT_EQ(fewer.outcome, Outcome::set("8", "3"));
  EXPECT_EQ(fewer.config.windowSearch.pickerLimit, 3);
}

TEST(ConfigFieldRegistry, SettingTheCurrentValueStillReportsASet) {
  const Configuration& config = Configuration::defaultValue();
  // There is no separate outcome for an unchanged value; a caller has to compare the old and new
  // text to notice it.
  EXPECT_EQ(ConfigFieldRegistry::set(config, "windowSearch.maxResults", "8").outcome, Outcome::set("8", "8"));
  EXPECT_EQ(ConfigFieldRegistry::set(config, "windowSearch.autoPickConfidence", "+80").outcome,
            Outcome::set("80", "80"));
  Configuration one = config;
  one.windowSearch.autoPickConfidence = 1;
  // The given "0" is clamped to 1, which is already the stored value, so both texts are "1"
  // although the input differed from them.
  EXPECT_EQ(ConfigFieldRegistry::set(one, "windowSearch.autoPickConfidence", "0").outcome,
            Outcome::set("1", "1"));
}

TEST(ConfigFieldRegistry, LocateAnythingFallsBackWhenTheModelCannotRun) {
  Configuration config = Configuration::defaultValue();
  // The word itself is accepted, but validation puts plannerVLM back because this model cannot
  // run. The caller therefore sees a set whose old and new text are equal, not an invalid value.
  config.agent.vlmPlanner.groundingModelID = "no/such-model";
  const auto result = ConfigFieldRegistry::set(config, "agent.vlmPlanner.groundingBackend", "locateAnything");
  EXPECT_EQ(result.outcome, Outcome::set("plannerVLM", "plannerVLM"));
  // A model named in the catalog falls back in the same way, so being listed there is not enough.
  config.agent.vlmPlanner.groundingModelID =
      std::string(GroundingModelCatalog::locateAnything8Bit);  // MLX: not runnable
  EXPECT_EQ(ConfigFieldRegistry::set(config, "agent.vlmPlanner.groundingBackend", "locateAnything").outcome,
            Outcome::set("plannerVLM", "plannerVLM"));
}

TEST(ConfigFieldRegistry, ParseBool) {
  for (const auto* text : {"true", "TRUE", "True", "1", "on", "ON", "yes", "YeS"}) {
    EXPECT_EQ(ConfigFieldRegistry::parseBool(text), true) << text;
  }
  for (const auto* text : {"false", "FALSE", "0", "off", "Off", "no", "NO"}) {
    EXPECT_EQ(ConfigFieldRegistry::parseBool(text), false) << text;
  }
  // There is no trimming and no reading as a number, so "01" is not 1. Full-width letters are not
  // folded to their ASCII counterparts either.
  for (const auto* text : {"", " true", "true\n", "t", "y", "01", "enabled", "ｔｒｕｅ", "İ"}) {
    EXPECT_EQ(ConfigFieldRegistry::parseBool(text), std::nullopt) << text;
  }
}

TEST(ConfigFieldRegistry, ParseList) {
  struct Row {
    std::string text;
    std::vector<std::string> items;
  };
  // Duplicates survive here, as "a,A,a" shows; they are removed later, when set() validates the
  // configuration. Trimming covers Unicode spaces too, so the no-break space before c and the
  // ideographic space after it disappear, while the space inside "a b" stays. Only commas separate
  // items, so "one;two" is a single one.
  for (const Row& row : {
           Row{"", {}},
           Row{",", {}},
           Row{"a", {"a"}},
           Row{" a , b ", {"a", "b"}},
           Row{",a,,b,", {"a", "b"}},
           Row{"a,A,a", {"a", "A", "a"}},
           Row{"\ta b\n,\u00a0c\u3000", {"a b", "c"}},
           Row{"one;two", {"one;two"}},
       }) {
    EXPECT_EQ(ConfigFieldRegistry::parseList(row.text), row.items) << '"' << row.text << '"';
  }
}

}  // namespace
}  // namespace orvane
