/*
 * Checks how the agent feature's descriptor turns a configuration into a runtime, and how a
 * FeatureHost starts and stops that runtime. The descriptor is handed a runtime maker that records
 * its arguments and builds a real AgentRuntime on fake services. Model statuses pass through a
 * ManualExecutor, so a test decides when they are delivered.
 */
#include <gtest/gtest.h>

#include "OrvaneAgentFeature/AgentFeature.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

struct Made {
  int count = 0;
  double captureScale = 0;
  SnapConfiguration snap;
};

// The returned maker holds a reference to made, so the Made object must outlive every descriptor
// that may still call the maker.
AgentFeature::RuntimeMaker maker(Made& made) {
  return [&made](const AgentConfiguration& config, const SnapConfiguration& snap, double captureScale,
                 const InferenceTransportFactory&) {
    ++made.count;
    made.captureScale = captureScale;
    made.snap = snap;
    AgentRuntime::Services services;
    services.makeSetup = [](const VLMPlannerConfiguration&, double, const std::vector<std::string>&) {
      // The fake planner gets an empty list of actions and the observer a stub observation, so a
      // setup needs neither a model nor a screen.
      return AgentPlannerFactory::Setup{std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{}),
                                        std::make_shared<FixedScreenObserver>(AgentObservation::testStub()), {}};
    };
    services.executor = std::make_shared<RecordingActionExecutor>();
    services.frontmost = std::make_shared<FixedFrontmostApp>(std::nullopt);
    services.confirmer = std::make_shared<FixedConfirmer>(false);
    services.verifier = std::make_shared<NoActionVerification>();
    return std::make_shared<AgentRuntime>(config, captureScale, services);
  };
}

// The values are picked to be recognisable: 0.3 differs from the scale of 1.0 handed to the maker,
// and a gap of 7 shows whose snap settings arrived.
Configuration agentOn(bool on) {
  Configuration configuration;
  configuration.agent.enabled = on;
  configuration.windowSearch.captureScale = 0.3;
  configuration.windowSearch.sensitiveBundleDenylist = {"keepassxc", "org.example.vault"};
  configuration.snap.gap = 7;
  return configuration;
}

TEST(AgentFeature, DescriptorFollowsTheSection) {
  Made made;
  const auto descriptor = AgentFeature::descriptor({}, std::make_shared<ManualExecutor>(), maker(made));
  EXPECT_EQ(descriptor.id, FeatureID::agent);
  EXPECT_EQ(descriptor.requiredPermissions, requiredPermissions(FeatureID::agent));
  EXPECT_TRUE(descriptor.isEnabled(agentOn(true)));
  EXPECT_FALSE(descriptor.isEnabled(agentOn(false)));
}

TEST(AgentFeature, TheRuntimeTakesTheWholeConfigurationBeforeItStarts) {
  Made made;
  const auto descriptor = AgentFeature::descriptor({}, std::make_shared<ManualExecutor>(), maker(made));
  // The cast recovers the concrete type, which the checks on inventory state need; it yields null
  // if the descriptor wrapped or replaced the maker's runtime.
  auto runtime = std::dynamic_pointer_cast<AgentRuntime>(descriptor.makeRuntime(agentOn(true)));
  ASSERT_NE(runtime, nullptr);
  // The runtime is constructed with 1.0, yet its state below reports 0.3. The configuration must
  // therefore have been applied between construction and the return of makeRuntime, with no start
  // in this test.
  EXPECT_DOUBLE_EQ(made.captureScale, 1.0);
  // The executor snaps by the configuration handed in, not by a new read of the file.
  EXPECT_EQ(made.snap, agentOn(true).snap);
  const auto state = runtime->currentInventoryState();
  EXPECT_DOUBLE_EQ(state.captureScale, 0.3);
  EXPECT_EQ(state.denylist, agentOn(true).windowSearch.sensitiveBundleDenylist);
}

TEST(AgentFeature, ModelStatusesReachTheSinkOnTheMainThread) {
  Made made;
  auto executor = std::make_shared<ManualExecutor>();
  AppFeatureContext context;
  context.statusSink = std::make_shared<ModelStatusSink>();
  std::vector<std::pair<FeatureID, ModelStatus>> received;
  context.statusSink->forward = [&](FeatureID id, const ModelStatus& status) { received.emplace_back(id, status); };
  const auto descriptor = AgentFeature::descriptor(context, executor, maker(made));
  auto runtime = std::dynamic_pointer_cast<AgentRuntime>(descriptor.makeRuntime(agentOn(true)));
  ASSERT_TRUE(runtime->onModelStatusChanged);
  runtime->onModelStatusChanged(ModelStatus::notDownloaded());
  // The callback has only queued the delivery. Nothing reaches the sink until the executor runs
  // its one pending task, here on the test's own thread.
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(executor->runPending(), 1u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, FeatureID::agent);
}

TEST(AgentFeature, TheHostStartsAndStopsTheAgent) {
  test::LogCapture logs;
  Made made;
  const auto descriptor = AgentFeature::descriptor({}, std::make_shared<ManualExecutor>(), maker(made));
  // Both permissions are passed as granted, so the enabled flag alone decides whether the agent
  // runs.
  FeatureHost host({descriptor}, agentOn(true),
                   PermissionStatus{Permission::accessibility, Permission::screenRecording});
  host.reconcile();
  EXPECT_TRUE(host.isRunning(FeatureID::agent));
  EXPECT_EQ(logs.count("feature agent: STARTED"), 1u);
  EXPECT_EQ(logs.count("agent runtime armed (mode dryRun)"), 1u);
  // This second owner keeps the runtime alive after the host has stopped it, so a goal can still
  // be sent to it below.
  auto running = std::dynamic_pointer_cast<AgentControlling>(host.runtime(FeatureID::agent));
  ASSERT_NE(running, nullptr);

  host.apply(agentOn(false));
  EXPECT_FALSE(host.isRunning(FeatureID::agent));
  EXPECT_EQ(logs.count("agent runtime stopped"), 1u);
  // The shell still holding the runtime finds its goals ended by the stop.
  const auto results = running->runGoal("anything", {});
  // A stopped runtime answers with one explanatory result, not with an empty list, so the caller
  // can tell what became of the goal.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].note, "aborted (kill-switch)");
}

}  // namespace
}  // namespace orvane
