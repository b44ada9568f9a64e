/*
 * Checks how resolve applies a list of overrides to a set of defaults, working from the first
 * layer to the last. A field that a layer sets replaces the current value and an absent one leaves
 * it alone. Capabilities are the exception: each allowance is intersected with what is left, so no
 * layer can add one.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Inference/SettingsLayering.h"

namespace orvane {
namespace {

ResolvedSettings defaults() {
  return ResolvedSettings{"default prompt", 512, 2, 1, std::nullopt, CapabilitySet{CapabilitySet::plan, CapabilitySet::act},
                          std::nullopt};
}

SettingsOverride tokens(std::int64_t n) {
  SettingsOverride layer;
  layer.maxTokens = n;
  return layer;
}

SettingsOverride allowing(CapabilitySet allowed) {
  SettingsOverride layer;
  layer.allowedCapabilities = allowed;
  return layer;
}

TEST(SettingsLayeringTest, NoLayersGiveTheDefaults) { EXPECT_EQ(resolve({}, defaults()), defaults()); }

TEST(SettingsLayeringTest, LaterLayersWin) {
  // The same two layers are tried in both orders, so position decides the result and not the
  // larger number.
  EXPECT_EQ(resolve({tokens(100), tokens(200)}, defaults()).maxTokens, 200);
  EXPECT_EQ(resolve({tokens(200), tokens(100)}, defaults()).maxTokens, 100);
}

TEST(SettingsLayeringTest, CapabilitiesOnlyShrink) {
  struct Case {
    const char* name;
    std::vector<SettingsOverride> layers;
    CapabilitySet expected;
  };
  // In the second case 6 & 2 leaves plan, and 2 & 1 leaves nothing: the later layer narrows the
  // earlier one and does not replace it. An empty allowance removes everything, while a layer
  // without an allowance changes nothing.
  const std::vector<Case> cases = {
      {"allow plan", {allowing(CapabilitySet::plan)}, CapabilitySet::plan},
      {"then describe", {allowing(CapabilitySet::plan), allowing(CapabilitySet::describe)}, CapabilitySet{}},
      {"allow nothing", {allowing(CapabilitySet{})}, CapabilitySet{}},
      {"allow more than the defaults",
       {allowing(CapabilitySet{CapabilitySet::describe, CapabilitySet::plan, CapabilitySet::act})},
       CapabilitySet{CapabilitySet::plan, CapabilitySet::act}},
      {"no allowance", {tokens(5)}, CapabilitySet{CapabilitySet::plan, CapabilitySet::act}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.layers, defaults()).capabilities, c.expected) << c.name;
}

TEST(SettingsLayeringTest, AbsentFieldsKeepTheCurrentValueAndSetOnesReplaceIt) {
  SettingsOverride promptOnly;
  promptOnly.systemPrompt = "custom";
  ResolvedSettings expected = defaults();
  expected.systemPrompt = "custom";
  EXPECT_EQ(resolve({promptOnly}, defaults()), expected);

  SettingsOverride space;
  space.coordinateSpace = ModelCoordinateSpace::downsampledPixels(Size{1280, 720});
  const ResolvedSettings withSpace = resolve({space}, defaults());
  // The default effort of 2 survives a layer that sets only the coordinate space.
  EXPECT_EQ(withSpace.reasoningEffort, 2);
  EXPECT_EQ(withSpace.coordinateSpace, ModelCoordinateSpace::downsampledPixels(Size{1280, 720}));

  // The sixth field, the allowance, is left absent, so the default capabilities must come through
  // while the other fields change. The empty layer after it must not reset any of them.
  SettingsOverride everything{"p", 7, 3, 4, ModelCoordinateSpace::normalizedUnit(), std::nullopt, "planner.json"};
  const ResolvedSettings all = resolve({everything, SettingsOverride{}}, defaults());
  EXPECT_EQ(all, (ResolvedSettings{"p", 7, 3, 4, ModelCoordinateSpace::normalizedUnit(),
                                   CapabilitySet{CapabilitySet::plan, CapabilitySet::act}, "planner.json"}));
}

}  // namespace
}  // namespace orvane
