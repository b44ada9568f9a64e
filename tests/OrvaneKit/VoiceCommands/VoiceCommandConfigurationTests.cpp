/*
 * Checks how phrase lists are cleaned, both when decoded from JSON and when validated() is called
 * directly. Cleaning trims each phrase, drops empty ones and keeps the first of those that differ
 * only in case; isValid() tells whether a value needs any of this.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommandConfiguration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

const std::string kFixture = std::string(ORVANE_VOICECOMMANDS_FIXTURES) + "/voice-commands.json";

TEST(VoiceCommandConfiguration, FixtureCases) {
  test::runDecodingFixture<VoiceCommandConfiguration>(kFixture);
  EXPECT_EQ(VoiceCommandConfiguration{}, VoiceCommandConfiguration::defaultValue());
  EXPECT_TRUE(VoiceCommandConfiguration::defaultValue().isValid());
}

TEST(VoiceCommandConfiguration, DecodingValidates) {
  auto decoded =
      VoiceCommandConfiguration::fromJSON(nlohmann::json{{"agentPhrases", {" Agent", "agent", "do "}}});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->agentPhrases, (VoiceCommandConfiguration::Phrases{"Agent", "do"}));
}

TEST(VoiceCommandConfiguration, ValidationCleansEveryListAndKeepsTheFlags) {
  VoiceCommandConfiguration c;
  c.enabled = false;
  c.requirePrefix = false;
  c.prefixes = {" Command", "command ", "Orvane"};
  c.leadingFillers = {"", " \n "};
  c.inventoryRightClickPhrases = {"right click", "Right Click", "right  click"};
  EXPECT_FALSE(c.isValid());

  const VoiceCommandConfiguration v = c.validated();
  EXPECT_FALSE(v.enabled);
  EXPECT_FALSE(v.requirePrefix);
  EXPECT_EQ(v.prefixes, (VoiceCommandConfiguration::Phrases{"Command", "Orvane"}));
  EXPECT_TRUE(v.leadingFillers.empty());
  // Only letter case is folded: a doubled blank is another phrase.
  EXPECT_EQ(v.inventoryRightClickPhrases,
            (VoiceCommandConfiguration::Phrases{"right click", "right  click"}));
  // A list nobody touched keeps its defaults.
  EXPECT_EQ(v.searchPhrases, VoiceCommandConfiguration::defaultSearchPhrases());
  // Cleaning a clean value changes nothing, so it may be validated again at any point.
  EXPECT_EQ(v.validated(), v);
  EXPECT_TRUE(v.isValid());
}

TEST(VoiceCommandConfiguration, IsValidFlagsLeadingBlanksAndCaseTwins) {
  VoiceCommandConfiguration leading;
  leading.agentPhrases = {" agent"};
  EXPECT_FALSE(leading.isValid());

  VoiceCommandConfiguration twins;
  twins.searchPhrases = {"find", "Find"};
  EXPECT_FALSE(twins.isValid());
}

// Equal values must share a hash. Once b differs only inequality is checked, since unequal values
// may still collide.
TEST(VoiceCommandConfiguration, EqualValuesHashAlike) {
  VoiceCommandConfiguration a, b;
  EXPECT_EQ(std::hash<VoiceCommandConfiguration>{}(a), std::hash<VoiceCommandConfiguration>{}(b));
  b.prefixes.push_back("computer");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
