// The agent's safety properties on a real X server: the live executor, the
// live window owners and capture on a two-monitor Xvfb under openbox, event
// recorders in the test windows and a raw-event counter on the root.
#include <gtest/gtest.h>

// The HTTP server's and Qt's headers first: Xlib's macros (Success, None,
// Bool, Status) break them.
#include <httplib.h>

#include <QCoreApplication>

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"

#include <X11/Xlib.h>

#include <array>
#include <future>
#include <thread>

#include "OrvaneAgentFeature/AgentFeature.h"
#include "OrvaneAgentFeature/LiveAgentServices.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvaneKit/Support/Executor.h"
#include "tests/support/LogCapture.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/FakeAgentSeams.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::EventRecorderWindow;
using test::RawEventCounter;
using test::RecordedEvent;
using test::TestWindow;
using test::XvfbDisplay;

constexpr const char* testAppID = "orvanetestapp";  // WM_CLASS "OrvaneTestApp"

// One two-monitor server for the binary, made the default display so the live
// services (which open $DISPLAY) use it.
XvfbDisplay& desktop() {
  static std::unique_ptr<XvfbDisplay> server = [] {
    XvfbDisplay::Options options;
    options.width = 2720;
    options.height = 1024;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    options.monitors = {Rect(0, 0, 1440, 900), Rect(1440, 0, 1280, 1024)};
    auto started = XvfbDisplay::start(options);
    if (!started) {
      ADD_FAILURE() << started.error();
      return std::unique_ptr<XvfbDisplay>{};
    }
    (*started)->exportAsDefault();
    return std::move(*started);
  }();
  if (!server) throw std::runtime_error("no Xvfb");
  return *server;
}

std::unique_ptr<EventRecorderWindow> recorder(Rect geometry, const std::string& wmClass) {
  TestWindow::Options options;
  options.geometry = geometry;
  options.wmClass = wmClass;
  options.title = wmClass + " window";
  auto made = EventRecorderWindow::create(desktop().name(), options);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

// What is held down right now: the keymap and the pointer's button mask.
struct Held {
  std::array<char, 32> keys{};
  unsigned buttons = 0;
  bool operator==(const Held&) const = default;
};

Held held(Display* display) {
  Held now;
  XQueryKeymap(display, now.keys.data());
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  now.buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  return now;
}

Point centre(const EventRecorderWindow& window) {
  const auto frame = const_cast<EventRecorderWindow&>(window).window().clientRect();
  return {frame.midX(), frame.midY()};
}

AgentConfiguration policy(ExecutionMode mode, std::set<std::string> allowed) {
  auto config = AgentConfiguration::defaultValue();
  config.policy.mode = mode;
  config.policy.confirmation = ConfirmationPolicy::never;
  config.policy.allowedBundleIDs = std::move(allowed);
  config.policy.minInterActionMs = 0;
  return config;
}

// A live runtime whose planner is scripted (or given) and whose confirmer
// answers from a script; everything else is the desktop's.
std::shared_ptr<AgentRuntime> liveRuntime(const AgentConfiguration& config, std::shared_ptr<ActionPlanning> planner,
                                          std::shared_ptr<ConfirmationProviding> confirmer = nullptr) {
  desktop();
  auto services = LiveAgentServices::runtimeServices(SnapConfiguration{}, {});
  services.makeSetup = [planner](const VLMPlannerConfiguration&, double scale, const std::vector<std::string>& denylist) {
    return AgentPlannerFactory::Setup{planner, std::make_shared<X11DisplayObserver>(scale, denylist), {}};
  };
  services.confirmer = confirmer ? confirmer : std::make_shared<FixedConfirmer>(true);
  services.makeTimer = {};
  // The test's own windows stand for other applications' windows.
  services.ownProcessID = 1;
  auto runtime = std::make_shared<AgentRuntime>(config, 1.0, std::move(services));
  Configuration configuration;
  configuration.agent = config;
  configuration.windowSearch.captureScale = 0.5;
  runtime->apply(configuration);
  return runtime;
}

std::shared_ptr<test::ScriptedPlanner> planner(std::vector<std::vector<AgentAction>> rounds) {
  std::vector<PlanResult> script;
  for (auto& round : rounds) script.emplace_back(std::move(round));
  return std::make_shared<test::ScriptedPlanner>(std::move(script));
}

std::vector<std::string> notes(const std::vector<ActionResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.note);
  return out;
}

bool hasButton(const std::vector<RecordedEvent>& events, RecordedEvent::Type type, unsigned button) {
  return std::any_of(events.begin(), events.end(),
                     [&](const RecordedEvent& e) { return e.type == type && e.detail == button; });
}

TEST(AgentSafety, AnAllowedGoalClicksTheTestApp) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  ASSERT_TRUE(app && app->activate());
  const Point at = centre(*app);
  auto runtime = liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID}),
                             planner({{AgentAction::click(at)}, {AgentAction::done("clicked the button")}}));
  const auto results = runtime->runGoal("click the button", {});
  ASSERT_EQ(results.size(), 2u) << testing::PrintToString(notes(results));
  EXPECT_EQ(results[0].note, AgentAction::click(at).previewDescription());
  EXPECT_TRUE(results[0].executed);
  EXPECT_EQ(results[1].note, "done — clicked the button");
  ASSERT_TRUE(app->waitFor([](const auto& events) {
    return hasButton(events, RecordedEvent::Type::buttonPress, 1) && hasButton(events, RecordedEvent::Type::buttonRelease, 1);
  })) << testing::PrintToString(app->events().size());
  const auto& press = app->events().front();
  EXPECT_EQ(press.rootX, static_cast<int>(at.x));
  EXPECT_EQ(press.rootY, static_cast<int>(at.y));
}

TEST(AgentSafety, DryRunPostsNoInputAtAll) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  ASSERT_TRUE(app && app->activate());
  auto counter = RawEventCounter::start(desktop().name());
  ASSERT_TRUE(counter) << counter.error();
  const Point at = centre(*app);
  const auto before = (*counter)->countAfterFlush();
  // The default policy is a dry run, whatever the allowlist says.
  auto config = AgentConfiguration::defaultValue();
  config.policy.allowedBundleIDs = {testAppID};
  auto runtime = liveRuntime(config, planner({{AgentAction::click(at)},
                                              {AgentAction::typeText("hello")},
                                              {AgentAction::keyChord({Modifier::command}, KeyCode(0))},
                                              {AgentAction::scroll(at, ScrollDirection::down, 3)},
                                              {AgentAction::drag(at, {at.x + 50, at.y + 20})},
                                              {AgentAction::done("previewed")}}));
  const auto results = runtime->runGoal("do everything", {});
  ASSERT_GE(results.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(results[i].note.starts_with("dry-run: ")) << results[i].note;
    EXPECT_FALSE(results[i].executed);
  }
  // A spoken "click item 3" under the same policy.
  ScreenInventorySnapshot snapshot;
  for (int n = 0; n < 3; ++n) {
    ScreenInventoryItem item;
    item.desktopBox = {{at.x - 10, at.y - 10}, {20, 20}};
    item.desktopPoint = at;
    snapshot.items.push_back(item);
  }
  runtime->rememberInventory(snapshot);
  const auto spoken = runtime->performScreenInventoryCommand({3, ScreenInventoryActionKind::click}, {});
  EXPECT_TRUE(spoken.note.starts_with("dry-run: ")) << spoken.note;
  EXPECT_EQ((*counter)->countAfterFlush(), before);
  EXPECT_TRUE(app->events().empty());
}

TEST(AgentSafety, NothingReachesADenylistedApplication) {
  auto target = recorder({700, 200, 300, 200}, "OrvaneTestApp");
  // The password manager covers the target and has the focus.
  auto vault = recorder({650, 150, 400, 300}, "keepassxc");
  ASSERT_TRUE(target && vault && vault->activate());
  const Point at = centre(*target);
  auto counter = RawEventCounter::start(desktop().name());
  ASSERT_TRUE(counter) << counter.error();
  const auto before = (*counter)->countAfterFlush();

  // Even on the allowlist it gets neither the click nor the typing.
  const std::string refusal = "refused: keepassxc is on the sensitive-app denylist";
  auto runtime = liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID, "keepassxc"}),
                             planner({{AgentAction::click(at)}, {AgentAction::typeText("secret")}, {AgentAction::done("x")}}));
  const auto results = runtime->runGoal("type into the vault", {});
  ASSERT_GE(results.size(), 2u) << testing::PrintToString(notes(results));
  EXPECT_EQ(results[0], ActionResult::blocked(refusal));
  EXPECT_EQ(results[1], ActionResult::blocked(refusal));

  // A command the user confirmed on an item under it, with it frontmost: the
  // policy admits the allowlisted app, the executor still refuses.
  ScreenInventorySnapshot snapshot;
  ScreenInventoryItem item;
  item.desktopBox = {{at.x - 10, at.y - 10}, {20, 20}};
  item.desktopPoint = at;
  snapshot.items.push_back(item);
  EXPECT_EQ(runtime->performScreenInventoryCommand({1, ScreenInventoryActionKind::click}, snapshot,
                                                   ScreenInventoryCommandExecution::userConfirmedLive, {}),
            ActionResult::blocked(refusal));

  // No inventory lists it; a window on the other monitor is listed.
  auto visible = recorder({1700, 300, 300, 200}, "VisibleApp");
  ASSERT_TRUE(visible);
  const auto inventory = runtime->screenInventory(LocateAnythingInventoryProfile::ui(), {});
  ASSERT_TRUE(inventory);
  bool listsVisible = false;
  for (const auto& listed : inventory->items) {
    EXPECT_EQ(listed.label.find("keepassxc"), std::string::npos) << listed.label;
    listsVisible = listsVisible || listed.label.find("VisibleApp") != std::string::npos;
  }
  EXPECT_TRUE(listsVisible);
  EXPECT_EQ((*counter)->countAfterFlush(), before);
  EXPECT_TRUE(vault->events().empty());
  EXPECT_TRUE(target->events().empty());
}

TEST(AgentSafety, TheAllowlistFollowsTheWindowUnderThePoint) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  auto other = recorder({1600, 200, 400, 300}, "OtherApp");
  ASSERT_TRUE(app && other && app->activate());
  const Point elsewhere = centre(*other);
  auto runtime =
      liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID}), planner({{AgentAction::click(elsewhere)}}));
  const auto results = runtime->runGoal("click over there", {});
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), ActionResult::blocked("app not on allowlist (otherapp)"));

  ScreenInventorySnapshot snapshot;
  ScreenInventoryItem item;
  item.desktopBox = {{elsewhere.x - 10, elsewhere.y - 10}, {20, 20}};
  item.desktopPoint = elsewhere;
  snapshot.items.push_back(item);
  EXPECT_EQ(runtime->performScreenInventoryCommand({1, ScreenInventoryActionKind::click}, snapshot,
                                                   ScreenInventoryCommandExecution::configuredPolicy, {}),
            ActionResult::blocked("app not on allowlist (otherapp)"));
  ASSERT_TRUE(other->flush());
  EXPECT_TRUE(other->events().empty());
}

// Runs a goal, aborts once `ready` holds and reports how long the run took to end.
std::pair<std::vector<ActionResult>, std::chrono::steady_clock::duration> abortDuring(
    const std::shared_ptr<AgentRuntime>& runtime, const std::function<bool()>& ready) {
  auto run = std::async(std::launch::async, [runtime] { return runtime->runGoal("a long goal", {}); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  const auto abortedAt = std::chrono::steady_clock::now();
  runtime->abort();
  auto results = run.get();
  return {std::move(results), std::chrono::steady_clock::now() - abortedAt};
}

TEST(AgentSafety, TheKillSwitchEndsAnHTTPWaitWithinOneSecondAndTheNextGoalRuns) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  ASSERT_TRUE(app && app->activate());
  auto connection = desktop().connect();
  const Held before = held(connection.get());

  // The planner endpoint holds its first reply for 30 s; the next goal's
  // first turn types into the test window and its second ends the goal.
  test::ScriptedOpenAIEndpoint endpoint;
  endpoint.script(test::ScriptedOpenAIEndpoint::held(test::ScriptedOpenAIEndpoint::error(500), 30s));
  endpoint.script(test::ScriptedOpenAIEndpoint::reply(std::nullopt, {{"type", R"({"text":"ok"})"}}));
  endpoint.script(test::ScriptedOpenAIEndpoint::reply(std::nullopt, {{"done", R"({"text":"typed it"})"}}));
  ASSERT_TRUE(endpoint.start());
  VLMPlannerConfiguration plannerConfig;
  plannerConfig.backend = PlannerBackend::localAPI;
  plannerConfig.api.baseURL = endpoint.baseURL();
  plannerConfig.api.model = "scripted";
  // The endpoint answers with tool calls; a model the catalogue does not know
  // is offered the tools only when asked to.
  plannerConfig.nativeTools = NativeToolsMode::on;
  auto setup = AgentPlannerFactory::make(plannerConfig, 0.5, {}, {}, {}, LiveAgentServices::plannerServices());
  auto runtime = liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID}), setup.planner);

  auto [results, took] = abortDuring(runtime, [&] { return !endpoint.requests().empty(); });
  EXPECT_LT(took, 1s);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "aborted (kill-switch)");
  EXPECT_EQ(held(connection.get()), before);
  for (const auto& result : results) EXPECT_FALSE(result.executed) << result.note;
  EXPECT_EQ(endpoint.requests().size(), 1u) << "nothing more was asked of the model after the abort";

  // The abort ended that goal only: the next one asks the model again and acts.
  const auto next = runtime->runGoal("type ok", {});
  EXPECT_EQ(endpoint.requests().size(), 3u);
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(next.front().executed) << testing::PrintToString(notes(next));
  EXPECT_EQ(next.back().note, "done — typed it") << testing::PrintToString(notes(next));
  EXPECT_TRUE(app->waitFor(
      [](const std::vector<test::RecordedEvent>& events) {
        std::string typed;
        for (const auto& e : events) {
          if (e.type == test::RecordedEvent::Type::keyPress && e.keysym < 0x80) typed += static_cast<char>(e.keysym);
        }
        return typed == "ok";
      },
      5s))
      << "the typed text reached the test window";
  endpoint.stop();
}

TEST(AgentSafety, TheKillSwitchEndsLongWaitsAndHeldKeysAndHoldsNothing) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  ASSERT_TRUE(app && app->activate());
  auto connection = desktop().connect();
  const Held before = held(connection.get());
  for (const auto& action : {AgentAction::wait(600000), AgentAction::holdKey(KeyCode(56), 60000)}) {
    auto script = planner({{action}});
    auto runtime = liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID}), script);
    // 200 ms into the action.
    const auto started = std::chrono::steady_clock::now();
    auto [results, took] = abortDuring(runtime, [&] {
      return !script->goals.empty() && std::chrono::steady_clock::now() - started > 200ms;
    });
    EXPECT_LT(took, 1s) << action.previewDescription();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, "aborted (kill-switch)") << testing::PrintToString(notes(results));
    EXPECT_EQ(held(connection.get()), before) << action.previewDescription();

    // The abort ended that goal only: the next goal reaches the planner (whose
    // script is spent, so it ends with nothing to do), and a command the user
    // confirmed runs too.
    const auto later = runtime->runGoal("again", {});
    EXPECT_EQ(script->goals.back(), "again");
    for (const auto& result : later) EXPECT_NE(result.note, "aborted (kill-switch)");
    EXPECT_EQ(held(connection.get()), before) << action.previewDescription();
    ScreenInventorySnapshot snapshot;
    ScreenInventoryItem item;
    item.desktopBox = {{250, 250}, {20, 20}};
    item.desktopPoint = {260, 260};
    snapshot.items.push_back(item);
    const auto confirmed = runtime->performScreenInventoryCommand(
        {1, ScreenInventoryActionKind::move}, snapshot, ScreenInventoryCommandExecution::userConfirmedLive, {});
    EXPECT_TRUE(confirmed.executed) << confirmed.note;
  }
}

// The key symbols bound to every key code of the server's keyboard map.
std::vector<KeySym> keyboardMapping(Display* display) {
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* map = XGetKeyboardMapping(display, static_cast<::KeyCode>(low), high - low + 1, &perCode);
  std::vector<KeySym> out(map, map + (high - low + 1) * perCode);
  XFree(map);
  return out;
}

TEST(AgentSafety, TheKillSwitchMidTextGivesTheBorrowedKeysBack) {
  auto app = recorder({200, 200, 400, 300}, "OrvaneTestApp");
  ASSERT_TRUE(app && app->activate());
  auto connection = desktop().connect();
  const Held before = held(connection.get());
  const auto mapping = keyboardMapping(connection.get());

  // Ideographs have no key in the server's map: the text is typed on borrowed
  // keys, batch after batch, far longer than the abort takes to land, even when
  // a loaded machine is slow to show the test the first key.
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
    text += char(0xE0 | (c >> 12));
    text += char(0x80 | ((c >> 6) & 0x3F));
    text += char(0x80 | (c & 0x3F));
  }
  auto runtime = liveRuntime(policy(ExecutionMode::autoExecuteBenign, {testAppID}), planner({{AgentAction::typeText(text)}}));
  auto [results, took] = abortDuring(runtime, [&] {
    const auto& events = app->events();
    return std::any_of(events.begin(), events.end(),
                       [](const RecordedEvent& e) { return e.type == RecordedEvent::Type::keyPress; });
  });
  EXPECT_LT(took, 1s);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "aborted (kill-switch)") << testing::PrintToString(notes(results));
  // Typing was cut short, not finished.
  EXPECT_NE(results.front().note, "typed 3000 chars") << testing::PrintToString(notes(results));
  EXPECT_EQ(held(connection.get()), before);
  EXPECT_EQ(keyboardMapping(connection.get()), mapping);
}

TEST(AgentSafety, TheFeatureHostRunsTheDesktopRuntime) {
  desktop();
  int argc = 1;
  char name[] = "agent-tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);  // the sweep's QTimer lives on this thread's loop
  test::LogCapture logs;
  Configuration configuration;
  configuration.agent.enabled = true;
  FeatureHost host({AgentFeature::descriptor({}, std::make_shared<ManualExecutor>())}, configuration,
                   PermissionStatus{Permission::accessibility, Permission::screenRecording});
  host.reconcile();
  ASSERT_TRUE(host.isRunning(FeatureID::agent));
  EXPECT_EQ(logs.count("feature agent: STARTED"), 1u);
  EXPECT_EQ(logs.count("agent runtime armed (mode dryRun)"), 1u);
  auto runtime = std::dynamic_pointer_cast<AgentControlling>(host.runtime(FeatureID::agent));
  ASSERT_NE(runtime, nullptr);
  // No planner is configured: the placeholder refuses the goal and touches nothing.
  auto counter = RawEventCounter::start(desktop().name());
  ASSERT_TRUE(counter) << counter.error();
  const auto before = (*counter)->countAfterFlush();
  const auto results = runtime->runGoal("open the editor", {});
  ASSERT_FALSE(results.empty());
  EXPECT_FALSE(results.back().success);
  EXPECT_EQ((*counter)->countAfterFlush(), before);

  configuration.agent.enabled = false;
  host.apply(configuration);
  EXPECT_FALSE(host.isRunning(FeatureID::agent));
  EXPECT_EQ(logs.count("agent runtime stopped"), 1u);
}

}  // namespace
}  // namespace orvane
