/*
 * Pins down how SnapConfiguration moves between JSON, memory and its valid range. fromJSON takes
 * parsed JSON and gives either a configuration, with defaults filling the gaps, or a DecodeError.
 * Decoding does not apply ranges; validated() is a separate step that clamps the distances, and
 * toJSON writes the value back. Most checks compare whole configurations, so a field changed by
 * accident fails a row that is about another field.
 */
#include "OrvaneKit/Geometry/SnapConfiguration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane {
namespace {

// The failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. On a failed decode value_or supplies the defaults, so the calling test can go on. The
// text must be well-formed JSON, since parse throws otherwise.
SnapConfiguration decodeOrFail(const char* text) {
  auto decoded = SnapConfiguration::fromJSON(nlohmann::json::parse(text));
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(SnapConfiguration::defaultValue());
}

TEST(SnapConfigurationTest, Defaults) {
  SnapConfiguration d = SnapConfiguration::defaultValue();
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.zones,
            (ZoneKindSet{ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize, ZoneKind::center}));
  EXPECT_EQ(d.triggerThickness, 60);
  EXPECT_EQ(d.gap, 0);
  EXPECT_EQ(d.sideFraction, SideFraction::half);
  EXPECT_TRUE(d.isValid());
}

TEST(SnapConfigurationTest, DecodesLenientlyKeyByKey) {
  struct Row {
    const char* text;
    SnapConfiguration expected;
  };
  SnapConfiguration d = SnapConfiguration::defaultValue();
  // Each expected value is the defaults plus the named change, so every row also checks that the
  // other keys kept their defaults.
  auto with = [&](auto change) {
    SnapConfiguration c = d;
    change(c);
    return c;
  };
  // An unknown or repeated zone name is dropped and "Halves" is taken despite its capital. An
  // array of unknown names only gives an empty set, but one non-string element, or no array at
  // all, brings back the default set. A sideFraction must match exactly or it falls back too.
  const std::vector<Row> rows{
      {R"({})", d},
      {R"({"unknown": 1, "enabled": null, "gap": null, "triggerThickness": null})", d},
      {R"({"enabled": false})", with([](auto& c) { c.enabled = false; })},
      {R"({"zones": ["Halves", "bogus", "center", "center"]})", with([](auto& c) {
         c.zones = {ZoneKind::halves, ZoneKind::center};
       })},
      {R"({"zones": []})", with([](auto& c) { c.zones = {}; })},
      {R"({"zones": ["nothing", "known"]})", with([](auto& c) { c.zones = {}; })},
      {R"({"zones": "halves"})", d},
      {R"({"zones": ["halves", 1]})", d},
      {R"({"zones": null})", d},
      {R"({"triggerThickness": 12, "gap": 7.5})", with([](auto& c) {
         c.triggerThickness = 12;
         c.gap = 7.5;
       })},
      // Decoding keeps out-of-range values; validation clamps them.
      {R"({"gap": -5, "triggerThickness": 9000})", with([](auto& c) {
         c.gap = -5;
         c.triggerThickness = 9000;
       })},
      {R"({"sideFraction": "third"})", with([](auto& c) { c.sideFraction = SideFraction::third; })},
      {R"({"sideFraction": "quarter"})", with([](auto& c) { c.sideFraction = SideFraction::quarter; })},
      {R"({"sideFraction": "Third"})", d},
      {R"({"sideFraction": "fifth"})", d},
      {R"({"sideFraction": 3})", d},
  };
  for (const Row& row : rows) EXPECT_EQ(decodeOrFail(row.text), row.expected) << row.text;
}

TEST(SnapConfigurationTest, WrongTypedPlainKeysFailTheSection) {
  // Plain keys do not fall back as zones and sideFraction do. One wrong type fails the whole
  // decode, even beside good keys as in the first row, and the number 1 is not taken as a boolean.
  const std::vector<const char*> rows{
      R"({"triggerThickness": "60", "zones": ["halves"], "gap": 4})",
      R"({"gap": "4"})",
      R"({"gap": [4]})",
      R"({"enabled": "yes"})",
      R"({"enabled": 1})",
      R"([])",
      R"("snap")",
  };
  for (const char* text : rows) {
    auto decoded = SnapConfiguration::fromJSON(nlohmann::json::parse(text));
    // This has to be fatal, because error() may only be read when there is no value.
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error().code, DecodeError::Code::typeMismatch) << text;
  }
}

TEST(SnapConfigurationTest, ValidatedClampsDistances) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double thickness, gap;
    double expectedThickness, expectedGap;
  };
  // Thickness is held to 0…400 and gap to 0…200, ends included: 400.5 becomes 400 while 199.5
  // stays. NaN has to become 0, as a NaN left in place would also defeat the idempotence check
  // below, being unequal to itself.
  const std::vector<Row> rows{
      {60, -5, 60, 0},       {60, 500, 60, 200}, {400, 200, 400, 200}, {400.5, 0, 400, 0},
      {-1, 199.5, 0, 199.5}, {nan, nan, 0, 0},   {inf, -inf, 400, 0},  {0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SnapConfiguration c;
    c.triggerThickness = row.thickness;
    c.gap = row.gap;
    // The other three fields get non-default values to show that clamping passes them through.
    c.zones = {ZoneKind::quarters};
    c.enabled = false;
    c.sideFraction = SideFraction::quarter;
    SnapConfiguration v = c.validated();
    EXPECT_EQ(v.triggerThickness, row.expectedThickness) << row.thickness;
    EXPECT_EQ(v.gap, row.expectedGap) << row.gap;
    EXPECT_EQ(v.zones, c.zones);
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.sideFraction, SideFraction::quarter);
    EXPECT_EQ(v.validated(), v) << "validated() must be idempotent";
  }
}

TEST(SnapConfigurationTest, EqualValuesHashAlike) {
  SnapConfiguration a;
  // The two sets are filled in opposite order, which must affect neither equality nor the hash.
  // After the gap changes only inequality is checked, since different values may still share a
  // hash.
  a.zones = {ZoneKind::center, ZoneKind::halves};
  SnapConfiguration b;
  b.zones = {ZoneKind::halves, ZoneKind::center};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SnapConfiguration>{}(a), std::hash<SnapConfiguration>{}(b));
  b.gap = 1;
  EXPECT_NE(a, b);
}

TEST(SnapConfigurationTest, IsValidFollowsValidated) {
  SnapConfiguration c;
  c.gap = 250;
  EXPECT_FALSE(c.isValid());
  EXPECT_TRUE(c.validated().isValid());
}

TEST(SnapConfigurationTest, EncodesAllKeysWithStableZoneOrder) {
  SnapConfiguration c;
  c.zones = {ZoneKind::center, ZoneKind::halves};
  c.gap = 4;
  c.sideFraction = SideFraction::third;
  nlohmann::json json = c.toJSON();
  // Comparing exact text works because the JSON library sorts object keys by default. The zones
  // need an order of their own: center was given first, yet halves is written first.
  EXPECT_EQ(
      json.dump(),
      R"({"enabled":true,"gap":4.0,"sideFraction":"third","triggerThickness":60.0,"zones":["halves","center"]})");

  // An empty set must be written as [] and not left out, since a missing or null key decodes to
  // the default zones and would switch them back on.
  c.zones = {};
  EXPECT_EQ(c.toJSON()["zones"], nlohmann::json::array());
  EXPECT_EQ(SnapConfiguration::fromJSON(c.toJSON()), c);
}

TEST(SnapConfigurationTest, RoundTripsThroughText) {
  SnapConfiguration c;
  // All five fields differ from their defaults, so a key lost on the way cannot be hidden by the
  // default that would replace it.
  c.enabled = false;
  c.zones = {ZoneKind::maximize, ZoneKind::quarters};
  c.triggerThickness = 33.25;
  c.gap = 12;
  c.sideFraction = SideFraction::quarter;
  EXPECT_EQ(decodeOrFail(c.toJSON().dump().c_str()), c);
}

}  // namespace
}  // namespace orvane
