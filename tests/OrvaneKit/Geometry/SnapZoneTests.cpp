/*
 * Checks the names, kinds, text parsing and target frames of the snap zones, along with the small
 * types that configure them: zone kinds, side fractions and sets of kinds. Raw names are matched
 * strictly and serve as the JSON form of kinds and fractions, whereas snapZoneFromToken accepts
 * loosely written text. Frame results depend on the display, the window size, the gap and the side
 * fraction, though a given zone may ignore some of these.
 */
#include "OrvaneKit/Geometry/SnapZone.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane {
namespace {

const Rect kDisplay(0, 25, 1440, 875);

TEST(SnapZoneTest, NamesAndKinds) {
  struct Row {
    SnapZone zone;
    std::string_view raw, token, label;
    ZoneKind kind;
  };
  // The rows follow the order of allCases, since the loop below compares them by index. A new zone
  // has to be added here at the same position.
  const std::vector<Row> rows{
      {SnapZone::leftHalf, "leftHalf", "left_half", "left half", ZoneKind::halves},
      {SnapZone::rightHalf, "rightHalf", "right_half", "right half", ZoneKind::halves},
      {SnapZone::topHalf, "topHalf", "top_half", "top half", ZoneKind::halves},
      {SnapZone::bottomHalf, "bottomHalf", "bottom_half", "bottom half", ZoneKind::halves},
      {SnapZone::topLeft, "topLeft", "top_left", "top-left quarter", ZoneKind::quarters},
      {SnapZone::topRight, "topRight", "top_right", "top-right quarter", ZoneKind::quarters},
      {SnapZone::bottomLeft, "bottomLeft", "bottom_left", "bottom-left quarter", ZoneKind::quarters},
      {SnapZone::bottomRight, "bottomRight", "bottom_right", "bottom-right quarter", ZoneKind::quarters},
      {SnapZone::maximize, "maximize", "maximize", "maximize", ZoneKind::maximize},
      {SnapZone::center, "center", "center", "center", ZoneKind::center},
  };
  auto all = allCases<SnapZone>();
  // Stops on a different length, because the loop indexes both lists with the same counter.
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(all[i], row.zone);
    EXPECT_EQ(toString(row.zone), row.raw);
    EXPECT_EQ(token(row.zone), row.token);
    EXPECT_EQ(previewLabel(row.zone), row.label);
    EXPECT_EQ(kind(row.zone), row.kind);
    EXPECT_EQ(fromString<SnapZone>(row.raw), row.zone);
  }
  EXPECT_EQ(fromString<SnapZone>("lefthalf"), std::nullopt);
  // The token form is valid for snapZoneFromToken, but not here: fromString accepts the raw name
  // only.
  EXPECT_EQ(fromString<SnapZone>("left_half"), std::nullopt);
}

TEST(SnapZoneTest, KindsListTheirZones) {
  auto kinds = allCases<ZoneKind>();
  ASSERT_EQ(kinds.size(), 4u);
  // Every zone belongs to exactly the kind that lists it, in allCases order.
  std::vector<SnapZone> listed;
  for (ZoneKind k : kinds) {
    for (SnapZone z : zones(k)) {
      EXPECT_EQ(kind(z), k);
      listed.push_back(z);
    }
  }
  auto all = allCases<SnapZone>();
  // Comparing whole lists catches a zone that no kind lists, one that is listed twice and one out
  // of order.
  EXPECT_EQ(listed, std::vector<SnapZone>(all.begin(), all.end()));
}

TEST(SnapZoneTest, LenientTokenParsing) {
  struct Row {
    std::string text;
    std::optional<SnapZone> zone;
  };
  // Outer whitespace and letter case do not matter, and a single space, hyphen or underscore may
  // separate the words or be left out. Two blanks inside the text are too many. A bare side means
  // its half, and a few words such as "full" or "fill" mean maximize, but the spellings "centre"
  // and "maximise" are not accepted.
  const std::vector<Row> rows{
      {"  Bottom-Right \n", SnapZone::bottomRight},
      {"Left Half", SnapZone::leftHalf},
      {"left_half", SnapZone::leftHalf},
      {"LEFTHALF", SnapZone::leftHalf},
      {"topLeft", SnapZone::topLeft},
      {"top-left", SnapZone::topLeft},
      {"fullscreen", SnapZone::maximize},
      {"Full", SnapZone::maximize},
      {"max", SnapZone::maximize},
      {"fill", SnapZone::maximize},
      {"maximize", SnapZone::maximize},
      {"center", SnapZone::center},
      {"left", SnapZone::leftHalf},
      {"RIGHT", SnapZone::rightHalf},
      {"top", SnapZone::topHalf},
      {"bottom", SnapZone::bottomHalf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"centre", std::nullopt},
      {"middle", std::nullopt},
      {"left  half", std::nullopt},
      {"maximise", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(snapZoneFromToken(row.text), row.zone) << '"' << row.text << '"';
}

TEST(SnapZoneTest, FramesOnADisplay) {
  struct Row {
    SnapZone zone;
    Size window;
    double gap;
    SideFraction fraction;
    Rect expected;
  };
  // Only the center zone uses the window size. It puts this window at x = (1440 - 800) / 2 = 320
  // and y = 25 + (875 - 600) / 2 = 162.5.
  const Size w{800, 600};
  // A centred window larger than the display is cut down to it. The fraction sets the depth from
  // the zone's own side: a right third is 1440 / 3 = 480 wide and starts at 960. A gap of 10
  // insets the display on all sides first, leaving 1420 to split into 710 and 710, so the two
  // halves meet at x = 720 with no gap between them. A negative gap counts as 0.
  const std::vector<Row> rows{
      {SnapZone::leftHalf, w, 0, SideFraction::half, {0, 25, 720, 875}},
      {SnapZone::rightHalf, w, 0, SideFraction::half, {720, 25, 720, 875}},
      {SnapZone::topHalf, w, 0, SideFraction::half, {0, 25, 1440, 437.5}},
      {SnapZone::bottomHalf, w, 0, SideFraction::half, {0, 462.5, 1440, 437.5}},
      {SnapZone::topLeft, w, 0, SideFraction::half, {0, 25, 720, 437.5}},
      {SnapZone::topRight, w, 0, SideFraction::half, {720, 25, 720, 437.5}},
      {SnapZone::bottomLeft, w, 0, SideFraction::half, {0, 462.5, 720, 437.5}},
      {SnapZone::bottomRight, w, 0, SideFraction::half, {720, 462.5, 720, 437.5}},
      {SnapZone::maximize, w, 0, SideFraction::half, kDisplay},
      {SnapZone::center, w, 0, SideFraction::half, {320, 162.5, 800, 600}},
      {SnapZone::center, {2000, 1000}, 0, SideFraction::half, kDisplay},
      {SnapZone::rightHalf, w, 0, SideFraction::third, {960, 25, 480, 875}},
      {SnapZone::leftHalf, w, 0, SideFraction::quarter, {0, 25, 360, 875}},
      {SnapZone::bottomHalf, w, 0, SideFraction::quarter, {0, 681.25, 1440, 218.75}},
      // Quarters ignore the side fraction.
      {SnapZone::topLeft, w, 0, SideFraction::third, {0, 25, 720, 437.5}},
      {SnapZone::leftHalf, w, 10, SideFraction::half, {10, 35, 710, 855}},
      {SnapZone::rightHalf, w, 10, SideFraction::half, {720, 35, 710, 855}},
      {SnapZone::maximize, w, -10, SideFraction::half, kDisplay},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(frame(row.zone, kDisplay, row.window, row.gap, row.fraction), row.expected)
        << toString(row.zone) << " gap " << row.gap;
  }
}

TEST(SnapZoneTest, GapNeverSqueezesBelowTwoPoints) {
  Rect thin(0, 0, 500, 30);
  // A gap of 200 would use up the height of 30, so it is cut to (30 - 2) / 2 = 14. The same
  // reduced gap applies to the width: 500 - 28 = 472.
  EXPECT_EQ(frame(SnapZone::maximize, thin, {}, 200, SideFraction::half), Rect(14, 14, 472, 2));
  // A display of less than 2 points keeps its size.
  Rect tiny(5, 5, 1, 100);
  // The narrow side decides for both: with a width of 1 no gap is left, so the height of 100 is
  // not inset either.
  EXPECT_EQ(frame(SnapZone::maximize, tiny, {}, 50, SideFraction::half), tiny);
}

TEST(ZoneKindAndSideFractionTest, RawNamesAndJSON) {
  const std::vector<std::pair<ZoneKind, std::string_view>> kinds{{ZoneKind::halves, "halves"},
                                                                 {ZoneKind::quarters, "quarters"},
                                                                 {ZoneKind::maximize, "maximize"},
                                                                 {ZoneKind::center, "center"}};
  for (auto [k, name] : kinds) {
    EXPECT_EQ(toString(k), name);
    EXPECT_EQ(zoneKindFromJSON(toJSON(k)), k);
  }
  // JSON names are case-sensitive, just like the raw names.
  EXPECT_FALSE(zoneKindFromJSON(nlohmann::json("Halves")).has_value());
  // A value that is not a string is a type mismatch. A string that names no case is reported as
  // corrupted data instead, as the check for "fifth" below shows.
  EXPECT_EQ(zoneKindFromJSON(nlohmann::json(1)).error().code, DecodeError::Code::typeMismatch);

  const std::vector<std::tuple<SideFraction, std::string_view, double>> fractions{
      {SideFraction::half, "half", 0.5},
      {SideFraction::third, "third", 1.0 / 3.0},
      {SideFraction::quarter, "quarter", 0.25}};
  auto all = allCases<SideFraction>();
  // Guards the indexing below, which also fixes the declaration order of the fractions.
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    auto [f, name, v] = fractions[i];
    EXPECT_EQ(all[i], f);
    EXPECT_EQ(toString(f), name);
    // Compares with a small tolerance, since one third has no exact binary form.
    EXPECT_DOUBLE_EQ(value(f), v);
    EXPECT_EQ(sideFractionFromJSON(toJSON(f)), f);
  }
  EXPECT_EQ(sideFractionFromJSON(nlohmann::json("fifth")).error().code, DecodeError::Code::dataCorrupted);
}

TEST(ZoneKindSetTest, MembersInDeclarationOrder) {
  // Filled with center first on purpose: members() must list halves first, by declaration and not
  // by insertion.
  ZoneKindSet set{ZoneKind::center, ZoneKind::halves};
  auto members = set.members();
  EXPECT_EQ(std::vector<ZoneKind>(members.begin(), members.end()),
            (std::vector<ZoneKind>{ZoneKind::halves, ZoneKind::center}));
  EXPECT_EQ(set.size(), 2u);
  // Removes one kind in place; the other one must remain.
  set.remove(ZoneKind::halves);
  EXPECT_FALSE(set.contains(ZoneKind::halves));
  EXPECT_TRUE(set.contains(ZoneKind::center));
  EXPECT_TRUE(ZoneKindSet().members().empty());
  EXPECT_EQ(ZoneKindSet::all().members().size(), 4u);
}

}  // namespace
}  // namespace orvane
