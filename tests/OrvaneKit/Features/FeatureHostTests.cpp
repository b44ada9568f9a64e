/*
 * Drives a FeatureHost with fake runtimes and checks which runtimes it builds, starts, configures,
 * stops and waits for, and in what order. Fixture supplies descriptors whose factories create
 * FakeRuntime objects, and these write every call into one shared CallLog. A test changes the
 * configuration or the permissions, then takes the log and compares it with the expected calls,
 * run states and log lines. Taking empties the log, so each expectation covers only what happened
 * since the previous take. The last test runs the same cycle from a table of steps.
 */
#include "OrvaneKit/Features/FeatureHost.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using P = Permission;

// Every call the fakes receive, in order: "agent#2 start", "agent#2 apply(on)".
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  // Hands over the recorded calls and leaves the list empty in one step, so a call is never
  // counted in two expectations.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

std::string enabledText(bool enabled) { return enabled ? "on" : "off"; }

// Each registered feature follows its own switch in the configuration. The window manager is
// reported as off whatever the configuration holds, and the return after the switch covers values
// outside the enumeration.
bool sectionEnabled(FeatureID id, const Configuration& config) {
  switch (id) {
    case FeatureID::speechToText: return config.speechToText.enabled;
    case FeatureID::windowSearch: return config.windowSearch.enabled;
    case FeatureID::agent: return config.agent.enabled;
    case FeatureID::windowManager: return false;
  }
  return false;
}

class FakeRuntime final : public FeatureRuntime {
public:
  // The log is kept by reference and must outlive the runtime. The tests ensure this by declaring
  // the Fixture before the host, so the host is destroyed first.
  FakeRuntime(std::string name, bool startResult, CallLog& log) : name_(std::move(name)), startResult_(startResult), log_(log) {}
  bool start() override {
    // Recorded before the scripted result is returned, so a start that fails still shows up in the
    // log.
    log_.add(name_ + " start");
    return startResult_;
  }
  void stop() override { log_.add(name_ + " stop"); }
  // Does not block: it notes the call and returns true only while the deadline still lies ahead.
  bool waitUntilStopped(std::chrono::steady_clock::time_point deadline) override {
    log_.add(name_ + " wait");
    return deadline > std::chrono::steady_clock::now();
  }
  void apply(const Configuration& configuration) override {
    // The agent's switch marks which configuration arrived.
    log_.add(name_ + " apply(" + enabledText(configuration.agent.enabled) + ")");
  }

private:
  std::string name_;
  bool startResult_;
  CallLog& log_;
};

// Builds descriptors whose runtimes report into one log; start results are
// scripted per feature (true when the script has run out).
struct Fixture {
  CallLog log;
  // Results are used from the front, one for each runtime built. With {false} for a feature, its
  // runtime #1 fails to start and #2 succeeds, because the script is empty by then.
  std::map<FeatureID, std::deque<bool>> startResults;
  // Gives the number after "#" in the log, which tells a newly built runtime from one that was
  // kept.
  std::map<FeatureID, int> built;
  // What makeRuntime was handed: feature and the agent switch of that configuration.
  std::vector<std::string> madeWith;

  // The factory captures this, so the Fixture must stay alive and in place for as long as a host
  // may build runtimes from the descriptor.
  FeatureDescriptor descriptor(FeatureID id) {
    return FeatureDescriptor{
        .id = id,
        .requiredPermissions = requiredPermissions(id),
        .isEnabled = [id](const Configuration& config) { return sectionEnabled(id, config); },
        .makeRuntime =
            [this, id](const Configuration& config) -> std::shared_ptr<FeatureRuntime> {
          // A missing map entry starts at zero and is incremented before use, so the first runtime
          // of a feature is #1.
          const int serial = ++built[id];
          madeWith.push_back(std::string(toString(id)) + "(" + enabledText(config.agent.enabled) + ")");
          bool result = true;
          // Indexing creates an empty script for a feature that has none, which leaves the result
          // at true.
          if (auto& script = startResults[id]; !script.empty()) {
            result = script.front();
            script.pop_front();
          }
          return std::make_shared<FakeRuntime>(std::string(toString(id)) + "#" + std::to_string(serial), result, log);
        },
    };
  }

  // The order matters: the tests expect the host to start and stop features in the order of this
  // list, speech, search, agent.
  std::vector<FeatureDescriptor> all() {
    return {descriptor(FeatureID::speechToText), descriptor(FeatureID::windowSearch), descriptor(FeatureID::agent)};
  }
};

Configuration config(bool speech, bool search, bool agent) {
  Configuration c = Configuration::defaultValue();
  c.speechToText.enabled = speech;
  c.windowSearch.enabled = search;
  c.agent.enabled = agent;
  return c;
}

const PermissionStatus allGranted{P::accessibility, P::microphone, P::screenRecording};

std::vector<std::string> featureLines(const test::LogCapture& capture) { return capture.messages("features"); }

// Construction alone builds no runtime. An enabled feature with all its permissions but no runtime
// reads as failedToStart, even though no start has been tried yet.
TEST(FeatureHostTest, StartsNothingUntilTheFirstReconciliation) {
  Fixture f;
  test::LogCapture capture;
  FeatureHost host(f.all(), config(true, false, false), allGranted);

  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::failedToStart());
  EXPECT_EQ(host.runtime(FeatureID::speechToText), nullptr);
  EXPECT_TRUE(f.log.calls.empty());

  // The permissions are the same as at construction, yet the call still reconciles and so performs
  // the first start.
  host.permissionsChanged(allGranted);
  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::running());
  EXPECT_TRUE(host.isRunning(FeatureID::speechToText));
  EXPECT_NE(host.runtime(FeatureID::speechToText), nullptr);
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"speechToText#1 start"}));
  EXPECT_EQ(featureLines(capture), (std::vector<std::string>{"feature speechToText: STARTED"}));
  EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::disabled());
  EXPECT_EQ(host.registeredFeatures(),
            (std::set<FeatureID>{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}));
}

// Two reconciliations with unchanged permissions must give two identical lines, so repeated
// messages are not suppressed. The gated feature's runtime is never started in the meantime.
TEST(FeatureHostTest, GatedFeatureLogsItsMissingPermissionsOnEveryReconciliation) {
  Fixture f;
  test::LogCapture capture;
  FeatureHost host(f.all(), config(true, false, false), PermissionStatus{P::accessibility});
  host.reconcile();
  host.permissionsChanged(PermissionStatus{P::accessibility});

  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::gated({P::microphone}));
  // Gated states are equal only if their missing permissions match, so the set is part of the
  // state.
  EXPECT_NE(host.runState(FeatureID::speechToText), FeatureRunState::gated({P::screenRecording}));
  EXPECT_EQ(host.missingPermissions(FeatureID::speechToText), (std::set<P>{P::microphone}));
  EXPECT_TRUE(f.log.calls.empty());
  const std::string gated = "feature speechToText: GATED \u2014 missing permission(s): microphone";
  EXPECT_EQ(featureLines(capture), (std::vector<std::string>{gated, gated}));
  for (const auto& record : capture.records()) EXPECT_EQ(record.level, spdlog::level::info);
}

TEST(FeatureHostTest, SeveralMissingPermissionsAreJoinedWithoutSpaces) {
  Fixture f;
  test::LogCapture capture;
  FeatureHost host(f.all(), config(false, true, false), PermissionStatus{P::microphone});
  host.reconcile();
  EXPECT_EQ(featureLines(capture),
            (std::vector<std::string>{
                "feature windowSearch: GATED \u2014 missing permission(s): accessibility,screenRecording"}));
  // Search needs accessibility and screen recording while only the microphone is granted, so both
  // are missing and the granted microphone plays no part.
  EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::gated({P::accessibility, P::screenRecording}));
}

// The running agent first hears that it was switched off and is stopped afterwards. Once stopped,
// the host gives out no runtime for it.
TEST(FeatureHostTest, SwitchingTheAgentOffAppliesTheNewConfigurationBeforeStopping) {
  Fixture f;
  FeatureHost host(f.all(), config(false, false, true), allGranted);
  host.reconcile();
  f.log.take();
  // Created after the first reconciliation, so the line about the agent's start is not among the
  // captured ones.
  test::LogCapture capture;

  host.apply(config(false, false, false));
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"agent#1 apply(off)", "agent#1 stop"}));
  EXPECT_EQ(featureLines(capture), (std::vector<std::string>{"feature agent: STOPPED"}));
  EXPECT_EQ(host.runState(FeatureID::agent), FeatureRunState::disabled());
  EXPECT_EQ(host.runtime(FeatureID::agent), nullptr);
}

// A runtime whose start returns false is still stopped, once, and then dropped. The next attempt
// builds a new object instead of starting the old one again.
TEST(FeatureHostTest, FailedStartIsStoppedOnceAndRetriedWithAFreshRuntime) {
  Fixture f;
  f.startResults[FeatureID::windowSearch] = {false};
  test::LogCapture capture;
  FeatureHost host(f.all(), config(false, true, false), allGranted);

  host.permissionsChanged(allGranted);
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"windowSearch#1 start", "windowSearch#1 stop"}));
  EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::failedToStart());
  EXPECT_EQ(host.runtime(FeatureID::windowSearch), nullptr);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "feature windowSearch: start FAILED (runtime/tap unavailable)");
  EXPECT_EQ(records[0].level, spdlog::level::err);

  // Applying an equal configuration is enough to trigger the retry. Runtime #2 gets a start and no
  // apply call, since it was built from the current configuration.
  host.apply(config(false, true, false));
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"windowSearch#2 start"}));
  EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::running());
}

TEST(FeatureHostTest, RevokingScreenRecordingStopsSearchBeforeAgent) {
  Fixture f;
  FeatureHost host(f.all(), config(true, true, true), allGranted);
  host.reconcile();
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"speechToText#1 start", "windowSearch#1 start", "agent#1 start"}));
  test::LogCapture capture;

  // Only screen recording is withdrawn. Speech needs accessibility and the microphone, so it keeps
  // running and receives no call at all.
  host.permissionsChanged(PermissionStatus{P::accessibility, P::microphone});
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"windowSearch#1 stop", "agent#1 stop"}));
  // The stop pass logs no gating line; the next one does.
  EXPECT_EQ(featureLines(capture),
            (std::vector<std::string>{"feature windowSearch: STOPPED", "feature agent: STOPPED"}));
  // The state already reads as gated right after the stop, although the matching log line only
  // comes with the next reconciliation.
  EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::gated({P::screenRecording}));
  EXPECT_EQ(host.runState(FeatureID::agent), FeatureRunState::gated({P::screenRecording}));
  EXPECT_EQ(host.runState(FeatureID::speechToText), FeatureRunState::running());
}

TEST(FeatureHostTest, NewRuntimesGetTheConfigurationOnlyThroughMakeRuntime) {
  Fixture f;
  FeatureHost host(f.all(), config(true, false, false), allGranted);
  host.reconcile();
  f.log.take();

  // The running speech runtime hears of the change; the agent is built from it.
  host.apply(config(true, false, true));
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"speechToText#1 apply(on)", "agent#1 start"}));
  // Records the configuration handed to the factory, which shows that the agent was built from the
  // new one and not from the one given at construction.
  EXPECT_EQ(f.madeWith.back(), "agent(on)");

  // Permission changes never pass the configuration on.
  host.permissionsChanged(allGranted);
  EXPECT_TRUE(f.log.take().empty());
}

// Only speech is registered here. The agent is switched on in the configuration and no permission
// is granted, yet it reads as disabled with nothing missing, because the host has no descriptor
// for it.
TEST(FeatureHostTest, UnregisteredIDsAreAnsweredNotRejected) {
  Fixture f;
  FeatureHost host({f.descriptor(FeatureID::speechToText)}, config(true, true, true), PermissionStatus{});
  host.reconcile();
  EXPECT_EQ(host.runState(FeatureID::windowManager), FeatureRunState::disabled());
  EXPECT_TRUE(host.missingPermissions(FeatureID::windowManager).empty());
  EXPECT_EQ(host.runState(FeatureID::agent), FeatureRunState::disabled());
  EXPECT_TRUE(host.missingPermissions(FeatureID::agent).empty());
  EXPECT_EQ(host.runtime(FeatureID::agent), nullptr);
  EXPECT_EQ(host.runStates().size(), 1u);
}

TEST(FeatureHostTest, ShutdownStopsEachRuntimeOnceWithoutLogging) {
  Fixture f;
  FeatureHost host(f.all(), config(true, true, false), allGranted);
  host.reconcile();
  f.log.take();
  test::LogCapture capture;

  // Every runtime is stopped before any is waited for, so they wind down side by side.
  host.shutdown();
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"speechToText#1 stop", "windowSearch#1 stop",
                                                    "speechToText#1 wait", "windowSearch#1 wait"}));
  EXPECT_TRUE(capture.records().empty());
  // The runtimes are gone but the configuration and permissions remain, so the two enabled
  // features read as failedToStart and the agent, which is switched off, as disabled.
  EXPECT_EQ(host.runStates(), (std::map<FeatureID, FeatureRunState>{
                                  {FeatureID::speechToText, FeatureRunState::failedToStart()},
                                  {FeatureID::windowSearch, FeatureRunState::failedToStart()},
                                  {FeatureID::agent, FeatureRunState::disabled()},
                              }));
  // A second shutdown finds no runtime left, so nothing is stopped or waited for twice.
  host.shutdown();
  EXPECT_TRUE(f.log.take().empty());

  // Everything needed to start again stayed.
  host.reconcile();
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"speechToText#2 start", "windowSearch#2 start"}));
}

// The second descriptor asks for the microphone, which is not granted. Had it been used, the agent
// would be gated; instead it starts once and nothing is missing.
TEST(FeatureHostTest, RepeatedDescriptorIDsUseTheFirst) {
  Fixture f;
  auto second = f.descriptor(FeatureID::agent);
  second.requiredPermissions = {P::accessibility, P::microphone};
  FeatureHost host({f.descriptor(FeatureID::agent), second}, config(false, false, true),
                   PermissionStatus{P::accessibility, P::screenRecording});
  host.reconcile();
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"agent#1 start"}));
  EXPECT_EQ(host.runStates().size(), 1u);
  EXPECT_TRUE(host.missingPermissions(FeatureID::agent).empty());
}

// Sequences of configuration and permission changes, each with the calls the
// runtimes see and the run states afterwards.
struct Step {
  // Decides which of the next two fields the test loop reads; the other one keeps its default
  // value and is ignored.
  enum class Kind { apply, permissions } kind;
  Configuration configuration;
  PermissionStatus permissions;
  // The exact calls this step must cause, in order. An empty list means that no runtime may be
  // called.
  std::vector<std::string> calls;
  // Must name every registered feature, since it is compared with the host's whole state map.
  std::map<FeatureID, FeatureRunState> states;
};

Step applying(Configuration c, std::vector<std::string> calls, std::map<FeatureID, FeatureRunState> states) {
  return {Step::Kind::apply, std::move(c), {}, std::move(calls), std::move(states)};
}
Step granting(PermissionStatus p, std::vector<std::string> calls, std::map<FeatureID, FeatureRunState> states) {
  return {Step::Kind::permissions, {}, p, std::move(calls), std::move(states)};
}

struct SequenceCase {
  const char* name;
  Configuration initial;
  PermissionStatus initialPermissions;
  std::vector<Step> steps;
};

// Each case begins with an unchecked reconciliation, so serial numbers in the steps may refer to
// runtimes started there. In the third case agent#1 is already running before the first step.
TEST(FeatureHostTest, EnableDisableGrantRevokeSequences) {
  using S = FeatureRunState;
  const auto speech = FeatureID::speechToText;
  const auto search = FeatureID::windowSearch;
  const auto agent = FeatureID::agent;
  const PermissionStatus accessibilityOnly{P::accessibility};
  const PermissionStatus noMicrophone{P::accessibility, P::screenRecording};

  // The text in apply(...) shows the agent's switch, not that of the runtime being called. In the
  // second case search is turned off while the agent stays on, so the log reads "windowSearch#1
  // apply(on)" followed by "windowSearch#1 stop". Runtimes already running all get the new
  // configuration first; starts and stops then follow in descriptor order.
  const std::vector<SequenceCase> cases = {
      {"grant microphone later",
       config(true, false, false),
       accessibilityOnly,
       {
           granting(accessibilityOnly, {}, {{speech, S::gated({P::microphone})}, {search, S::disabled()}, {agent, S::disabled()}}),
           granting(allGranted, {"speechToText#1 start"}, {{speech, S::running()}, {search, S::disabled()}, {agent, S::disabled()}}),
           granting(noMicrophone, {"speechToText#1 stop"}, {{speech, S::gated({P::microphone})}, {search, S::disabled()}, {agent, S::disabled()}}),
           granting(allGranted, {"speechToText#2 start"}, {{speech, S::running()}, {search, S::disabled()}, {agent, S::disabled()}}),
       }},
      {"enable, disable, enable again",
       config(false, false, false),
       allGranted,
       {
           applying(config(false, true, true), {"windowSearch#1 start", "agent#1 start"},
                    {{speech, S::disabled()}, {search, S::running()}, {agent, S::running()}}),
           applying(config(false, false, true), {"windowSearch#1 apply(on)", "agent#1 apply(on)", "windowSearch#1 stop"},
                    {{speech, S::disabled()}, {search, S::disabled()}, {agent, S::running()}}),
           applying(config(true, true, true), {"agent#1 apply(on)", "speechToText#1 start", "windowSearch#2 start"},
                    {{speech, S::running()}, {search, S::running()}, {agent, S::running()}}),
       }},
      {"stops and starts interleave in descriptor order",
       config(true, false, true),
       noMicrophone,
       {
           applying(config(true, true, false), {"agent#1 apply(off)", "windowSearch#1 start", "agent#1 stop"},
                    {{speech, S::gated({P::microphone})}, {search, S::running()}, {agent, S::disabled()}}),
       }},
      {"losing accessibility gates everything",
       config(true, true, true),
       allGranted,
       {
           granting(PermissionStatus{P::microphone, P::screenRecording},
                    {"speechToText#1 stop", "windowSearch#1 stop", "agent#1 stop"},
                    {{speech, S::gated({P::accessibility})}, {search, S::gated({P::accessibility})}, {agent, S::gated({P::accessibility})}}),
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Fixture and host for each case restart the serial numbers at #1 and keep cases
    // independent of each other.
    Fixture f;
    FeatureHost host(f.all(), c.initial, c.initialPermissions);
    host.reconcile();
    // Discards the calls of the initial reconciliation so that step 0 is compared only with its
    // own.
    f.log.take();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = c.steps[i];
      if (step.kind == Step::Kind::apply) {
        host.apply(step.configuration);
      } else {
        host.permissionsChanged(step.permissions);
      }
      // Steps build on each other within a case, so one wrong transition can also make later steps
      // fail; the trace names the case and the step index.
      EXPECT_EQ(f.log.take(), step.calls);
      EXPECT_EQ(host.runStates(), step.states);
    }
  }
}

}  // namespace
}  // namespace orvane
