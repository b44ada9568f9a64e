/*
 * Checks the Configuration that gathers all settings: decoding with a list of fallbacks, encoding,
 * bringing values into range, and adapting a chord to the keymap. Decoding and range checks are
 * separate steps: fromJSON keeps a number that is out of range, isValid() reports it, and
 * validated() returns a corrected copy. A value that cannot be used takes its default, and its
 * path is added to the list if the caller passed one. The section types are tested here only
 * through the whole.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"
#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

using json = nlohmann::json;

const std::string kFixture = std::string(ORVANE_CONFIG_FIXTURES) + "/configuration.json";

// Reduces fallbacks to their paths, so the fixture need not repeat the wording of the reasons.
// Order is kept and therefore part of the comparison.
std::vector<std::string> paths(const std::vector<ConfigurationFallback>& fallbacks) {
  std::vector<std::string> out;
  for (const auto& f : fallbacks) out.push_back(f.path);
  return out;
}

TEST(Configuration, DecodingCases) {
  const auto fixture = test::loadJSONFixture(kFixture);
  // The defaults come from the code, so each fixture case lists only what differs from them.
  const json defaults = Configuration::defaultValue().toJSON();
  for (const auto& c : fixture.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::vector<ConfigurationFallback> fallbacks;
    auto decoded = Configuration::fromJSON(c.at("input"), &fallbacks);
    if (c.value("fails", false)) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    const json expectedDecoded = test::patched(defaults, c.at("decoded"));
    test::expectSameKeys(decoded->toJSON(), expectedDecoded);
    // These two must be true after decoding, whatever the case's input held for them.
    EXPECT_TRUE(decoded->userWantsEnabled && decoded->aiEnabled);
    EXPECT_EQ(paths(fallbacks), c.at("fallbacks").get<std::vector<std::string>>());
    // Decoding alone must report nothing, and must give the same value.
    auto quiet = Configuration::fromJSON(c.at("input"));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(*quiet, *decoded);
    if (c.contains("validated")) {
      // Patches are stacked: the defaults, then "decoded", then "validated", which lists only what
      // validated() changes.
      test::expectSameKeys(decoded->validated().toJSON(), test::patched(expectedDecoded, c.at("validated")));
      // If validated() has something to change, isValid() must be false. An empty patch leaves
      // isValid() unchecked here.
      EXPECT_FALSE(decoded->isValid() && c.at("validated") != json::object());
    }
  }
}

TEST(Configuration, DefaultMatchesTheDocumentedValues) {
  const Configuration& d = Configuration::defaultValue();
  EXPECT_TRUE(d.userWantsEnabled && d.aiEnabled && d.moveEnabled && d.resizeEnabled);
  EXPECT_EQ(d.moveChord, Chord(Modifier::fn | Modifier::option));
  EXPECT_EQ(d.resizeChord, Chord(Modifier::fn | Modifier::command));
  EXPECT_EQ(d.resizeAnchor, Anchor::bottomRight);
  EXPECT_EQ(d.snap, SnapConfiguration::defaultValue());
  EXPECT_EQ(d.speechToText, SpeechToTextConfiguration::defaultValue());
  EXPECT_EQ(d.windowSearch, WindowSearchConfiguration::defaultValue());
  EXPECT_EQ(d.agent, AgentConfiguration::defaultValue());
  EXPECT_EQ(d.minimumWindowSize, (Size{120, 80}));
  EXPECT_TRUE(d.isValid());
}

TEST(Configuration, EncodingWritesAllTwelveKeysInSortedOrder) {
  Configuration c;
  c.userWantsEnabled = false;  // never reaches the file as false
  const json encoded = c.toJSON();
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys in a sorted map, so this list comes out in order whatever
  // order toJSON() used.
  for (const auto& [key, value] : encoded.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent", "aiEnabled", "minimumWindowSize", "moveChord", "moveEnabled",
                                            "resizeAnchor", "resizeChord", "resizeEnabled", "snap", "speechToText",
                                            "userWantsEnabled", "windowSearch"}));
  EXPECT_EQ(encoded.at("userWantsEnabled"), true);
  // The size is written as a width and height pair, not as an object with named members.
  EXPECT_EQ(encoded.at("minimumWindowSize"), json::array({120.0, 80.0}));
}

// A value changed in every section must survive the round trip, and reading it
// back must not claim that anything fell back.
TEST(Configuration, CustomValuesRoundTripWithoutFallbacks) {
  Configuration c;
  c.moveEnabled = false;
  c.resizeChord = Chord(Modifier::control | Modifier::shift);
  c.resizeAnchor = Anchor::nearestCorner;
  c.snap.zones = {ZoneKind::halves, ZoneKind::center};
  c.snap.gap = 12;
  c.snap.sideFraction = SideFraction::third;
  c.speechToText.enabled = true;
  c.speechToText.language = "nb-NO";
  c.speechToText.api = {"https://stt.example.com/v1", "sk-live", "whisper-1"};
  c.windowSearch.enabled = true;
  c.windowSearch.maxResults = 20;
  c.windowSearch.api = {"http://localhost:1234/v1", "", "vlm"};
  c.agent.enabled = true;
  c.agent.vlmPlanner.maxTokens = 300;
  c.minimumWindowSize = {200.5, 90};
  // Validated first, so the comparison below uses a value that is already in range.
  c = c.validated();

  std::vector<ConfigurationFallback> fallbacks;
  // Going through text instead of passing the json value on also tests how numbers such as 200.5
  // are written and read.
  auto decoded = Configuration::fromJSON(json::parse(c.toJSON().dump()), &fallbacks);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, c);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(fallbacks.empty()) << fallbacks.front().path << ": " << fallbacks.front().reason;
}

TEST(Configuration, ValidatedClampsAndIsIdempotent) {
  Configuration c;
  c.userWantsEnabled = false;
  c.aiEnabled = false;
  c.moveEnabled = false;
  c.moveChord = Chord(Modifier::leftShift);  // a side bit alone holds no kind
  c.resizeChord = Chord();
  c.snap.gap = 900;
  c.windowSearch.maxResults = 0;
  // NaN compares false with every bound, so simple comparisons would let it pass. It has to become
  // the lower bound, 40, while 1e9 comes down to 4000.
  c.minimumWindowSize = {std::numeric_limits<double>::quiet_NaN(), 1e9};

  Configuration v = c.validated();
  // Two switches are forced back on, but moveEnabled is a real choice and stays off.
  EXPECT_TRUE(v.userWantsEnabled && v.aiEnabled);
  EXPECT_FALSE(v.moveEnabled);
  // A chord without any kind can never match, so each one is replaced by its own default and not
  // by a shared one.
  EXPECT_EQ(v.moveChord, Chord(Modifier::fn | Modifier::option));
  EXPECT_EQ(v.resizeChord, Chord(Modifier::fn | Modifier::command));
  EXPECT_EQ(v.snap, c.snap.validated());
  EXPECT_EQ(v.windowSearch, c.windowSearch.validated());
  EXPECT_EQ(v.minimumWindowSize, (Size{40, 4000}));
  EXPECT_FALSE(c.isValid());
  EXPECT_TRUE(v.isValid());
  EXPECT_EQ(v.validated(), v);
}

TEST(Configuration, AKeymapWithoutHyperTakesSuperCtrlForTheDefaultResizeChordOnly) {
  // The PC keymap lacks only the command bit, which is the one the default resize chord needs.
  const Modifier pc = Modifier::fn | Modifier::option | Modifier::control | Modifier::shift;
  const Modifier withHyper = pc | Modifier::command;
  struct Case {
    const char* name;
    Modifier resize;
    Modifier available;
    Modifier expected;
  };
  // Only the exact default is replaced, and only when a key is missing: fn+command becomes
  // fn+control without command and stays as it is with it. Adding leftCommand already makes it a
  // user's chord, which is left alone.
  const Case cases[] = {
      {"default chord, PC keymap", Modifier::fn | Modifier::command, pc, Modifier::fn | Modifier::control},
      {"default chord, keymap with Hyper", Modifier::fn | Modifier::command, withHyper, Modifier::fn | Modifier::command},
      // The user's own chords stay, even one that needs the missing key.
      {"user chord without Hyper", Modifier::fn | Modifier::shift, pc, Modifier::fn | Modifier::shift},
      {"user chord with Hyper", Modifier::command | Modifier::shift, pc, Modifier::command | Modifier::shift},
      {"default chord with a side", Modifier::fn | Modifier::command | Modifier::leftCommand, pc,
       Modifier::fn | Modifier::command | Modifier::leftCommand},
  };
  for (const Case& c : cases) {
    Configuration configuration;
    configuration.resizeChord = Chord(c.resize);
    const Configuration adapted = configuration.adaptedToKeymap(c.available);
    EXPECT_EQ(adapted.resizeChord, Chord(c.expected)) << c.name;
    // Nothing else changes, and the new chord is one the keymap has.
    Configuration rest = adapted;
    // With the old chord put back, one comparison of the whole value shows that no other field was
    // touched.
    rest.resizeChord = configuration.resizeChord;
    EXPECT_EQ(rest, configuration) << c.name;
  }
  // The replacement must be reachable on the keymap it is meant for. It must also differ from the
  // move chord and the speech hotkey, since equal chords would match the same held keys.
  EXPECT_TRUE(pc.contains(Configuration::pcResizeChord.modifiers));
  EXPECT_NE(Configuration::pcResizeChord, Configuration::defaultValue().moveChord);
  EXPECT_NE(Configuration::pcResizeChord.modifiers, Configuration::defaultValue().speechToText.hotkey.modifiers);
}

TEST(Configuration, IsValidFollowsTheMinimumSize) {
  auto decoded = Configuration::fromJSON(json::parse(R"({"minimumWindowSize": [10, 80]})"));
  ASSERT_TRUE(decoded.has_value());
  // Decoding accepted the width of 10 as written, and only validated() corrects it.
  EXPECT_FALSE(decoded->isValid());
  EXPECT_TRUE(decoded->validated().isValid());
}

TEST(Configuration, EqualityAndHashCoverEverySection) {
  Configuration a, b;
  EXPECT_EQ(std::hash<Configuration>{}(a), std::hash<Configuration>{}(b));
  // A change three levels down must still reach the comparison of the whole.
  b.agent.vlmPlanner.api.apiKey = "k";
  EXPECT_NE(a, b);
  // Starting again from a leaves one difference at a time, so each check depends on a single
  // field.
  b = a;
  b.snap.zones.remove(ZoneKind::center);
  EXPECT_NE(a, b);
  // Unequal values may share a hash in general. For this pair they must not, which shows that the
  // snap zones feed the hash.
  EXPECT_NE(std::hash<Configuration>{}(a), std::hash<Configuration>{}(b));
  b = a;
  b.minimumWindowSize.height = 81;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
