/*
 * Feeds spoken sentences to the parser and compares the command that comes out, or none. A
 * sentence passes through the prefix, the verb and its fillers, and what remains becomes a search
 * text, a window name, a snap zone or an item number. Matching rests on unicode::folded, which
 * depends on the locale, so the tests pin the locale first; the last test checks that folding by
 * itself.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommandParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

// Folding reads the locale from the environment; pin it so the machine's
// settings never change a result.
class PinnedLocale {
public:
  // LC_ALL and LC_MESSAGES outrank LANG, so all three are saved and unset before LANG is set; one
  // left over from the machine would win over the pinned value.
  explicit PinnedLocale(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      // The value is copied because getenv's pointer may not outlive the changes that follow. An
      // empty optional records that the variable was unset, which is not the same as set to "".
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("LANG", lang, 1);
  }
  // Runs at the end of the scope, also when an ASSERT leaves a test early. The environment is
  // shared by the process, so two of these must be nested or follow each other, never overlap on
  // different threads.
  ~PinnedLocale() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using Action = ScreenInventoryActionKind;

// Gives a failed comparison readable text on both sides, with "none" for a sentence that is no
// command.
std::string describe(const std::optional<VoiceCommand>& command) {
  return command ? command->previewDescription() : "none";
}

TEST(VoiceCommandParser, DefaultVocabulary) {
  PinnedLocale locale("en_US.UTF-8");
  struct Row {
    const char* utterance;
    std::optional<VoiceCommand> expected;
  };
  // In "Command, search windows for the budget report." the prefix and verb go, then the filler
  // "the" and the closing period, which leaves "budget report". "command find the" gives nothing,
  // because only a filler follows the verb. Item numbers come as digits, ordinals or words: "the
  // 12th" is 12 and "twenty one" is 21. "four thousand" stops at 4, while digits too large for a
  // number refuse the whole command. "please command maximize" fails since the prefix must come
  // first.
  const Row rows[] = {
      {"search windows for the budget report", std::nullopt},
      {"Command, search windows for the budget report.", VoiceCommand::searchWindows("budget report")},
      {"command maximize window please", VoiceCommand::maximizeWindow()},
      // The recogniser's writings of a made-up name are no prefix of the
      // defaults (what it made of "Orvane, …" in the command prefix bench).
      {"Or may search for the kitchen lights.", std::nullopt},
      {"Or main, maximize window.", std::nullopt},
      {"command snap to the top left", VoiceCommand::snapWindow(SnapZone::topLeft)},
      {"command snap top", VoiceCommand::snapWindow(SnapZone::topHalf)},
      {"command snap left_half", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"command snap window somewhere", std::nullopt},
      {"command snap to maximize", VoiceCommand::snapWindow(SnapZone::maximize)},
      {"command maximize", VoiceCommand::maximizeWindow()},
      {"command show screen inventory", VoiceCommand::showScreenInventory()},
      {"command click item 3", VoiceCommand::screenInventory({3, Action::click})},
      {"command double click on 4", VoiceCommand::screenInventory({4, Action::doubleClick})},
      {"command open the third", VoiceCommand::screenInventory({3, Action::doubleClick})},
      {"command click on the 12th", VoiceCommand::screenInventory({12, Action::click})},
      {"command go to 5", VoiceCommand::screenInventory({5, Action::move})},
      {"command open safari", std::nullopt},
      {"command show me the logs", VoiceCommand::searchWindows("logs")},
      {"command switch to Safari.", VoiceCommand::raiseWindow("Safari")},
      {"command move front window to left", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"command do open safari and check mail", VoiceCommand::agentRequest("open safari and check mail")},
      {"command computer", std::nullopt},
      {"command find the", std::nullopt},
      {"please command maximize", std::nullopt},
      {"COMMAND ... Maximize", VoiceCommand::maximizeWindow()},
      // The tail keeps the speaker's case, diacritics and inner punctuation, and
      // a closing quote; the opening one goes with the word's punctuation.
      {"command search for \"Crème Brûlée's recipe\"!", VoiceCommand::searchWindows("Crème Brûlée's recipe\"")},
      {"command, snap to the bottom right quarter", VoiceCommand::snapWindow(SnapZone::bottomRight)},
      {"command snap full screen", VoiceCommand::snapWindow(SnapZone::maximize)},
      // The window named after the verb, and how the built-in recogniser
      // writes a spoken layout command (the command prefix bench, live
      // dictation into a terminal).
      {"Command, snap the window to the right half.", VoiceCommand::snapWindow(SnapZone::rightHalf)},
      {"command snap it to the top", VoiceCommand::snapWindow(SnapZone::topHalf)},
      {"command move window to the bottom", VoiceCommand::snapWindow(SnapZone::bottomHalf)},
      {"Command: tap window to left half", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"Command, tap the window to the right half.", VoiceCommand::snapWindow(SnapZone::rightHalf)},
      {"Command, zap the window to the right half", VoiceCommand::snapWindow(SnapZone::rightHalf)},
      {"command snap wind or the left have", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"command snap window to lift half", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"Command, snap wind or left-half.", VoiceCommand::snapWindow(SnapZone::leftHalf)},
      {"command snap to the top-left", VoiceCommand::snapWindow(SnapZone::topLeft)},
      {"command search for the to-do list", VoiceCommand::searchWindows("to-do list")},
      {"tap window to left half", std::nullopt},
      {"command tap the window", std::nullopt},
      {"command maximum window", VoiceCommand::maximizeWindow()},
      {"Command, maximise the window.", VoiceCommand::maximizeWindow()},
      {"command snap to maximise", VoiceCommand::snapWindow(SnapZone::maximize)},
      {"command minimise window", VoiceCommand::minimizeWindow()},
      {"Command: click item four thousand", VoiceCommand::screenInventory({4, Action::click})},
      {"command click item 99999999999", std::nullopt},
      {"command right click item twenty one", VoiceCommand::screenInventory({21, Action::rightClick})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utterance);
    const auto parsed = VoiceCommandParser::parse(row.utterance, VoiceCommandConfiguration::defaultValue());
    // The descriptions come first for a readable message; the values are compared as well, so that
    // two commands with the same description are still told apart.
    EXPECT_EQ(describe(parsed), describe(row.expected));
    EXPECT_EQ(parsed, row.expected);
  }
}

TEST(VoiceCommandParser, ConfigurationSwitches) {
  PinnedLocale locale("en_US.UTF-8");
  VoiceCommandConfiguration optional = VoiceCommandConfiguration::defaultValue();
  optional.requirePrefix = false;
  EXPECT_EQ(VoiceCommandParser::parse("search windows for the budget report", optional),
            VoiceCommand::searchWindows("budget report"));
  // An optional prefix is still removed when spoken; otherwise "command" would stand where the
  // verb is expected.
  EXPECT_EQ(VoiceCommandParser::parse("command search for x", optional), VoiceCommand::searchWindows("x"));

  VoiceCommandConfiguration disabled = VoiceCommandConfiguration::defaultValue();
  disabled.enabled = false;
  EXPECT_EQ(VoiceCommandParser::parse("command maximize", disabled), std::nullopt);

  // The prefix is optional here, so these fail for having no words and not for lacking "command".
  // Punctuation alone counts as blank.
  for (const char* blank : {"", "   ", "\n\t ", "...", "\"()\""}) {
    EXPECT_EQ(VoiceCommandParser::parse(blank, optional), std::nullopt) << blank;
  }

  VoiceCommandConfiguration noFillers = VoiceCommandConfiguration::defaultValue();
  // Without fillers "the" is ordinary text and stays in the search.
  noFillers.leadingFillers.clear();
  EXPECT_EQ(VoiceCommandParser::parse("command search for the logs", noFillers),
            VoiceCommand::searchWindows("the logs"));

  // The configuration is validated first: padded and duplicate entries still match.
  VoiceCommandConfiguration padded = VoiceCommandConfiguration::defaultValue();
  // Both entries clean up to the single prefix "Computer please". It has two words, and the comma
  // and colon in the utterance don't keep them from matching.
  padded.prefixes = {"  Computer please  ", "computer PLEASE"};
  EXPECT_EQ(VoiceCommandParser::parse("computer, please: maximize!", padded), VoiceCommand::maximizeWindow());
}

TEST(VoiceCommandParser, CaseAndDiacriticVariantsMatch) {
  PinnedLocale locale("en_US.UTF-8");
  // Case and accents are folded away before the verb is compared, so "SÉARCH" finds the phrase
  // "search".
  for (const char* phrase : {"Search", "SEARCH", "séarch", "SÉARCH"}) {
    SCOPED_TRACE(phrase);
    EXPECT_EQ(VoiceCommandParser::parse(std::string("command ") + phrase + " mail",
                                        VoiceCommandConfiguration::defaultValue()),
              VoiceCommand::searchWindows("mail"));
  }
}

TEST(UnicodeFolding, FollowsTheEnvironmentLocale) {
  {
    PinnedLocale locale("en_US.UTF-8");
    // Folding removes both the capital and the accents, so this and the plain "ELEMENT" meet in
    // one form.
    EXPECT_EQ(unicode::folded("Élément"), "element");
    EXPECT_EQ(unicode::folded("ELEMENT"), "element");
    EXPECT_EQ(unicode::folded("INFO"), "info");
  }
  {
    // Turkish lower-cases a dotless capital I to a dotless small one.
    PinnedLocale locale("tr_TR.UTF-8");
    EXPECT_EQ(unicode::folded("INFO"), "\u0131nfo");
  }
  {
    // Even the plain C locale folds letters beyond ASCII.
    PinnedLocale locale("C");
    EXPECT_EQ(unicode::folded("Ça"), "ca");
  }
}

}  // namespace
}  // namespace orvane
