/*
 * Checks that the registry maps ids to makers and builds adapters on demand. A look-up by id runs
 * that id's maker, while a search by capability builds adapters in registration order and returns
 * the first whose spec has all the wanted capabilities. Order therefore decides between adapters
 * that both qualify. Makers may call back into the registry, so it must not hold its lock while
 * running them.
 */
#include "OrvaneKit/Adapters/AdapterRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OrvaneKit/Adapters/PlannerAdapters.h"

namespace orvane {
namespace {

// An adapter with a chosen spec; counts how many were made.
class StubAdapter final : public ModelAdapter {
public:
  explicit StubAdapter(ModelAdapterSpec spec) : spec_(std::move(spec)) {}
  const ModelAdapterSpec& spec() const override { return spec_; }
  // The registry tests look only at the spec, so the request and the output can stay empty.
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation&,
                                                            const ResolvedSettings&) const override {
    return WireRequest{};
  }
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse&, const ParseContext&) const override {
    return ModelOutput::actions({});
  }

private:
  ModelAdapterSpec spec_;
};

ModelAdapterSpec describeSpec() {
  return {"vlm.describe", "Describe", ModelModality::vision, CapabilitySet::describe, false, false};
}

TEST(AdapterRegistry, EmptyRegistryFindsNothing) {
  AdapterRegistry registry;
  EXPECT_EQ(registry.adapter("planner.json"), nullptr);
  EXPECT_EQ(registry.firstAdapter({}), nullptr);
}

TEST(AdapterRegistry, CapabilitySearchInRegistrationOrder) {
  AdapterRegistry registry;
  int describeMade = 0, plannerMade = 0;
  registry.registerMaker([&] { ++describeMade; return std::make_unique<StubAdapter>(describeSpec()); }, "vlm.describe");
  registry.registerMaker([&] { ++plannerMade; return std::make_unique<JSONToolPlannerAdapter>(); }, "planner.json");
  auto planner = registry.firstAdapter(CapabilitySet::plan);
  ASSERT_NE(planner, nullptr);
  EXPECT_EQ(planner->spec().id, "planner.json");
  // The search has to build an adapter to read its spec: the describe stub is made first and
  // passed over, then the planner is made once and returned.
  EXPECT_EQ(describeMade, 1);
  EXPECT_EQ(plannerMade, 1);
  // One adapter must have both capabilities; two that have one each do not satisfy the search.
  EXPECT_EQ(registry.firstAdapter({CapabilitySet::plan, CapabilitySet::describe}), nullptr);
  // An empty set asks for nothing, so the first registered adapter matches.
  EXPECT_EQ(registry.firstAdapter({})->spec().id, "vlm.describe");
}

TEST(AdapterRegistry, ReRegistrationKeepsTheOrderAndTakesTheNewMaker) {
  AdapterRegistry registry;
  registry.registerMaker([] { return std::make_unique<JSONToolPlannerAdapter>(); }, "planner.json");
  registry.registerMaker([] { return std::make_unique<StubAdapter>(describeSpec()); }, "vlm.describe");
  registry.registerMaker([] { return std::make_unique<NativeToolPlannerAdapter>(); }, "planner.json");
  EXPECT_EQ(registry.ids(), (std::vector<std::string>{"planner.json", "vlm.describe"}));
  // The id given at registration is the key, even when the adapter's own spec carries another id.
  EXPECT_EQ(registry.adapter("planner.json")->spec().id, "planner.native-tools");
  // Every look-up makes a new adapter.
  EXPECT_NE(registry.adapter("planner.json"), registry.adapter("planner.json"));
}

TEST(AdapterRegistry, MakersRunOutsideTheLock) {
  AdapterRegistry registry;
  std::atomic<int> made = 0;
  // A maker that uses the registry itself would deadlock if called under the lock.
  registry.registerMaker(
      [&] {
        ++made;
        // Runs on each call of the outer maker. Registering the same id again replaces its maker,
        // so the id is not listed twice.
        registry.registerMaker([] { return std::make_unique<HoloAgentLoopAdapter>(); }, "holo-agent");
        EXPECT_EQ(registry.ids().back(), "holo-agent");
        return std::make_unique<JSONToolPlannerAdapter>();
      },
      "planner.json");
  ASSERT_NE(registry.adapter("planner.json"), nullptr);
  EXPECT_EQ(made, 1);
  // This id exists only because the look-up above ran the planner's maker. Finding it does not run
  // that maker again; the search on the next line does, which brings made to 2.
  EXPECT_EQ(registry.adapter("holo-agent")->spec().id, "holo-agent");
  EXPECT_EQ(registry.firstAdapter(CapabilitySet::act)->spec().id, "planner.json");
  EXPECT_EQ(made, 2);
}

TEST(AdapterRegistry, BuiltInAdapters) {
  auto registry = AdapterRegistry::withBuiltInAdapters();
  // The order matters to callers: the JSON planner comes before the native-tools one, so a search
  // for planning returns it.
  EXPECT_EQ(registry->ids(),
            (std::vector<std::string>{"vlm.describe", "planner.json", "planner.native-tools", "holo-agent"}));
  EXPECT_EQ(registry->firstAdapter(CapabilitySet::describe)->spec().id, "vlm.describe");
  EXPECT_EQ(registry->firstAdapter(CapabilitySet::plan)->spec().id, "planner.json");
  EXPECT_TRUE(registry->adapter("planner.native-tools")->spec().supportsNativeTools);
  EXPECT_TRUE(registry->adapter("holo-agent")->spec().isStateful);
}

}  // namespace
}  // namespace orvane
