/*
 * Drives an AppCoordinator with state machine events and direct calls, and checks what comes out:
 * calls to fakes, log lines, the tray status, alerts, and what the panel and overlay were told.
 * send() runs the state machine and its effects before it returns, so the engine, status line and
 * polling can be checked right after it. Work queued for the main loop or done on another thread
 * shows only once pump() or pumpUntil() has run, and each test pumps before it checks such work.
 * RoutingTest starts its tests with the engine, window search and the agent running; the other
 * tests bring a new harness to the state they need.
 */
#include "OrvaneApp/AppCoordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include <QGuiApplication>
#include <QScreen>

#include "OrvaneApp/Menu/LoginItem.h"
#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/FakeCredentialStore.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorHarness;
using SM = AppStateMachine;

// The perf lines without their times: "send(launched) reduce+perform".
std::vector<std::string> perfLabels(const test::LogCapture& logs) {
  // Keeps the order of the log, so a caller can compare the nesting of send() calls as well as
  // their presence.
  std::vector<std::string> labels;
  // Wants exactly one decimal before "ms": "render menu-build: 0.4ms" gives "render menu-build",
  // while "0.42ms" does not match.
  static const std::regex timing(R"(^(.*): \d+\.\dms$)");
  for (const auto& message : logs.messages("perf")) {
    std::smatch match;
    // A line that does not fit stays in the list with a prefix, so a changed log format fails the
    // comparison instead of dropping out of it.
    if (std::regex_match(message, match, timing)) labels.push_back(match[1]);
    else labels.push_back("unparsed: " + message);
  }
  return labels;
}

// Builds on a default Configuration, not on the running one. Sending the result therefore replaces
// every other setting too, not just these three switches.
Configuration withFeatures(bool speech, bool search, bool agent) {
  Configuration c;
  c.speechToText.enabled = speech;
  c.windowSearch.enabled = search;
  c.agent.enabled = agent;
  return c;
}

// Runs each row on its own harness: set the fakes, send the events in order, then compare the
// calls, the perf lines and the final state. Nothing is pumped, so all that a row expects must
// happen inside send().
TEST(AppCoordinator, EventRoadTable) {
  struct Case {
    std::string name;
    // Whether the engine that the harness makes can start. With false the engine is still made, so
    // "makeEngine" is logged, but the status line reports the failed start.
    bool tapInstalls;
    // What the fake permission service answers when it is read. The events carry their own flag,
    // and the menuOpened row depends on the service because that event carries none.
    bool accessibility;
    std::vector<SM::Event> events;
    std::vector<std::string> calls;  // fakes, in order
    std::vector<std::string> perf;
    std::string statusLine;
    bool engineRunning;
    bool polling;
  };
  Configuration moveOff;
  moveOff.moveEnabled = false;
  // In the launch rows the engineStartResult lines come before those of launched. The start result
  // is sent from inside the perform step of launched, so the inner send() runs to its end before
  // the outer one logs its own first line. The menuOpened row nests permissionChanged in the same
  // way.
  const std::vector<Case> cases = {
      {"launch granted starts the engine",
       true,
       true,
       {SM::Launched{true}},
       {"makeEngine"},
       {"send(engineStartResult) reduce+perform", "send(engineStartResult) syncFeatureHost",
        "render menu-build", "send(engineStartResult) render", "send(launched) reduce+perform",
        "send(launched) syncFeatureHost", "render menu-build", "send(launched) render"},
       "● Active | disabled",
       true,
       false},
      {"a failed start reports false at once",
       false,
       true,
       {SM::Launched{true}},
       {"makeEngine"},
       {"send(engineStartResult) reduce+perform", "send(engineStartResult) syncFeatureHost",
        "render menu-build", "send(engineStartResult) render", "send(launched) reduce+perform",
        "send(launched) syncFeatureHost", "render menu-build", "send(launched) render"},
       "⚠ Couldn’t start (tap unavailable) | disabled",
       false,
       false},
      {"launch refused prompts and polls",
       true,
       false,
       {SM::Launched{false}},
       {"requestAccessibility"},
       {"send(launched) reduce+perform", "send(launched) syncFeatureHost", "render menu-build",
        "send(launched) render"},
       "⚠ Needs input access | disabled",
       false,
       true},
      {"menu opened reads the permission",
       true,
       false,
       {SM::Launched{false}, SM::MenuOpened{}},
       {"requestAccessibility"},
       {"send(launched) reduce+perform", "send(launched) syncFeatureHost", "render menu-build",
        "send(launched) render", "send(permissionChanged) reduce+perform", "send(permissionChanged) syncFeatureHost",
        "render menu-build", "send(permissionChanged) render", "send(menuOpened) reduce+perform",
        "send(menuOpened) syncFeatureHost", "render menu-build", "send(menuOpened) render"},
       "⚠ Needs input access | disabled",
       false,
       true},
      {"a configuration change is applied and saved",
       true,
       true,
       {SM::Launched{true}, SM::ConfigChanged{moveOff}},
       {"makeEngine", "save"},
       {},
       "● Active | disabled",
       true,
       false},
      {"permission revoked stops the engine and polls",
       true,
       true,
       {SM::Launched{true}, SM::PermissionChanged{false}},
       {"makeEngine"},
       {},
       "⚠ Permission revoked — re-grant to resume | disabled",
       false,
       true},
      {"a tick with the permission back starts a new engine",
       true,
       true,
       {SM::Launched{true}, SM::PermissionChanged{false}, SM::Tick{true}},
       {"makeEngine", "makeEngine"},
       {},
       "● Active | disabled",
       true,
       false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    CoordinatorHarness h;
    // Must be set before the events, because the engine is made while Launched is handled.
    h.tapInstalls = row.tapInstalls;
    h.permissions->set(row.accessibility ? PermissionStatus{Permission::accessibility} : PermissionStatus{});
    // Begins after the harness is built, so lines logged during its construction stay out of the
    // comparison.
    test::LogCapture logs;
    for (const auto& event : row.events) h->send(event);
    EXPECT_EQ(h.log.calls(), row.calls);
    // An empty perf list means that the row does not check the perf lines, not that none are
    // expected.
    if (!row.perf.empty()) {
      EXPECT_EQ(perfLabels(logs), row.perf);
    }
    EXPECT_EQ(h.statusLine(), row.statusLine);
    EXPECT_EQ(h->isEngineRunning(), row.engineRunning);
    EXPECT_EQ(h->isPolling(), row.polling);
  }
}

// Follows one changed field to the store and back to currentConfiguration(), and makes sure that a
// save that works shows no alert.
TEST(AppCoordinator, TheMovedConfigurationReachesTheRunningEngineAndTheStore) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  ASSERT_TRUE(h->isEngineRunning());
  // config() starts from the running configuration and returns the changed one, so moveEnabled is
  // the one field that differs. Nothing is applied until the event is sent.
  auto changed = h->config([](Configuration& c) { c.moveEnabled = false; });
  h->send(SM::ConfigChanged{changed});
  // Stops the test here when nothing was saved, since the next line dereferences the optional.
  ASSERT_TRUE(h.store->saved);
  EXPECT_FALSE(h.store->saved->moveEnabled);
  EXPECT_FALSE(h->currentConfiguration().moveEnabled);
  EXPECT_TRUE(h.alerts->shown.empty());
}

// Asks for polling twice, then lets one granted tick end it. The last event arrives when the timer
// is already gone, and it must neither fail nor start a new one.
TEST(AppCoordinator, OnePollTimerAtMostAndStopPollingWithoutOneDoesNothing) {
  CoordinatorHarness h;
  h.permissions->set({});
  h->send(SM::Launched{false});
  ASSERT_TRUE(h->isPolling());
  // userRequestedPermission asks to poll again while a timer runs.
  h->send(SM::UserRequestedPermission{});
  EXPECT_TRUE(h->isPolling());
  h.permissions->set(PermissionStatus{Permission::accessibility});
  h->send(SM::Tick{true});
  EXPECT_FALSE(h->isPolling());
  EXPECT_TRUE(h->isEngineRunning());
  // Resends the running configuration, so the event itself brings no change and polling has to
  // stay as it was.
  h->send(SM::ConfigChanged{h->currentConfiguration()});
  EXPECT_FALSE(h->isPolling());
}

TEST(AppCoordinator, ThePollTimerSendsTicksThroughTheMainThread) {
  CoordinatorHarness h;
  h.permissions->set({});
  h->send(SM::Launched{false});
  // No event tells the coordinator about this grant. Only the timer's own reading of the
  // permission can start the engine, and the 10 s limit leaves a slow machine ample room beyond
  // the 1.5 s interval.
  h.permissions->set(PermissionStatus{Permission::accessibility});
  // The timer fires after 1.5 s; its tick then starts the engine.
  EXPECT_TRUE(h.pumpUntil([&] { return h->isEngineRunning(); }, 10s));
  EXPECT_FALSE(h->isPolling());
}

// Checks the three things that stopping the engine has to clear: the snap preview, read through
// isVisible(), and the overlay and panel fakes, which keep lists of their calls.
TEST(AppCoordinator, StopEngineHidesThePreviewTheOverlayAndThePanel) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  // Shown directly, so there is something to hide without acting out a drag.
  h->snapOverlay().show(ZonePreview{SnapZone::leftHalf, Rect(0, 0, 640, 800)});
  ASSERT_TRUE(h->snapOverlay().isVisible());
  h->send(SM::PermissionChanged{false});
  EXPECT_FALSE(h->isEngineRunning());
  EXPECT_FALSE(h->snapOverlay().isVisible());
  // The list covers the whole run from construction on, so one "hide" also proves that the launch
  // did not touch the overlay. The same holds for the panel below.
  EXPECT_EQ(h.overlay->calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(h.panel->calls, std::vector<std::string>{"hide"});
  // Again with nothing running: everything is hidden once more, nothing breaks.
  h->send(SM::Tick{false});
  EXPECT_FALSE(h->snapOverlay().isVisible());
}

// A configuration change takes two steps to reach the features: send() schedules the apply, and a
// later turn of the main loop carries it out. Between the two the setting is on while the runtime
// is not.
TEST(AppCoordinator, AConfigChangeReachesTheFeatureHostOnlyWithTheScheduledApply) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  // Lets the apply scheduled by the launch finish first. Left pending, it could blur which apply
  // starts window search.
  h.pump();
  h.permissions->set({Permission::accessibility, Permission::microphone, Permission::screenRecording});
  // Makes the coordinator read the changed fake before the configuration is sent, so window search
  // has all it needs and only the pending apply holds it back.
  h->refreshPermissions();
  test::LogCapture logs;
  h->send(SM::ConfigChanged{withFeatures(false, true, false)});
  EXPECT_FALSE(h->featureHost().isRunning(FeatureID::windowSearch));
  EXPECT_EQ(h->windowSearchUnavailableReason(), "Window search is enabled but the runtime is not running yet.");
  h.pump();
  EXPECT_TRUE(h->featureHost().isRunning(FeatureID::windowSearch));
  EXPECT_EQ(h->windowSearchUnavailableReason(), std::nullopt);
  auto labels = perfLabels(logs);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "featureHost.apply"), labels.end());

  // configReconciled applies too, but asks for no permission.
  h.permissions->set(PermissionStatus{Permission::accessibility});
  // Drops the earlier calls, so the loop below judges only what the reconciled configuration
  // causes.
  h.log.clear();
  // Turns on dictation and the agent while the microphone and screen recording are missing, which
  // is the case where a ConfigChanged would ask for them.
  h->send(SM::ConfigReconciled{withFeatures(true, false, true)});
  h.pump();
  // rfind with position 0 tests for a prefix: "request microphone" gives 0 and fails, whereas
  // "requestAccessibility" has no space after "request" and gives npos.
  for (const auto& call : h.log.calls()) EXPECT_EQ(call.rfind("request ", 0), std::string::npos) << call;
  // This capture began before the first ConfigChanged, so that change is covered as well: its
  // permissions were all granted and it had nothing to log.
  EXPECT_TRUE(logs.messages("permissions").empty());
}

// The listener follows the content of the configuration, not the number of events. The count stays
// 0 on a menu opening, goes to 1 when resizing is turned off, and stays 1 when the same
// configuration is sent again.
TEST(AppCoordinator, OnConfigDidChangeOnlyWhenTheAnnouncedConfigurationDiffers) {
  CoordinatorHarness h;
  int announced = 0;
  h->send(SM::Launched{true});  // the first render stores the configuration, with no listener yet
  h->onConfigDidChange = [&] { ++announced; };
  h->send(SM::MenuOpened{});
  EXPECT_EQ(announced, 0);
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.resizeEnabled = false; })});
  EXPECT_EQ(announced, 1);
  h->send(SM::ConfigChanged{h->currentConfiguration()});
  EXPECT_EQ(announced, 1);
}

// startsAtLogin() answers from a cached value. Setting it updates the cache at once, while a
// change made to the entry on disk is noticed when the menu opens.
TEST(AppCoordinator, MenuOpenedReReadsStartAtLogin) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  EXPECT_FALSE(h->startsAtLogin());
  h->setStartsAtLogin(true);
  EXPECT_TRUE(h->startsAtLogin());
  // Taken away without telling the coordinator, so its answer can change only by reading the disk
  // again.
  std::filesystem::remove(LoginItem::entryPath());
  EXPECT_TRUE(h->startsAtLogin());  // cached
  h->send(SM::MenuOpened{});
  EXPECT_FALSE(h->startsAtLogin());
}

// Emits the Qt screen signals by hand, because the displays do not change during a test. One
// signal type is used before the launch and the other after it, so both connections matter.
TEST(AppCoordinator, ADisplayChangeUpdatesOnlyARunningEngine) {
  CoordinatorHarness h;
  // Nothing runs: the screens are not even read.
  for (QScreen* screen : QGuiApplication::screens()) emit screen->geometryChanged(screen->geometry());
  EXPECT_EQ(h.log.count("currentScreens"), 0);
  h->send(SM::Launched{true});
  for (QScreen* screen : QGuiApplication::screens()) emit screen->availableGeometryChanged(screen->geometry());
  // One reading for each signal: two screens give 2. The equality also needs the launch itself to
  // read no screens, which agrees with the calls listed in EventRoadTable.
  EXPECT_EQ(h.log.count("currentScreens"), static_cast<int>(QGuiApplication::screens().size()));
}

// --- Lost settings ---

TEST(AppCoordinator, TheFirstFailedSaveOfALaunchWarnsOnceEveryFailureIsLogged) {
  CoordinatorHarness h;
  // Stays set for the whole test, so both configuration changes below fail to save.
  h.store->failure = ConfigurationStoreError::directory("Not a directory");
  test::LogCapture logs;
  h->send(SM::Launched{true});
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = false; })});
  EXPECT_TRUE(h.alerts->shown.empty()) << "the alert waits until the event is handled";
  h.pump();
  // A second failure in the same launch: it must reach the log, but must not add another alert.
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = true; })});
  h.pump();
  // Fatal on purpose, since the lines below index the first alert.
  ASSERT_EQ(h.alerts->shown.size(), 1u);
  EXPECT_EQ(h.alerts->shown[0].style, Alert::Style::warning);
  EXPECT_EQ(h.alerts->shown[0].messageText, "Settings could not be saved");
  EXPECT_NE(h.alerts->shown[0].informativeText.find("/nowhere/orvane/config.json: Not a directory"),
            std::string::npos);
  auto errors = logs.messages("app");
  // Two failed saves give two log lines against the single alert above.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "failed to save config: Not a directory"), 2);
  // A failed save does not roll anything back: the running configuration holds the last change
  // although the store refused it.
  EXPECT_TRUE(h->currentConfiguration().moveEnabled);
}

// The warning row stays in the menu all the time and switches between hidden and disabled. Each
// save decides it anew, so the first one that works hides the row again.
TEST(AppCoordinator, TheTrayShowsThatSettingsAreNotSavedWhileSavesFail) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  auto rowBeforeConfigFile = [&] {
    const std::string dump = test::dumpMenu(*h.menu->menu());
    // Finds the newline that ends the row above, then the one before it, and returns the text
    // between them. In "A\nB\nOpen Config File…\n" row is 3 and start is 1, so the result is "B".
    // The entry must be in the menu for this to hold.
    const auto row = dump.find("\nOpen Config File…\n");
    const auto start = dump.rfind('\n', row - 1);
    return dump.substr(start + 1, row - start - 1);
  };
  EXPECT_EQ(rowBeforeConfigFile(), "Settings are not being saved | hidden");
  h.store->failure = ConfigurationStoreError::fileWrite("Is a directory");
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = false; })});
  EXPECT_EQ(rowBeforeConfigFile(), "Settings are not being saved | disabled");
  h.store->failure.reset();
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = true; })});
  EXPECT_EQ(rowBeforeConfigFile(), "Settings are not being saved | hidden");
}

// A key the keyring refuses no longer fails the save: the settings are saved,
// and one notice says the key lasts only this session.
TEST(AppCoordinator, AKeyTheKeyringRefusesIsToldOnceAndTheSettingsAreSaved) {
  // The process id keeps test processes that run at the same time apart, and the removal below
  // clears what an earlier run with the same id left behind.
  const auto folder = std::filesystem::temp_directory_path() / ("orvane-keys-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto keys = std::make_shared<test::FakeCredentialStore>();
  keys->writeError = CredentialError::failed("cannot find the default keyring");
  // A real file store over a fake keyring, so the settings do go to disk and only the key is
  // refused.
  auto store = std::make_shared<FileConfigurationStore>(keys, folder / "orvane" / "config.json");
  test::CoordinatorOptions options;
  options.store = store;
  CoordinatorHarness h(Configuration::defaultValue(), options);
  h->send(SM::Launched{true});
  h->send(SM::ConfigChanged{h->config([](Configuration& c) {
    c.moveEnabled = false;
    c.agent.vlmPlanner.api = {"https://planner.example.com/v1", "sk-typed", "planner"};
  })});
  h.pump();
  ASSERT_EQ(h.alerts->shown.size(), 1u);
  EXPECT_EQ(h.alerts->shown[0].messageText, "The API key will not be remembered");
  EXPECT_NE(h.alerts->shown[0].informativeText.find(
                "the API key for the agent's planner is kept for this session only: cannot find the default keyring"),
            std::string::npos)
      << h.alerts->shown[0].informativeText;
  // load() reads the file again, which proves the write; the running configuration alone would
  // not.
  EXPECT_FALSE(store->load().moveEnabled) << "the rest was saved";
  EXPECT_EQ(h->currentConfiguration().agent.vlmPlanner.api.apiKey, "sk-typed") << "kept for the session";

  // Further changes save as well, without telling it again; a keyring that
  // takes the key at last ends it.
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.resizeEnabled = false; })});
  // Gives a second notice the chance to appear before the count is checked.
  h.pump();
  EXPECT_EQ(h.alerts->shown.size(), 1u);
  keys->heal();
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.resizeEnabled = true; })});
  h.pump();
  EXPECT_EQ(h.alerts->shown.size(), 1u);
  // The last change touched only resizeEnabled, yet the key arrived: saving offers the session's
  // key to the keyring again. at() throws when the entry is missing, which fails the test.
  EXPECT_EQ(keys->items.at("agent.vlmPlanner"), "sk-typed");
  std::filesystem::remove_all(folder);
}

// --- Permissions ---

TEST(AppCoordinator, DictationWithoutTheMicrophoneAsksOnceALaunch) {
  // Turns dictation on, off and on again within one launch, where the second turning on must not
  // ask for the microphone again.
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  test::LogCapture logs;
  h->send(SM::ConfigChanged{withFeatures(true, false, false)});
  ASSERT_TRUE(h.pumpUntil([&] { return h.log.count("request microphone") == 1; }));
  h->send(SM::ConfigChanged{withFeatures(false, false, false)});
  h->send(SM::ConfigChanged{withFeatures(true, false, false)});
  h.pump();
  EXPECT_EQ(h.log.count("request microphone"), 1);
  // Both times that dictation is turned on are logged, so the second one was considered and then
  // held back by the flag, not overlooked.
  EXPECT_EQ(logs.messages("permissions"),
            (std::vector<std::string>{"auto-request STT: missing=[microphone] alreadyRequestedMic=false",
                                      "auto-request STT: missing=[microphone] alreadyRequestedMic=true"}));
}

// Window search and the agent need the same permission, so they have to share one request. The
// three changes are sent without pumping, which means that a later one can come while the first
// request is still under way.
TEST(AppCoordinator, WindowSearchThenTheAgentAskForScreenRecordingOnce) {
  CoordinatorHarness h;
  h->send(SM::Launched{true});
  h->send(SM::ConfigChanged{withFeatures(false, true, false)});
  h->send(SM::ConfigChanged{withFeatures(false, true, true)});
  h->send(SM::ConfigChanged{withFeatures(false, false, true)});
  // Waits for at least one so that a surplus request does not use up the time limit; the exact
  // count is checked after one more pump.
  ASSERT_TRUE(h.pumpUntil([&] { return h.log.count("request screenRecording") >= 1; }));
  h.pump();
  EXPECT_EQ(h.log.count("request screenRecording"), 1);
}

// grantPermission() asks for the permission, and when it is still missing afterwards an alert
// explains what this platform needs. The table pairs each permission with its title and one phrase
// from that explanation.
TEST(AppCoordinator, ARefusedGrantShowsWhatThePermissionNeedsHere) {
  struct Case {
    Permission permission;
    std::string message;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {Permission::accessibility, "Accessibility is not available", "XInput2 2.2"},
      {Permission::microphone, "The microphone is not available", "PipeWire-Pulse"},
      {Permission::screenRecording, "Screen capture is not available", "root window"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    CoordinatorHarness h;
    h.permissions->set({});
    h->grantPermission(row.permission);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.alerts->shown.empty(); }));
    EXPECT_EQ(h.alerts->shown[0].messageText, row.message);
    EXPECT_NE(h.alerts->shown[0].informativeText.find(row.mentions), std::string::npos);
  }
  // Granted: no alert.
  CoordinatorHarness h;
  h.permissions->set({Permission::accessibility, Permission::microphone});
  h->grantPermission(Permission::microphone);
  // The absence of an alert means something only once the request has been made, so the test waits
  // for that first.
  ASSERT_TRUE(h.pumpUntil([&] { return h.log.count("request microphone") == 1; }));
  h.pump();
  EXPECT_TRUE(h.alerts->shown.empty());
}

// Callers can look up all three permissions and all three features without testing for missing
// keys. Without registered features the map keeps its entries, each with an empty set.
TEST(AppCoordinator, GrantsAndMissingPermissionsAlwaysHoldThreeEntries) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "features registered" : "no features");
    // withoutFeatures(true) keeps the features registered in spite of its name; false leaves them
    // out.
    CoordinatorHarness h(withFeatures(true, true, true), test::CoordinatorOptions::withoutFeatures(registered));
    h.permissions->set(PermissionStatus{Permission::microphone});
    auto grants = h->permissionGrants();
    EXPECT_EQ(grants, (std::map<Permission, bool>{
                          {Permission::accessibility, false}, {Permission::microphone, true},
                          {Permission::screenRecording, false}}));
    auto missing = h->missingPermissionsByFeatureMap();
    ASSERT_EQ(missing.size(), 3u);
    if (registered) {
      // The microphone is the one permission granted, so dictation lacks just accessibility, while
      // window search lacks both of the permissions it needs.
      EXPECT_EQ(missing[FeatureID::speechToText], (std::set<Permission>{Permission::accessibility}));
      EXPECT_EQ(missing[FeatureID::windowSearch],
                (std::set<Permission>{Permission::accessibility, Permission::screenRecording}));
    } else {
      for (auto& [feature, permissions] : missing) EXPECT_TRUE(permissions.empty());
    }
  }
}

// --- Routing ---

TEST(AppCoordinator, WindowSearchReasonsTable) {
  struct Case {
    std::string name;
    bool registered;
    Configuration configuration;
    PermissionStatus permissions;
    // Whether the main loop runs after the change. With false the scheduled apply is still
    // pending, which is how the "not started yet" row differs from "running".
    bool applied;
    // No value means that window search can be used.
    std::optional<std::string> reason;
  };
  const PermissionStatus all{Permission::accessibility, Permission::microphone, Permission::screenRecording};
  const std::vector<Case> cases = {
      {"not registered", false, withFeatures(false, true, false), all, true,
       "Window search is not included in this build."},
      {"disabled", true, withFeatures(false, false, false), all, true, "Window search is disabled in Settings."},
      {"missing permissions", true, withFeatures(false, true, false), PermissionStatus{Permission::microphone}, true,
       "Window search is waiting for permission: accessibility, screenRecording."},
      {"not started yet", true, withFeatures(false, true, false), all, false,
       "Window search is enabled but the runtime is not running yet."},
      {"running", true, withFeatures(false, true, false), all, true, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Launched is not sent in this test: the scheduled apply starts window search without the
    // engine.
    CoordinatorHarness h({}, test::CoordinatorOptions::withoutFeatures(row.registered));
    h.permissions->set(row.permissions);
    h->refreshPermissions();
    h->send(SM::ConfigChanged{row.configuration});
    if (row.applied) h.pump();
    EXPECT_EQ(h->windowSearchUnavailableReason(), row.reason);
  }
}

// Grants every permission, launches, and turns on window search and the agent but not dictation.
// Tests begin with an idle agent and no alerts shown.
struct RoutingTest : ::testing::Test {
  void SetUp() override {
    h.permissions->set({Permission::accessibility, Permission::microphone, Permission::screenRecording});
    h->send(SM::Launched{true});
    h->send(SM::ConfigChanged{withFeatures(false, true, true)});
    h.pump();
    // The fakes exist once the apply has started their features. A fatal failure in SetUp makes
    // GoogleTest skip the test body, which would otherwise use null pointers.
    ASSERT_TRUE(h.search && h.agent);
  }
  CoordinatorHarness h;
};

TEST_F(RoutingTest, AnEmptyQueryNeverReachesTheRuntimeAndTheQueryIsPrivateInTheLog) {
  std::optional<bool> answer;
  test::LogCapture logs;
  h->runWindowSearch(" \n\t ", WindowSearchInput::text, [&](bool acted) { answer = acted; });
  // Answered before the call returns, without pumping. An optional with no value is not equal to
  // false, so a callback that was not called fails here too.
  EXPECT_EQ(answer, false);
  EXPECT_EQ(logs.messages("voice.commands"), std::vector<std::string>{"window search ignored: empty query"});

  // The variable changes while the process runs, so it has to be read when a line is written and
  // not just once at the start.
  for (bool privateShown : {false, true}) {
    SCOPED_TRACE(privateShown ? "ORVANE_LOG_PRIVATE=1" : "private");
    if (privateShown) ::setenv("ORVANE_LOG_PRIVATE", "1", 1);
    else ::unsetenv("ORVANE_LOG_PRIVATE");
    logs.clear();
    answer.reset();
    // The spaces and the newline are trimmed before the search: the runtime and the log both get
    // "mail".
    h->runWindowSearch("  mail\n", WindowSearchInput::voice, [&](bool acted) { answer = acted; });
    ASSERT_TRUE(h.pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(logs.messages("voice.commands"),
              std::vector<std::string>{std::string("window search completed: acted=true query=\"") +
                                       (privateShown ? "mail" : "<private>") + "\""});
  }
  ::unsetenv("ORVANE_LOG_PRIVATE");
  EXPECT_EQ(h.log.count("search mail (voice)"), 2);
  h->warmWindowSearch();
  h->cancelWindowSearch();
  EXPECT_EQ(h.log.count("warm"), 1);
  EXPECT_EQ(h.log.count("cancelInFlight"), 1);
}

// The coordinator holds a handle to the current goal. An aborted goal gives it up at once but
// reports later, and that late end must not clear the handle of the goal started since, or a
// fourth goal could run beside the third.
TEST_F(RoutingTest, OneGoalAtATimeAndAnAbortedGoalFinishingLateLeavesTheNewerHandle) {
  // One inner list for each time a callback runs, so a goal that reports twice shows up as size 2.
  std::vector<std::vector<ActionResult>> first, second, third, fourth;
  h->runAgentGoal("open mail", [&](auto results) { first.push_back(results); });
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->goals.waiting() == 1; }));
  // Refused while the first goal is held at the gate, and the refusal arrives before the call
  // returns.
  h->runAgentGoal("second", [&](auto results) { second.push_back(results); });
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], std::vector<ActionResult>{ActionResult::blocked("an agent goal is already running")});

  h->abortAgent();
  EXPECT_EQ(h.log.count("abort"), 1);
  EXPECT_FALSE(h->isAgentGoalRunning());
  // A new goal starts at once; the aborted one still runs and will report.
  h->runAgentGoal("third", [&](auto results) { third.push_back(results); });
  EXPECT_TRUE(h->isAgentGoalRunning());
  ASSERT_TRUE(h.pumpUntil([&] { return first.size() == 1; })) << "the aborted goal never reported";
  EXPECT_EQ(first[0][0].note, "stopped open mail");

  // The aborted goal's end left the third goal's handle: a fourth is blocked.
  EXPECT_TRUE(h->isAgentGoalRunning());
  h->runAgentGoal("fourth", [&](auto results) { fourth.push_back(results); });
  ASSERT_EQ(fourth.size(), 1u);
  EXPECT_EQ(fourth[0][0].note, "an agent goal is already running");

  // The aborted goal has reported by now, so the one waiting is the third, and openOnce() releases
  // that one.
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->goals.waiting() == 1; }));
  h.agent->goals.openOnce();
  ASSERT_TRUE(h.pumpUntil([&] { return third.size() == 1; }));
  EXPECT_EQ(third[0], (std::vector<ActionResult>{ActionResult{true, true, "did third"}}));
  EXPECT_FALSE(h->isAgentGoalRunning());
}

// With the agent off, each of the three entry points answers at once, without pumping: the goal
// and the command through their callbacks, the inventory through an alert.
TEST(AppCoordinator, WithoutTheAgentAGoalIsBlocked) {
  CoordinatorHarness h;
  std::vector<ActionResult> results;
  h->runAgentGoal("anything", [&](auto r) { results = r; });
  EXPECT_EQ(results, std::vector<ActionResult>{ActionResult::blocked("agent feature not enabled / not permitted")});
  std::optional<ActionResult> command;
  h->runScreenInventoryCommand({3, ScreenInventoryActionKind::click}, [&](ActionResult r) { command = r; });
  EXPECT_EQ(command, ActionResult::blocked(std::string(AppCoordinator::inventoryNeedsAgent)));
  h->showScreenInventory();
  ASSERT_EQ(h.alerts->shown.size(), 1u);
  EXPECT_EQ(h.alerts->shown[0].messageText, "Screen inventory unavailable");
  EXPECT_EQ(h.alerts->shown[0].informativeText, AppCoordinator::inventoryNeedsAgent);
  // The refusal comes before the panel is shown in its loading state.
  EXPECT_TRUE(h.panel->calls.empty());
}

TEST_F(RoutingTest, ShutdownJoinsARunningGoalAfterStoppingTheAgent) {
  bool reported = false;
  h->runAgentGoal("long", [&](auto) { reported = true; });
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->goals.waiting() == 1; }));
  // The fake agent ends its goal only when released; stopping the feature
  // host stops the runtime, after which the test lets the goal end.
  std::jthread releaser([&] {
    while (h.log.count("agent stop") == 0) std::this_thread::sleep_for(1ms);
    h.agent->goals.openOnce();
  });
  // Blocks this thread until the goal has ended, which is why another thread has to release it. If
  // shutdown joined the goal before stopping the agent, the releaser would wait for "agent stop"
  // forever and the test would hang.
  h->shutdown();
  EXPECT_EQ(h.agent->goals.waiting(), 0);
  // The goal's report is queued for the main loop and is still delivered after the shutdown.
  h.pump();
  EXPECT_TRUE(reported);
}

// --- The screen inventory ---

TEST_F(RoutingTest, TwoBuildsInARowShowOnlyTheSecond) {
  h->showScreenInventory();
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->inventories.waiting() == 1; }));
  h.pump();                  // the first build's first step reaches the panel
  h->showScreenInventory();  // cancels and joins the first build; its late step is dropped
  // builds == 2 makes certain that the build now at the gate is the second one.
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->inventories.waiting() == 1 && h.agent->builds == 2; }));
  h.pump();
  h.agent->inventories.openOnce();
  ASSERT_TRUE(h.pumpUntil([&] {
    return std::find(h.panel->calls.begin(), h.panel->calls.end(), "show 3 items") != h.panel->calls.end();
  }));
  h.pump();
  // Nothing from build 1 follows the second "loading" line, so its late step was dropped although
  // the build did send it.
  EXPECT_EQ(h.panel->calls, (std::vector<std::string>{"loading Building screen inventory...",
                                                      "progress step of build 1",
                                                      "loading Building screen inventory...",
                                                      "progress step of build 2", "show 3 items"}));
  // Each request hides the old marks before it builds; only the finished second build draws its 3
  // items.
  EXPECT_EQ(h.overlay->calls, (std::vector<std::string>{"hide", "hide", "show 3 for 8s"}));
  EXPECT_TRUE(h.alerts->shown.empty());
  // Every build scans for the built-in interface elements.
  EXPECT_EQ(h.agent->profiles, (std::vector<LocateAnythingInventoryProfile>(2, LocateAnythingInventoryProfile::ui())));
}

TEST_F(RoutingTest, ClosingThePanelDuringABuildShowsNoAlert) {
  h->showScreenInventory();
  // Waits for both the loading line and the first step, so the panel's list is complete before the
  // close and any later entry stands out.
  ASSERT_TRUE(h.pumpUntil([&] { return h.agent->inventories.waiting() == 1 && h.panel->calls.size() == 2; }));
  h.panel->onClose();  // cancels and joins the build, which still sends a late step
  h.pump();
  EXPECT_TRUE(h.alerts->shown.empty());
  EXPECT_EQ(h.panel->calls, (std::vector<std::string>{"loading Building screen inventory...",
                                                      "progress step of build 1"}));
}

TEST_F(RoutingTest, AnEmptyInventoryGivesTheStatusAndTheAlert) {
  // A build that succeeds but finds nothing has to be told to the user, both in the panel and in
  // an alert.
  h.agent->itemsPerBuild = 0;
  h->showScreenInventory();
  h.agent->inventories.openOnce();
  ASSERT_TRUE(h.pumpUntil([&] { return !h.alerts->shown.empty(); }));
  EXPECT_EQ(h.panel->calls.back(), "status " + std::string(AppCoordinator::inventoryEmpty));
  EXPECT_EQ(h.alerts->shown[0].informativeText, AppCoordinator::inventoryEmpty);
}

// Every panel command asks first. After Run, a click hides the panel so that it cannot cover the
// target, while a move leaves it open; after Cancel, nothing reaches the agent.
TEST_F(RoutingTest, PanelCommandsConfirmHideForClicksAndRunLive) {
  ScreenInventorySnapshot snapshot;
  snapshot.items.resize(3);
  struct Case {
    std::string name;
    ScreenInventoryCommand command;
    int answer;  // 0 Run, 1 Cancel
    std::vector<std::string> panel;
    // Empty means that the text is not checked: the "declined" row already covers the same click
    // prompt.
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"declined", {3, ScreenInventoryActionKind::click}, 1, {"status Cancelled click item 3."},
       "Run click item 3. The inventory panel will hide briefly so the action lands on the screen item, then return "
       "with the result."},
      {"move keeps the panel", {2, ScreenInventoryActionKind::move}, 0,
       {"status Running move pointer item 2... (loading)", "status Ran move pointer item 2."},
       "Move the pointer to item 2."},
      {"click hides it first", {3, ScreenInventoryActionKind::click}, 0,
       {"status Running click item 3. Hiding the panel briefly so the action lands on the screen item. (loading)",
        "hide", "status Ran click item 3."},
       ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    h.panel->calls.clear();
    h.alerts->shown.clear();
    h.alerts->answers = {row.answer};
    // Two rows act on item 3, so the counts of one must not carry over into the next.
    h.log.clear();
    h.panel->onCommand(row.command, snapshot);
    // Not asserted on purpose: after a timeout the comparison below still runs and shows which
    // calls were made.
    h.pumpUntil([&] { return h.panel->calls.size() >= row.panel.size(); }, 5s);
    h.pump();
    EXPECT_EQ(h.panel->calls, row.panel);
    ASSERT_EQ(h.alerts->shown.size(), 1u);
    EXPECT_EQ(h.alerts->shown[0].messageText, "Run item action?");
    EXPECT_EQ(h.alerts->shown[0].buttons, (std::vector<std::string>{"Run", "Cancel"}));
    if (!row.prompt.empty()) {
      EXPECT_EQ(h.alerts->shown[0].informativeText, row.prompt);
    }
    // Run logs one live command, for example "panel command 3 userConfirmedLive"; Cancel logs
    // none.
    EXPECT_EQ(h.log.count("panel command " + std::to_string(row.command.itemNumber) + " userConfirmedLive"),
              row.answer == 0 ? 1 : 0);
  }
  // The spoken path keeps the configured policy.
  std::optional<ActionResult> spoken;
  h->runScreenInventoryCommand({4, ScreenInventoryActionKind::doubleClick}, [&](ActionResult r) { spoken = r; });
  ASSERT_TRUE(h.pumpUntil([&] { return spoken.has_value(); }));
  EXPECT_EQ(h.log.count("command 4 configuredPolicy"), 1);
}

TEST_F(RoutingTest, ABlockedPanelCommandShowsTheNote) {
  ScreenInventorySnapshot snapshot;
  snapshot.items.resize(3);
  h.agent->commandResult = ActionResult::blocked("denied by policy");
  test::LogCapture logs;
  h.panel->onCommand({1, ScreenInventoryActionKind::move}, snapshot);
  // Two calls are expected because a move does not hide the panel: the running status, then the
  // result.
  ASSERT_TRUE(h.pumpUntil([&] { return h.panel->calls.size() == 2; }));
  // The agent's note takes the place of the usual "Ran ..." text, so the user sees the reason for
  // the block.
  EXPECT_EQ(h.panel->calls.back(), "status denied by policy");
  EXPECT_EQ(logs.messages("agent"), std::vector<std::string>{"screen inventory panel command blocked: denied by policy"});
}

}  // namespace
}  // namespace orvane
