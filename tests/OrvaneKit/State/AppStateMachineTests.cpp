/*
 * Drives a state machine that takes one event at a time and answers with a list of side effects
 * and a new mode. The first tests feed events straight into reduce and compare effects, mode,
 * stored configuration and view state with fixed expectations. Later ones wrap the machine in a
 * small performer that carries the effects out and sends the resulting events back in, so that
 * whole sequences of grant, loss and retry can be followed. Machines are built from
 * initialConfiguration and are expected to hold cfg, the same settings with two switches forced
 * on. A mode is reached by replaying events, since the tests only read it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/State/AppStateMachine.h"

namespace orvane {
namespace {

using M = AppStateMachine;
using Mode = M::Mode;

// The configuration the machine starts with and the one a change brings. Both
// arrive with a switch off to show that the machine turns it on.
Configuration initialConfiguration() {
  // The gap of 4 must come through untouched: cfg keeps it, because switchesOn writes only the two
  // switches.
  Configuration c;
  c.userWantsEnabled = false;
  c.snap.gap = 4;
  return c;
}
// Here aiEnabled is the switch that arrives off, while initialConfiguration turns off
// userWantsEnabled, so the two inputs together cover both forced switches. Move and resize stay
// off in the expected value, which shows that the machine does not turn on everything it is given.
Configuration changedConfiguration() {
  Configuration c;
  c.aiEnabled = false;
  c.moveEnabled = false;
  c.resizeEnabled = false;
  return c;
}
// Builds the expected value from an input. The parameter is a copy, so the argument keeps its own
// switches. Example: changedConfiguration has ai, move and resize off; the result has ai on, with
// move and resize still off.
Configuration switchesOn(Configuration c) {
  c.userWantsEnabled = true;
  c.aiEnabled = true;
  return c;
}
// These two constants must stay above kRows. Globals in one source file are initialised in the
// order of their definitions, and kRows copies both into its expected effects.
const Configuration cfg = switchesOn(initialConfiguration());
const Configuration changed = switchesOn(changedConfiguration());

// The shortest road from a fresh machine to each mode.
std::vector<M::Event> roadTo(Mode mode) {
  // The roads rest on transitions that kRows checks as well. For example, Launched{true} leads to
  // starting, a successful EngineStartResult then leads to active, and a withdrawn permission
  // leads on to permissionRevoked. A change to one of these transitions therefore needs a change
  // here too.
  switch (mode) {
    case Mode::uninitialized: return {};
    case Mode::needsPermission: return {M::Launched{false}};
    case Mode::starting: return {M::Launched{true}};
    case Mode::active: return {M::Launched{true}, M::EngineStartResult{true}};
    case Mode::failedToStart: return {M::Launched{true}, M::EngineStartResult{false}};
    case Mode::permissionRevoked: return {M::Launched{true}, M::EngineStartResult{true}, M::PermissionChanged{false}};
  }
  // Reached only when no case matches. The empty road leaves a machine in uninitialized, so the
  // mode assertion in the table test would report the mismatch.
  return {};
}

// Renders an effect list for failure messages, such as [stopPolling, startEngine], or [] when it
// is empty. Only case names are printed, so two lists that differ merely in a configuration look
// the same in the message.
std::string names(const std::vector<SideEffect>& effects) {
  std::string text;
  for (const auto& e : effects) text += std::string(text.empty() ? "" : ", ") + std::string(caseName(e));
  return "[" + text + "]";
}

// One transition: the effects are listed in the order the machine must return them, because the
// vectors are compared element by element.
struct Row {
  Mode before;
  M::Event event;
  std::vector<SideEffect> effects;
  Mode after;
};

// As an expected value this demands that the machine return no effects; it does not mean that the
// effects are ignored.
const std::vector<SideEffect> none{};

// Every mode against every event, as the lifecycle tables give them.
const std::vector<Row> kRows = {
    // uninitialized
    {Mode::uninitialized, M::Launched{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::uninitialized, M::Launched{false}, {M::PromptForPermission{}, M::StartPolling{}}, Mode::needsPermission},
    {Mode::uninitialized, M::PermissionChanged{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::uninitialized, M::PermissionChanged{false}, {M::StartPolling{}}, Mode::needsPermission},
    {Mode::uninitialized, M::Tick{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::uninitialized, M::Tick{false}, {M::StartPolling{}}, Mode::needsPermission},
    {Mode::uninitialized, M::ConfigChanged{changedConfiguration()}, {M::PersistConfig{changed}}, Mode::uninitialized},
    {Mode::uninitialized, M::ConfigReconciled{changedConfiguration()}, {M::PersistConfig{changed}}, Mode::uninitialized},
    {Mode::uninitialized, M::EngineStartResult{true}, none, Mode::uninitialized},
    {Mode::uninitialized, M::EngineStartResult{false}, none, Mode::uninitialized},
    {Mode::uninitialized, M::MenuOpened{}, {M::ReadPermission{}}, Mode::uninitialized},
    {Mode::uninitialized, M::UserRequestedPermission{}, {M::PromptForPermission{}, M::StartPolling{}},
     Mode::needsPermission},
    // needsPermission
    {Mode::needsPermission, M::Launched{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::needsPermission, M::Launched{false}, none, Mode::needsPermission},
    {Mode::needsPermission, M::PermissionChanged{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::needsPermission, M::PermissionChanged{false}, none, Mode::needsPermission},
    {Mode::needsPermission, M::Tick{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::needsPermission, M::Tick{false}, none, Mode::needsPermission},
    {Mode::needsPermission, M::ConfigChanged{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::needsPermission},
    {Mode::needsPermission, M::ConfigReconciled{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::needsPermission},
    {Mode::needsPermission, M::EngineStartResult{true}, none, Mode::needsPermission},
    {Mode::needsPermission, M::EngineStartResult{false}, none, Mode::needsPermission},
    {Mode::needsPermission, M::MenuOpened{}, {M::ReadPermission{}}, Mode::needsPermission},
    {Mode::needsPermission, M::UserRequestedPermission{}, {M::PromptForPermission{}, M::StartPolling{}},
     Mode::needsPermission},
    // starting
    {Mode::starting, M::Launched{true}, none, Mode::starting},
    {Mode::starting, M::Launched{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::starting, M::PermissionChanged{true}, none, Mode::starting},
    {Mode::starting, M::PermissionChanged{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::starting, M::Tick{true}, none, Mode::starting},
    {Mode::starting, M::Tick{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::starting, M::ConfigChanged{changedConfiguration()}, {M::PersistConfig{changed}}, Mode::starting},
    {Mode::starting, M::ConfigReconciled{changedConfiguration()}, {M::PersistConfig{changed}}, Mode::starting},
    {Mode::starting, M::EngineStartResult{true}, none, Mode::active},
    {Mode::starting, M::EngineStartResult{false}, none, Mode::failedToStart},
    {Mode::starting, M::MenuOpened{}, {M::ReadPermission{}}, Mode::starting},
    {Mode::starting, M::UserRequestedPermission{}, none, Mode::starting},
    // active
    {Mode::active, M::Launched{true}, none, Mode::active},
    {Mode::active, M::Launched{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::active, M::PermissionChanged{true}, none, Mode::active},
    {Mode::active, M::PermissionChanged{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::active, M::Tick{true}, none, Mode::active},
    {Mode::active, M::Tick{false}, {M::StopEngine{}, M::StartPolling{}}, Mode::permissionRevoked},
    {Mode::active, M::ConfigChanged{changedConfiguration()}, {M::ApplyConfig{changed}, M::PersistConfig{changed}},
     Mode::active},
    {Mode::active, M::ConfigReconciled{changedConfiguration()}, {M::ApplyConfig{changed}, M::PersistConfig{changed}},
     Mode::active},
    {Mode::active, M::EngineStartResult{true}, none, Mode::active},
    {Mode::active, M::EngineStartResult{false}, none, Mode::active},
    {Mode::active, M::MenuOpened{}, {M::ReadPermission{}}, Mode::active},
    {Mode::active, M::UserRequestedPermission{}, none, Mode::active},
    // failedToStart
    {Mode::failedToStart, M::Launched{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::failedToStart, M::Launched{false}, {M::StartPolling{}}, Mode::needsPermission},
    {Mode::failedToStart, M::PermissionChanged{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::failedToStart, M::PermissionChanged{false}, {M::StartPolling{}}, Mode::needsPermission},
    {Mode::failedToStart, M::Tick{true}, {M::StartEngine{cfg}}, Mode::starting},
    {Mode::failedToStart, M::Tick{false}, {M::StartPolling{}}, Mode::needsPermission},
    {Mode::failedToStart, M::ConfigChanged{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::failedToStart},
    {Mode::failedToStart, M::ConfigReconciled{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::failedToStart},
    {Mode::failedToStart, M::EngineStartResult{true}, none, Mode::failedToStart},
    {Mode::failedToStart, M::EngineStartResult{false}, none, Mode::failedToStart},
    {Mode::failedToStart, M::MenuOpened{}, {M::ReadPermission{}}, Mode::failedToStart},
    {Mode::failedToStart, M::UserRequestedPermission{}, none, Mode::failedToStart},
    // permissionRevoked
    {Mode::permissionRevoked, M::Launched{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::permissionRevoked, M::Launched{false}, none, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::PermissionChanged{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::permissionRevoked, M::PermissionChanged{false}, none, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::Tick{true}, {M::StopPolling{}, M::StartEngine{cfg}}, Mode::starting},
    {Mode::permissionRevoked, M::Tick{false}, none, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::ConfigChanged{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::permissionRevoked},
    {Mode::permissionRevoked, M::ConfigReconciled{changedConfiguration()}, {M::PersistConfig{changed}},
     Mode::permissionRevoked},
    {Mode::permissionRevoked, M::EngineStartResult{true}, none, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::EngineStartResult{false}, none, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::MenuOpened{}, {M::ReadPermission{}}, Mode::permissionRevoked},
    {Mode::permissionRevoked, M::UserRequestedPermission{}, {M::PromptForPermission{}, M::StartPolling{}},
     Mode::permissionRevoked},
};

// Six modes with twelve events each give 72 rows, where an event with a bool counts once for each
// value. The loop knows only the rows that are listed, so a new mode or event needs its rows added
// by hand.
TEST(AppStateMachine, EveryModeAgainstEveryEvent) {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    // The index counts from 0 through the whole table, so row 12 is the first needsPermission row.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + std::string(toString(row.before)) + " + " +
                 std::string(caseName(row.event)));
    // A new machine for each row keeps the rows independent of each other and of their order.
    AppStateMachine machine(initialConfiguration());
    for (const auto& step : roadTo(row.before)) machine.reduce(step);
    // A wrong starting mode would make the checks below meaningless, so this one is fatal and ends
    // the test, remaining rows included.
    ASSERT_EQ(machine.mode(), row.before);
    // Effects returned along the road are dropped; only those of the row's own event count.
    // Example: the road to active followed by Tick{false} must give StopEngine, then StartPolling,
    // and end in permissionRevoked.
    auto effects = machine.reduce(row.event);
    EXPECT_EQ(effects, row.effects) << "got " << names(effects) << ", expected " << names(row.effects);
    EXPECT_EQ(machine.mode(), row.after) << toString(machine.mode());
  }
}

// The table sees the new configuration only inside the returned effects. This test looks at what
// the machine keeps afterwards and at what the view state shows.
TEST(AppStateMachine, ConfigurationEventsStoreTheConfigurationInEveryMode) {
  for (Mode mode : {Mode::uninitialized, Mode::needsPermission, Mode::starting, Mode::active, Mode::failedToStart,
                    Mode::permissionRevoked}) {
    SCOPED_TRACE(toString(mode));
    AppStateMachine machine(initialConfiguration());
    for (const auto& step : roadTo(mode)) machine.reduce(step);
    // No road contains a configuration event, so the starting settings must still be there. For
    // uninitialized the road is empty, which shows that the switch is on before the first event.
    EXPECT_EQ(machine.configuration(), cfg);
    machine.reduce(M::ConfigReconciled{changedConfiguration()});
    EXPECT_EQ(machine.configuration(), changed);
    EXPECT_EQ(machine.viewState().configuration, changed);
  }
}

// The prompt belongs to a Launched{false} that finds the machine uninitialized. Here a tick gets
// there first and moves it to needsPermission, so the launch that follows returns nothing.
TEST(AppStateMachine, OnlyTheLaunchPromptsOnItsOwnAndOnlyOnce) {
  AppStateMachine machine(initialConfiguration());
  EXPECT_EQ(machine.reduce(M::Tick{false}), (std::vector<SideEffect>{M::StartPolling{}}));
  EXPECT_EQ(machine.reduce(M::Launched{false}), none);

  // After a grant is withdrawn and the engine failed, the launch prompt does not return.
  AppStateMachine again(initialConfiguration());
  EXPECT_EQ(again.reduce(M::Launched{false}), (std::vector<SideEffect>{M::PromptForPermission{}, M::StartPolling{}}));
  // From here the machine goes through starting and failedToStart. The last tick brings it back to
  // needsPermission with polling but no prompt.
  again.reduce(M::Tick{true});
  again.reduce(M::EngineStartResult{false});
  EXPECT_EQ(again.reduce(M::Tick{false}), (std::vector<SideEffect>{M::StartPolling{}}));
  // The user asking always prompts.
  EXPECT_EQ(again.reduce(M::UserRequestedPermission{}),
            (std::vector<SideEffect>{M::PromptForPermission{}, M::StartPolling{}}));
  // The mode is already needsPermission and polling was already requested, yet StartPolling comes
  // again. Whoever performs the effects must accept it while the timer is running.
  EXPECT_EQ(again.reduce(M::UserRequestedPermission{}),
            (std::vector<SideEffect>{M::PromptForPermission{}, M::StartPolling{}}));
}

TEST(AppStateMachine, ViewStateOfEachMode) {
  // The glyph and the menu bar flag are separate: starting already shows the active glyph, but
  // only active sets menuBarActive. The accessibility row follows the permission and not the
  // engine, so failedToStart still counts as granted.
  struct ViewRow {
    Mode mode;
    std::string statusLine;
    StatusGlyph glyph;
    bool menuBarActive;
    AccessibilityRow row;
  };
  // The symbols are written as UTF-8 bytes. A hex escape takes in all hex digits that follow it,
  // so a symbol placed directly before a digit or a letter from a to f would need the literal
  // split there.
  const std::vector<ViewRow> rows = {
      {Mode::uninitialized, "\xE2\x80\xA6", StatusGlyph::disabled, false, AccessibilityRow::needsGrant},
      {Mode::needsPermission, "\xE2\x9A\xA0 Needs input access", StatusGlyph::warning, false,
       AccessibilityRow::needsGrant},
      {Mode::starting, "\xE2\x97\x8F Starting\xE2\x80\xA6", StatusGlyph::active, false, AccessibilityRow::granted},
      {Mode::active, "\xE2\x97\x8F Active", StatusGlyph::active, true, AccessibilityRow::granted},
      {Mode::failedToStart, "\xE2\x9A\xA0 Couldn\xE2\x80\x99t start (tap unavailable)", StatusGlyph::warning, false,
       AccessibilityRow::granted},
      {Mode::permissionRevoked, "\xE2\x9A\xA0 Permission revoked \xE2\x80\x94 re-grant to resume",
       StatusGlyph::warning, false, AccessibilityRow::needsGrant},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(toString(row.mode));
    AppStateMachine machine(initialConfiguration());
    for (const auto& step : roadTo(row.mode)) machine.reduce(step);
    // The whole view state is compared at once, in field order, and cfg is the expected
    // configuration in each mode.
    EXPECT_EQ(machine.viewState(), (AppViewState{row.statusLine, row.glyph, row.menuBarActive, row.row, cfg}));
  }
}

// The other tests depend on these comparisons. If equality ignored the configuration, a row
// expecting cfg would also accept changed.
TEST(AppStateMachine, EffectsAndViewsCompareTheirConfigurations) {
  Configuration other = cfg;
  // Adding 1 makes exactly one nested field differ, whatever its default is.
  other.minimumWindowSize.width += 1;
  EXPECT_NE(SideEffect(M::PersistConfig{cfg}), SideEffect(M::PersistConfig{other}));
  // The same configuration in a different kind of effect must still compare unequal.
  EXPECT_NE(SideEffect(M::PersistConfig{cfg}), SideEffect(M::ApplyConfig{cfg}));
  EXPECT_EQ(SideEffect(M::StopEngine{}), SideEffect(M::StopEngine{}));
  AppViewState a{"\xE2\x97\x8F Active", StatusGlyph::active, true, AccessibilityRow::granted, cfg};
  AppViewState b = a;
  b.configuration = other;
  EXPECT_NE(a, b);
}

// Performs effects as the coordinator does: startEngine answers at once,
// readPermission and the poll timer send their events, and each event is
// handled completely before the rest of the earlier list.
class FakePerformer {
public:
  explicit FakePerformer(Configuration configuration) : machine(configuration) {}

  // An effect may call send again while the outer loop is still walking its list. Example:
  // Tick{true} in needsPermission gives StopPolling and StartEngine at depth 1; StartEngine sends
  // its result at depth 2, the mode becomes active, and only the return to depth 0 runs the
  // checks.
  void send(const M::Event& event) {
    ++depth_;
    for (const auto& effect : machine.reduce(event)) perform(effect);
    --depth_;
    // Halfway through a list the invariants do not hold: once StopPolling is done the mode is
    // already starting, but there is no engine yet.
    if (depth_ == 0) checkInvariants();
  }
  // One firing of the 1.5 s poll timer, if it is scheduled.
  void fireTimer() {
    // The tick carries the value of accessibility at this moment, so a changed field goes
    // unnoticed until the timer fires or the menu opens.
    if (timerScheduled) send(M::Tick{accessibility});
  }

  // Public so that tests can read the mode and the view state. Events should go through send,
  // because calling reduce directly would leave the returned effects unperformed.
  AppStateMachine machine;
  // The simulated answer of the system. Setting it sends no event, and Launched carries its own
  // bool, so a test has to keep the two in step.
  bool accessibility = false;
  bool engineStarts = true;
  bool timerScheduled = false;
  // The configuration the simulated engine is running with; empty means that no engine is running.
  std::optional<Configuration> engine;
  std::vector<Configuration> saved;
  // Case names in the order the effects were performed, nested ones included. It grows until a
  // test clears it, usually just before the step under examination.
  std::vector<std::string> performed;
  int prompts = 0;

private:
  void perform(const SideEffect& effect) {
    // Recorded before the effect acts, so an effect stands ahead of those it causes, as in
    // readPermission, stopEngine, startPolling.
    performed.emplace_back(caseName(effect));
    if (auto* start = std::get_if<M::StartEngine>(&effect)) {
      // The engine has to be set before its result is sent, since the nested event may bring
      // effects that look at it. A failed start leaves it as it was.
      if (engineStarts) engine = start->configuration;
      send(M::EngineStartResult{engineStarts});
    } else if (auto* apply = std::get_if<M::ApplyConfig>(&effect)) {
      // Without a running engine the change is dropped here, so applying a configuration can never
      // start one.
      if (engine) engine = apply->configuration;
    } else if (auto* persist = std::get_if<M::PersistConfig>(&effect)) {
      saved.push_back(persist->configuration);
    } else if (std::holds_alternative<M::StopEngine>(effect)) {
      engine.reset();
    } else if (std::holds_alternative<M::PromptForPermission>(effect)) {
      ++prompts;
    } else if (std::holds_alternative<M::StartPolling>(effect)) {
      // A plain flag makes repeated requests harmless, as when the user asks again while polling
      // is on.
      timerScheduled = true;
    } else if (std::holds_alternative<M::StopPolling>(effect)) {
      timerScheduled = false;
    } else if (std::holds_alternative<M::ReadPermission>(effect)) {
      send(M::PermissionChanged{accessibility});
    }
  }

  // Between events the timer runs exactly while the permission is awaited,
  // and the engine exists exactly while the machine is active.
  void checkInvariants() {
    // Both comparisons work in two directions: a timer left running in active fails just as a
    // missing timer in needsPermission does. In uninitialized and failedToStart neither timer nor
    // engine may exist.
    Mode mode = machine.mode();
    EXPECT_EQ(timerScheduled, mode == Mode::needsPermission || mode == Mode::permissionRevoked) << toString(mode);
    EXPECT_EQ(engine.has_value(), mode == Mode::active) << toString(mode);
    EXPECT_NE(mode, Mode::starting) << "a start always reports its result at once";
  }

  // Number of send calls in progress; 0 means the last event and all its consequences are
  // finished.
  int depth_ = 0;
};

TEST(AppStateMachinePerformer, GrantAfterLaunchArrivesThroughThePoll) {
  FakePerformer app(initialConfiguration());
  app.send(M::Launched{false});
  EXPECT_EQ(app.prompts, 1);
  EXPECT_EQ(app.machine.mode(), Mode::needsPermission);
  // Two polls without the permission must change nothing. The prompt count at the end of the test
  // also shows that they did not ask again.
  app.fireTimer();
  app.fireTimer();
  EXPECT_EQ(app.machine.mode(), Mode::needsPermission);

  app.accessibility = true;
  app.performed.clear();
  app.fireTimer();
  // The successful start result adds no effects of its own, so the list ends with startEngine.
  EXPECT_EQ(app.performed, (std::vector<std::string>{"stopPolling", "startEngine"}));
  EXPECT_EQ(app.machine.mode(), Mode::active);
  EXPECT_EQ(app.engine, cfg);
  EXPECT_EQ(app.prompts, 1);
}

TEST(AppStateMachinePerformer, PermissionLostAndRegained) {
  FakePerformer app(initialConfiguration());
  // Must agree with the Launched{true} below; otherwise the next menu opening would read a missing
  // permission and stop the engine.
  app.accessibility = true;
  app.send(M::Launched{true});
  ASSERT_EQ(app.machine.mode(), Mode::active);

  app.accessibility = false;
  app.performed.clear();
  // Opening the menu only asks for the permission. The answer, PermissionChanged{false}, comes
  // back as a nested event and is what stops the engine and starts polling.
  app.send(M::MenuOpened{});
  EXPECT_EQ(app.performed, (std::vector<std::string>{"readPermission", "stopEngine", "startPolling"}));
  EXPECT_EQ(app.machine.mode(), Mode::permissionRevoked);
  EXPECT_EQ(app.machine.viewState().statusLine, "\xE2\x9A\xA0 Permission revoked \xE2\x80\x94 re-grant to resume");
  app.fireTimer();
  EXPECT_EQ(app.machine.mode(), Mode::permissionRevoked);

  app.send(M::UserRequestedPermission{});
  // This is the first prompt in the test, since neither a launch with the permission nor its later
  // loss asks the user.
  EXPECT_EQ(app.prompts, 1);
  EXPECT_TRUE(app.timerScheduled);

  app.accessibility = true;
  app.fireTimer();
  EXPECT_EQ(app.machine.mode(), Mode::active);
}

// In failedToStart the timer is off, so polling cannot bring a retry. The menu can: ReadPermission
// answers with PermissionChanged{true}, which starts the engine again.
TEST(AppStateMachinePerformer, UnavailableTapIsRetriedWhenTheMenuOpens) {
  FakePerformer app(initialConfiguration());
  app.accessibility = true;
  app.engineStarts = false;
  app.send(M::Launched{true});
  EXPECT_EQ(app.machine.mode(), Mode::failedToStart);
  EXPECT_EQ(app.machine.viewState().accessibilityRow, AccessibilityRow::granted);

  app.performed.clear();
  app.send(M::MenuOpened{});
  EXPECT_EQ(app.performed, (std::vector<std::string>{"readPermission", "startEngine"}));
  // The retry failed as well, and the machine is back where it was, ready for another attempt.
  EXPECT_EQ(app.machine.mode(), Mode::failedToStart);

  app.engineStarts = true;
  app.send(M::MenuOpened{});
  EXPECT_EQ(app.machine.mode(), Mode::active);
}

TEST(AppStateMachinePerformer, ConfigurationChangesWhileRunningAndWhileWaiting) {
  FakePerformer app(initialConfiguration());
  app.send(M::Launched{false});
  app.send(M::ConfigChanged{changedConfiguration()});
  // While the permission is awaited the configuration is saved but not applied, and the saved copy
  // already has both switches on.
  EXPECT_EQ(app.saved, std::vector<Configuration>{changed});
  EXPECT_FALSE(app.engine.has_value());

  // The grant starts the engine with the newer configuration.
  app.accessibility = true;
  app.fireTimer();
  EXPECT_EQ(app.engine, changed);

  // Both gestures are off in `changed`, yet the engine keeps running and
  // receives each change before it is saved.
  Configuration third = changedConfiguration();
  third.snap.gap = 10;
  app.performed.clear();
  app.send(M::ConfigChanged{third});
  // The order matters: a running engine gets the new settings first, and saving follows.
  EXPECT_EQ(app.performed, (std::vector<std::string>{"applyConfig", "persistConfig"}));
  EXPECT_EQ(app.machine.mode(), Mode::active);
  EXPECT_EQ(app.engine, switchesOn(third));
  EXPECT_EQ(app.saved.back(), switchesOn(third));
}

// The performer tests compare lists of these strings, so renaming a case breaks them too. The bool
// in Tick does not show in its name.
TEST(AppStateMachine, CaseNames) {
  EXPECT_EQ(caseName(M::Event(M::UserRequestedPermission{})), "userRequestedPermission");
  EXPECT_EQ(caseName(M::Event(M::Tick{true})), "tick");
  EXPECT_EQ(caseName(SideEffect(M::PromptForPermission{})), "promptForPermission");
}

}  // namespace
}  // namespace orvane
