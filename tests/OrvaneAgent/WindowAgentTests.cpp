/*
 * Checks the two halves of working in another application's window. LiveWindowLocator turns a goal
 * into a ranked list of windows through a search runtime built for that call. LiveWindowActor
 * takes a located window and a goal, refuses denylisted applications, raises the window and runs
 * the planner on it, with a single warm-up for a local model. ActorRig and LocatorRig supply fakes
 * that record what was asked of them, so tests can check the result and also how far a call got.
 * Both rigs hand out callbacks that refer to the rig, which must therefore outlive the actor or
 * locator.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "OrvaneAgent/LiveWindowActor.h"
#include "OrvaneAgent/LiveWindowLocator.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/FakeAgentSeams.h"

namespace orvane {
namespace {

using test::window;

// The actor's desktop: a recording raiser, a fresh recording executor per
// act, an observer per window, and owners that name the target's app.
struct ActorRig {
  std::shared_ptr<test::FakeFocuser> raiser = std::make_shared<test::FakeFocuser>();
  // Gets one entry for each act that came as far as needing an executor, so its size counts those
  // acts.
  std::vector<std::shared_ptr<RecordingActionExecutor>> executors;
  std::vector<std::pair<std::uint32_t, double>> observed;  // window id, scale
  std::shared_ptr<test::RecordingOwnerProvider> owners = std::make_shared<test::RecordingOwnerProvider>();
  std::optional<std::string> frontmost;
  // Filled by setup(), and null until then.
  std::shared_ptr<test::ScriptedPlanner> planner;
  std::atomic<int> warmups{0};

  LiveWindowActor::Services services() {
    LiveWindowActor::Services s;
    s.raiser = raiser;
    s.makeExecutor = [this] {
      executors.push_back(std::make_shared<RecordingActionExecutor>());
      return executors.back();
    };
    s.makeObserver = [this](const WindowInfo& w, double scale, const std::vector<std::string>&) {
      observed.emplace_back(w.windowID, scale);
      return std::make_shared<FixedScreenObserver>(AgentObservation::testStub());
    };
    s.frontmost = std::make_shared<FixedFrontmostApp>(frontmost);
    s.owners = owners;
    return s;
  }

  AgentPlannerFactory::Setup setup(std::vector<PlanResult> script, bool local) {
    planner = std::make_shared<test::ScriptedPlanner>(std::move(script));
    // The observer stays null because the actor gets one for its target window from makeObserver.
    AgentPlannerFactory::Setup s{planner, nullptr, {}};
    // Without a local model the warm-up function stays empty, and the actor has to cope with that.
    if (local) {
      s.warmup = [this](std::stop_token) {
        ++warmups;
        return false;  // a failed warm-up is not repeated either
      };
    }
    return s;
  }

  // No bundle id is added to the allowlist here, so the tests can show what the actor adds for its
  // target.
  static AgentConfiguration config() {
    AgentConfiguration c;
    c.policy.mode = ExecutionMode::autoExecuteBenign;
    c.policy.confirmation = ConfirmationPolicy::destructiveOnly;
    c.policy.minInterActionMs = 0;
    return c;
  }
};

LocatedWindow located(WindowInfo w) { return {std::move(w), 1.0, "snippet"}; }

TEST(LiveWindowActor, ADenylistedTargetIsRefusedBeforeAnythingHappens) {
  ActorRig rig;
  // The planner has a click ready, a warm-up is set and the confirmer would agree, so the empty
  // records below are due to the refusal alone. The denylist is matched by bundle id, while the
  // note names the application.
  LiveWindowActor actor(ActorRig::config(), 0.5, std::make_shared<FixedConfirmer>(true), {"org.keys.vault"},
                        rig.setup({std::vector<AgentAction>{AgentAction::click({1, 1})}}, true), rig.services());
  std::vector<AgentStep> steps;
  const auto results = actor.act("copy the password", located(window(7, "Keys", "Vault", "org.keys.vault")),
                                 [&](const AgentStep& step) { steps.push_back(step); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ActionResult::blocked("refused: Keys is on the sensitive-app denylist"));
  EXPECT_TRUE(rig.raiser->raisedSoFar().empty());
  EXPECT_TRUE(rig.planner->goals.empty());
  EXPECT_TRUE(rig.executors.empty());
  EXPECT_TRUE(rig.observed.empty());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(rig.warmups, 0);
  EXPECT_FALSE(actor.warmed());
}

TEST(LiveWindowActor, TheTargetsApplicationJoinsTheAllowlistForItsRun) {
  struct Case {
    std::string name;
    std::optional<std::string> bundle;
    bool executed;
    std::string lastNote;
  };
  // The cases differ in the target's bundle id alone. With it the click is executed and the second
  // answer, done, ends the run. Without it the click is refused and that refusal is the last
  // result, so the planned done does not follow.
  const std::vector<Case> cases{
      {"with a bundle id", "org.example.mail", true, "done — sent"},
      {"without one nothing is added", std::nullopt, false, "app not on allowlist (org.example.mail)"},
  };
  for (const auto& c : cases) {
    ActorRig rig;
    // The window under the click belongs to the mail app either way.
    rig.owners->fallback = "org.example.mail";
    rig.frontmost = "org.example.mail";
    LiveWindowActor actor(ActorRig::config(), 0.4, std::make_shared<FixedConfirmer>(true), {"org.keys.vault"},
                          rig.setup({std::vector<AgentAction>{AgentAction::click({30, 40})},
                                     std::vector<AgentAction>{AgentAction::done("sent")}},
                                    false),
                          rig.services());
    const auto target = window(3, "Mail", "Inbox", c.bundle);
    const auto results = actor.act("send it", located(target), {});
    ASSERT_FALSE(results.empty()) << c.name;
    EXPECT_EQ(results.back().note, c.lastNote) << c.name;
    ASSERT_EQ(rig.executors.size(), 1u) << c.name;
    // The script holds a click and a done, so a count of 1 shows that done is not passed on to the
    // executor.
    EXPECT_EQ(rig.executors[0]->recorded().size(), c.executed ? 1u : 0u) << c.name;
    // Raising and observing happen in both cases, since the allowlist refuses the click and not
    // the run. The observer gets the scale the actor was constructed with.
    EXPECT_EQ(rig.raiser->raisedSoFar(), std::vector<std::uint32_t>{3}) << c.name;
    ASSERT_EQ(rig.observed.size(), 1u) << c.name;
    EXPECT_EQ(rig.observed[0], (std::pair<std::uint32_t, double>{3, 0.4})) << c.name;
    // The planner sees the target as its only window.
    EXPECT_EQ(rig.planner->contextSizes.front(), 1u) << c.name;
  }
}

TEST(LiveWindowActor, ALocalModelIsWarmedOnceAcrossActs) {
  for (const bool local : {true, false}) {
    ActorRig rig;
    LiveWindowActor actor(ActorRig::config(), 1, std::make_shared<FixedConfirmer>(true), {},
                          rig.setup({}, local), rig.services());
    rig.raiser->answer = false;  // a window that will not come up still gets its run
    actor.act("first", located(window(1, "Editor", "a")), {});
    actor.act("second", located(window(1, "Editor", "a")), {});
    // The warm-up returned false in the first act and is still not tried in the second. warmed()
    // therefore says that a warm-up was attempted, not that it succeeded, and it stays false where
    // there is none to run.
    EXPECT_EQ(rig.warmups, local ? 1 : 0);
    EXPECT_EQ(actor.warmed(), local);
    EXPECT_EQ(rig.planner->goals.size(), 2u);
    EXPECT_EQ(rig.executors.size(), 2u);  // a new executor per act
  }
}

// A real search runtime over scripted windows and recognised text.
struct LocatorRig {
  // Shared with each runtime the locator makes, so a test can change the windows or the recognised
  // text between two searches.
  std::shared_ptr<test::FakeEnumerator> enumerator = std::make_shared<test::FakeEnumerator>();
  std::shared_ptr<test::FakeRecognizer> recognizer = std::make_shared<test::FakeRecognizer>();
  std::atomic<int> runtimesMade{0};
  std::vector<WindowSearchEvent> events;
  std::mutex eventsMutex;

  LocatorRig() {
    enumerator->set({window(1, "Mail", "Inbox"), window(2, "Finder", std::nullopt),
                     window(3, "Editor", "notes.txt"), window(4, "Browser", "Quarterly numbers"),
                     window(5, "Terminal", "shell"), window(6, "Calendar", "Week")});
    // Window 3 holds the goal used below word for word, apart from case. Window 4 has two of its
    // words in order but not the phrase. The pair separates a window that shows the goal itself
    // from one that is about its subject.
    recognizer->set(3, {"Open the Quarterly Report", "quarterly report draft"});
    recognizer->set(4, {"quarterly report figures"});
  }

  LiveWindowLocator locator() {
    WindowSearchConfiguration config;
    config.enabled = false;  // the locator turns it on for its own search
    return LiveWindowLocator(
        config,
        [this](const WindowSearchEvent& event) {
          // Events may arrive on the search's own threads, so the list is locked here and again
          // where a test reads it.
          std::lock_guard lock(eventsMutex);
          events.push_back(event);
        },
        {},
        [this](const WindowSearchConfiguration& section, const InferenceTransportFactory&) {
          // Each search builds its runtime through this factory, so the counter also proves when
          // no search was started.
          ++runtimesMade;
          EXPECT_TRUE(section.enabled);
          WindowSearchEnvironment env;
          return WindowSearchRuntime::make(
              section,
              {enumerator, std::make_shared<test::FakeCapturer>(), recognizer, std::make_shared<test::FakeEmbedder>(),
               std::make_shared<test::FakeDescriber>(), std::make_shared<test::FakeFocuser>(),
               std::make_shared<test::FakeTabEnumerator>()},
              std::move(env));
        });
  }
};

// Keeps the order of the ranking, so the first id is the best match.
std::vector<std::uint32_t> ids(const std::vector<LocatedWindow>& windows) {
  std::vector<std::uint32_t> out;
  for (const auto& w : windows) out.push_back(w.window.windowID);
  return out;
}

TEST(LiveWindowLocator, SnippetsNameTheAppAndTitle) {
  EXPECT_EQ(LiveWindowLocator::snippet(window(1, "Mail", "Inbox")), "Mail \u2014 Inbox");
  // Without a title the snippet is the application's name alone, with no dash left hanging.
  EXPECT_EQ(LiveWindowLocator::snippet(window(2, "Finder", std::nullopt)), "Finder");

  LocatorRig rig;
  auto locator = rig.locator();
  const auto found = locator.locate("mail inbox", 10);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].window.windowID, 1u);
  EXPECT_EQ(found[0].snippet, "Mail \u2014 Inbox");
  for (const auto& w : found) {
    EXPECT_EQ(w.snippet, LiveWindowLocator::snippet(w.window));
    // The goal does not mention window 2, so it need not be among the results, and its snippet is
    // checked where it does turn up.
    if (w.window.windowID == 2) {
      EXPECT_EQ(w.snippet, "Finder");
    }
  }
  // Best first.
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].score, found[i].score);
  std::lock_guard lock(rig.eventsMutex);
  EXPECT_FALSE(rig.events.empty());  // the search's events reach the sink
}

TEST(LiveWindowLocator, LongGoalsDropTheWindowThatQuotesThem) {
  LocatorRig rig;
  auto locator = rig.locator();
  // Window 3's text contains the whole goal and is taken for a window that quotes it, perhaps the
  // one it was typed in, so it is dropped. Window 4 shares words with the goal and stays.
  const auto longGoal = ids(locator.locate("open the quarterly report", 10));
  EXPECT_EQ(std::count(longGoal.begin(), longGoal.end(), 3u), 0) << testing::PrintToString(longGoal);
  EXPECT_EQ(std::count(longGoal.begin(), longGoal.end(), 4u), 1) << testing::PrintToString(longGoal);

  // A goal under 8 characters drops nothing, even where the text holds it.
  rig.recognizer->set(1, {"mail"});
  const auto shortGoal = ids(locator.locate("mail", 10));
  EXPECT_EQ(std::count(shortGoal.begin(), shortGoal.end(), 1u), 1) << testing::PrintToString(shortGoal);

  WindowIndexEntry entry;
  entry.ocrText = "Open the Quarterly Report";
  // The goal is in capitals and the text in mixed case, so the match has to ignore case on both
  // sides.
  EXPECT_TRUE(LiveWindowLocator::isSelfMatch("OPEN THE QUARTERLY REPORT", entry));
  entry.ocrText = "";
  entry.description = "someone asked to open the quarterly report today";
  // Here the goal sits in the middle of a longer description. Being contained is enough, and the
  // description counts as well as the recognised text.
  EXPECT_TRUE(LiveWindowLocator::isSelfMatch("open the quarterly report", entry));
  // At 9 characters the goal is past the limit for short goals, so the answer depends on the
  // entry, which has no text that contains it.
  EXPECT_FALSE(LiveWindowLocator::isSelfMatch("quarterly", WindowIndexEntry{}));
}

TEST(LiveWindowLocator, TheLimitCutsTheRankedList) {
  LocatorRig rig;
  auto locator = rig.locator();
  // A limit of 0 is answered before a runtime is made, which spares the cost of a search.
  EXPECT_TRUE(locator.locate("weekly calendar", 0).empty());
  EXPECT_EQ(rig.runtimesMade, 0);  // nothing to find, no search
  const auto all = ids(locator.locate("weekly calendar", 10));
  // With at least 5 windows available, the limit of 3 below really cuts the list.
  ASSERT_GE(all.size(), 5u);
  // Each call is a search of its own: below the calendar the windows match
  // nothing, and their order follows when each was captured, so the cut is
  // checked against the ranking, not against the other call's order.
  const auto three = locator.locate("weekly calendar", 3);
  ASSERT_EQ(three.size(), 3u);
  // The calendar is the one window that matches the goal, so its first place has to hold from one
  // search to the next.
  EXPECT_EQ(three[0].window.windowID, all[0]);
  for (std::size_t i = 1; i < three.size(); ++i) EXPECT_GE(three[i - 1].score, three[i].score);
  for (const auto& located : three) {
    EXPECT_NE(std::find(all.begin(), all.end(), located.window.windowID), all.end());
  }
  // Three calls were made, and the one with a limit of 0 needed no runtime.
  EXPECT_EQ(rig.runtimesMade, 2);  // a runtime of its own per call
}

}  // namespace
}  // namespace orvane
