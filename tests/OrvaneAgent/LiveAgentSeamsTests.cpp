#include <gtest/gtest.h>

#include "OrvaneAgent/LiveAgentSeams.h"
#include "OrvaneKit/Actions/PlanningError.h"

namespace orvane {
namespace {

TEST(NoPlannerConfigured, RefusesBothPlanFormsWithModelUnavailable) {
  NoPlannerConfigured planner;
  const auto observation = AgentObservation::testStub();
  const auto first = planner.plan("open mail", observation, {}, {});
  ASSERT_FALSE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<PlanningError>(first.error()));
  EXPECT_EQ(std::get<PlanningError>(first.error()), PlanningError::modelUnavailable());

  // The overload that also takes outcome feedback must refuse with the same error, even when that
  // feedback is empty.
  const auto withOutcome = planner.plan("open mail", observation, {}, std::optional<OutcomeFeedback>{}, {});
  ASSERT_FALSE(withOutcome.has_value());
  EXPECT_EQ(std::get<PlanningError>(withOutcome.error()), PlanningError::modelUnavailable());

  // The lifecycle hooks keep their defaults and change nothing.
  planner.beginGoal("g");
  planner.idleSweep(ModelLifecyclePolicy{}, std::chrono::system_clock::now());
  planner.endGoal();
  EXPECT_FALSE(planner.plan("again", observation, {}, {}).has_value());
}

TEST(MainDisplayObserver, PixelSizeIsBoundsTimesBackingScale) {
  // 1512 x 982 points at scale 2 give 3024 x 1964 pixels, while displayBounds stays in points.
  MainDisplayObserver observer([] { return MainDisplayDescription{{0, 0, 1512, 982}, 2}; });
  const auto observation = observer.observe({});
  ASSERT_TRUE(observation);
  EXPECT_FALSE(observation->imageData);
  EXPECT_EQ(observation->pixelSize, (Size{3024, 1964}));
  EXPECT_EQ(observation->displayBounds, (Rect{0, 0, 1512, 982}));
  EXPECT_EQ(observation->scaleFactor, 2);
  EXPECT_FALSE(observation->chain);
}

TEST(MainDisplayObserver, NothingWithoutAMainDisplay) {
  MainDisplayObserver none([] { return std::optional<MainDisplayDescription>{}; });
  EXPECT_FALSE(none.observe({}));
  // Here the callback itself is empty, so observe() has to check it before calling.
  MainDisplayObserver unset(MainDisplayDescribing{});
  EXPECT_FALSE(unset.observe({}));
}

}  // namespace
}  // namespace orvane
