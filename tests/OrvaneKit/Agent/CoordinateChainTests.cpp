/*
 * Checks the arithmetic that takes a point from a model's answer back to the desktop, and the
 * other way. A CoordinateChain holds PixelTransform steps in the direction desktop to model;
 * toModel applies them in order, and resolveToDesktop undoes them. CoordinateMapping pairs an
 * observation with a model space, resolves through the chain and yields nothing for a point
 * outside the display. The retina display, with its offset origin and scale 2, serves many of the
 * cases, since a skipped step there gives a visibly wrong number.
 */
#include "OrvaneKit/Actions/CoordinateChain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

// The laptop display of the worked example: 1512 × 982 points at (1440, 0),
// captured at 3024 × 1964 pixels.
AgentObservation retina() { return {std::nullopt, {3024, 1964}, {{1440, 0}, {1512, 982}}, 2, std::nullopt}; }

// The model sees a 1000 × 1000 grid whatever the capture's size, so x and y have different
// factors: 3024 / 1000 and 1964 / 1000 on the retina display.
const ModelCoordinateSpace kGrid1000 = ModelCoordinateSpace::downsampledPixels({1000, 1000});

// Scaling there and back leaves rounding errors, so points are compared within 1e-9 except where
// an exact result is the thing being tested.
void expectNear(Point actual, Point expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(CoordinateMapping, WorkedExample) {
  const CoordinateMapping mapping{kGrid1000, retina()};
  // 500 on the grid is pixel 500 × 3.024 = 1512, then 1512 / 2 = 756 points, then 1440 + 756 =
  // 2196. For y: 982 pixels, 491 points, origin 0.
  expectNear(*mapping.toGlobalPoint({500, 500}), {2196, 491});
  ASSERT_TRUE(mapping.toGlobalPoint({1000, 1000}));
  expectNear(*mapping.toGlobalPoint({1000, 1000}), {2952, 982});
  // The far edge itself is accepted, but 0.0001 of a grid unit beyond it, about 0.00015 points, is
  // already outside.
  EXPECT_EQ(mapping.toGlobalPoint({1000.0001, 1000}), std::nullopt);
  EXPECT_EQ(mapping.toGlobalPoint({-0.0001, 0}), std::nullopt);
  expectNear(*mapping.toGlobalPoint({0, 0}), {1440, 0});
  const CoordinateChain chain = CoordinateChain::forObservation(retina(), kGrid1000);
  expectNear(chain.toModel({2196, 491}), {500, 500});
  // Provenance lists the steps from desktop to model; the composed label also begins with the
  // identity that the steps are folded onto.
  EXPECT_EQ(chain.provenance(), "display → backingScale → downsample");
  EXPECT_EQ(chain.composed().label, "identity→display→backingScale→downsample");
  expectNear(chain.composed().apply({2196, 491}), {500, 500});
}

TEST(CoordinateMapping, EdgesSurviveRoundingOnTheWayBack) {
  // 1 ÷ (1 ÷ 1964) is a hair above 1964: the bottom edge still counts.
  const CoordinateMapping unit{ModelCoordinateSpace::normalizedUnit(), retina()};
  // Compared exactly: the tiny excess must not show in the result either. The two checks below
  // bound the tolerance, since 0.0000001 of the height is about 0.0001 points and is refused.
  EXPECT_EQ(unit.toGlobalPoint({1, 1}), (Point{2952, 982}));
  EXPECT_EQ(unit.toGlobalPoint({1.0000001, 1}), std::nullopt);
  EXPECT_EQ(unit.toGlobalPoint({0, 1.0000001}), std::nullopt);
}

TEST(CoordinateMapping, SpacesAndImagePixels) {
  expectNear(*CoordinateMapping{ModelCoordinateSpace::imagePixels(), retina()}.toGlobalPoint({1512, 982}), {2196, 491});
  expectNear(*CoordinateMapping{ModelCoordinateSpace::normalizedUnit(), retina()}.toGlobalPoint({0.5, 0.5}),
             {2196, 491});
  // Image pixels stop before the backing scale and the display origin, so grid 500 gives 1512 and
  // not 2196.
  expectNear(CoordinateMapping{kGrid1000, retina()}.toImagePixels({500, 500}), {1512, 982});
  expectNear(CoordinateMapping{ModelCoordinateSpace::normalizedUnit(), retina()}.toImagePixels({0.5, 0.5}),
             {1512, 982});
  expectNear(CoordinateMapping{ModelCoordinateSpace::imagePixels(), retina()}.toImagePixels({7, 8}), {7, 8});
}

TEST(CoordinateMapping, NegativeOriginDisplay) {
  const AgentObservation left{std::nullopt, {1920, 1080}, {{-1920, -200}, {1920, 1080}}, 1, std::nullopt};
  const CoordinateMapping mapping{ModelCoordinateSpace::imagePixels(), left};
  // -1920 + 100 = -1820 and -200 + 50 = -150; negative desktop coordinates are ordinary results,
  // not a sign of a miss.
  expectNear(*mapping.toGlobalPoint({100, 50}), {-1820, -150});
  expectNear(*mapping.toGlobalPoint({1920, 1080}), {0, 880});
  EXPECT_EQ(mapping.toGlobalPoint({1921, 0}), std::nullopt);
  // A mirrored rectangle covers the same area.
  const AgentObservation mirrored{std::nullopt, {100, 100}, {{100, 100}, {-100, -100}}, 1, std::nullopt};
  // With an identity chain the model point is the desktop point, so what remains under test is the
  // bounds check: origin 100 with size -100 spans 0 to 100.
  const CoordinateChain chain{{PixelTransform::identity()}};
  AgentObservation withChain = mirrored;
  withChain.chain = chain;
  expectNear(*CoordinateMapping{ModelCoordinateSpace::imagePixels(), withChain}.toGlobalPoint({0, 100}), {0, 100});
  EXPECT_EQ((CoordinateMapping{ModelCoordinateSpace::imagePixels(), withChain}.toGlobalPoint({101, 50})), std::nullopt);
}

TEST(CoordinateMapping, ChainOnTheObservationWinsOverEverySpace) {
  AgentObservation o = retina();
  // Undone in reverse: 400 / 4 = 100, then 100 + 1440 = 1540; 40 / 4 = 10. The space passed to the
  // mapping plays no part, so the three results agree.
  o.chain = CoordinateChain{{PixelTransform::translate({-1440, 0}, "display"), PixelTransform::scaling(4, "zoom")}};
  for (const auto& space : {kGrid1000, ModelCoordinateSpace::imagePixels(), ModelCoordinateSpace::normalizedUnit()}) {
    expectNear(*CoordinateMapping{space, o}.toGlobalPoint({400, 40}), {1540, 10});
  }
}

TEST(CoordinateMapping, UnusableScalesAndSizes) {
  // Zero, negative and NaN scales all act as 1: (50, 60) plus the origin (10, 20) is (60, 80).
  for (double scale : {0.0, -2.0, std::nan("")}) {
    const AgentObservation o{std::nullopt, {100, 100}, {{10, 20}, {100, 100}}, scale, std::nullopt};
    expectNear(*CoordinateMapping{ModelCoordinateSpace::imagePixels(), o}.toGlobalPoint({50, 60}), {60, 80});
  }
  // No pixel size: the normalize step takes factor 1, so model points are pixels.
  const AgentObservation noPixels{std::nullopt, {0, 0}, {{0, 0}, {100, 100}}, 1, std::nullopt};
  expectNear(*CoordinateMapping{ModelCoordinateSpace::normalizedUnit(), noPixels}.toGlobalPoint({30, 40}), {30, 40});
  const CoordinateChain chain = CoordinateChain::forObservation(noPixels, ModelCoordinateSpace::normalizedUnit());
  // The normalize step stays in the chain as a factor of 1 instead of being left out.
  EXPECT_EQ(chain.transforms.back().scale, (PixelTransform::Vector{1, 1}));
  // A (0, 0) grid gives zero factors: every point resolves to the top-left corner.
  const AgentObservation o{std::nullopt, {200, 200}, {{5, 6}, {100, 100}}, 2, std::nullopt};
  // Undoing a zero factor gives 0 instead of dividing, so (123, 456) becomes pixel (0, 0), which
  // lies at the display's origin (5, 6).
  const CoordinateMapping zeroGrid{ModelCoordinateSpace::downsampledPixels({0, 0}), o};
  expectNear(*zeroGrid.toGlobalPoint({123, 456}), {5, 6});
  // Not a number: nothing.
  EXPECT_EQ((CoordinateMapping{kGrid1000, retina()}.toGlobalPoint({std::nan(""), 5})), std::nullopt);
  EXPECT_EQ((CoordinateMapping{kGrid1000, retina()}.toGlobalPoint({5, std::nan("")})), std::nullopt);
}

TEST(PixelTransform, ThenLabelsAndInvert) {
  const PixelTransform a{{2, 3}, {1, 1}, "a"};
  const PixelTransform b{{5, 7}, {10, 20}, "b"};
  // a runs first, so its offset is scaled by b: 1 × 5 + 10 = 15 and 1 × 7 + 20 = 27. Swapping the
  // two would give other offsets.
  const PixelTransform ab = a.then(b);
  EXPECT_EQ(ab.label, "a→b");
  EXPECT_EQ(ab.scale, (PixelTransform::Vector{10, 21}));
  EXPECT_EQ(ab.offset, (Point{15, 27}));
  expectNear(ab.apply({4, 5}), b.apply(a.apply({4, 5})));
  // An empty label adds no arrow on either side.
  EXPECT_EQ((PixelTransform{{1, 1}, {}, ""}.then(b).label), "b");
  EXPECT_EQ(a.then(PixelTransform{{1, 1}, {}, ""}).label, "a");
  EXPECT_EQ((PixelTransform{{1, 1}, {}, ""}.then(PixelTransform{{1, 1}, {}, ""}).label), "");
  expectNear(a.invert(a.apply({4, 5})), {4, 5});
  // The x scale is 0, so x comes back as 0; y is (9 - 3) / 2 = 3.
  EXPECT_EQ((PixelTransform{{0, 2}, {3, 3}, "z"}.invert({9, 9})), (Point{0, 3}));
  const PixelTransform crop = PixelTransform::crop({{100, 50}, {10, 10}}, 4, "crop");
  EXPECT_EQ(crop.apply({100, 50}), (Point{0, 0}));
  // The crop's corner moves to zero before enlarging: (110 - 100) × 4 = 40.
  EXPECT_EQ(crop.apply({110, 60}), (Point{40, 40}));
}

TEST(CoordinateChain, EmptyChainAndAppending) {
  const CoordinateChain empty;
  EXPECT_EQ(empty.toModel({3, 4}), (Point{3, 4}));
  EXPECT_EQ(empty.resolveToDesktop({3, 4}), (Point{3, 4}));
  EXPECT_EQ(empty.composed(), PixelTransform::identity());
  EXPECT_EQ(empty.provenance(), "");
  const CoordinateChain one = empty.appending(PixelTransform::scaling(2, "x2"));
  // Appending returns a new chain and leaves the one it was called on as it was.
  EXPECT_TRUE(empty.transforms.empty());
  ASSERT_EQ(one.transforms.size(), 1u);
  EXPECT_EQ(one.toModel({3, 4}), (Point{6, 8}));
  EXPECT_EQ(one.appending(PixelTransform{{1, 1}, {}, ""}).provenance(), "x2");
  // Image pixels are already the model's units, so the chain ends after the display and backing
  // scale steps.
  EXPECT_EQ(CoordinateChain::forObservation(retina(), ModelCoordinateSpace::imagePixels()).transforms.size(), 2u);
}

}  // namespace
}  // namespace orvane
