/*
 * Checks the settings model without widgets, from the mapping between modifier bits and a chosen
 * side up to the bindings that edit a configuration. Writing through a binding does not change the
 * model: it hands a mutation to onUpdate, and the owner applies that to a copy and returns the
 * result through setConfig. Most model tests use an owner that does so at once and counts the
 * calls; others leave the callback unset or hold the mutation back to show what happens in
 * between.
 */
#include "OrvaneApp/Settings/SettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// A model whose owner applies each mutation (without validation) and counts the calls.
struct CountingOwner {
  SettingsModel model{Configuration::defaultValue()};
  int updates = 0;
  CountingOwner() {
    // The callback holds this and is stored in the model it refers to, so the owner must stay in
    // place; the QObject inside keeps it from being copied.
    model.onUpdate = [this](const SettingsModel::Mutation& mutation) {
      ++updates;
      // The mutation runs on a copy, and the model sees the result only in setConfig.
      Configuration next = model.config();
      mutation(next);
      model.setConfig(next);
    };
  }
};

// A kind bit such as ctl says that the key is needed; the side bits lctl and rctl only narrow it
// and mean nothing alone.
const Modifier ctl = Modifier::control;
const Modifier lctl = Modifier::leftControl;
const Modifier rctl = Modifier::rightControl;
const Modifier cmd = Modifier::command;

// The names must match exactly: a capital letter or empty text gives nullopt, not a default side.
TEST(ModSide, RawValuesRoundTripAndOthersFail) {
  std::vector<std::string> names;
  for (ModSide side : allCases<ModSide>()) {
    names.emplace_back(toString(side));
    EXPECT_EQ(fromString<ModSide>(toString(side)), side);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"off", "either", "left", "right"}));
  EXPECT_EQ(fromString<ModSide>("Left"), std::nullopt);
  EXPECT_EQ(fromString<ModSide>(""), std::nullopt);
}

// The kind bit decides first: without it the answer is off, whatever side bits are set. Then left
// is preferred over right, and neither means either side. So ctl | lctl | rctl reads as left, and
// lctl alone reads as off. Side bits of another kind do not count, as the row with command and
// left control shows.
TEST(ModSide, SideStateReadsEachKind) {
  struct Row {
    const char* name;
    Modifier set;
    Modifier kind;
    ModSide expected;
  };
  const Row rows[] = {
      {"control absent", Modifier::shift, ctl, ModSide::off},
      {"control alone", ctl, ctl, ModSide::either},
      {"control left", ctl | lctl, ctl, ModSide::left},
      {"control right", ctl | rctl, ctl, ModSide::right},
      {"both control sides read as left", ctl | lctl | rctl, ctl, ModSide::left},
      {"left side bit without its kind", lctl, ctl, ModSide::off},
      {"option right", Modifier::option | Modifier::rightOption, Modifier::option, ModSide::right},
      {"option left", Modifier::option | Modifier::leftOption, Modifier::option, ModSide::left},
      {"shift left", Modifier::shift | Modifier::leftShift, Modifier::shift, ModSide::left},
      {"shift right", Modifier::shift | Modifier::rightShift, Modifier::shift, ModSide::right},
      {"command either", cmd | ctl | lctl, cmd, ModSide::either},
      {"command right", cmd | Modifier::rightCommand, cmd, ModSide::right},
      {"command off", Modifier::leftCommand, cmd, ModSide::off},
      {"fn held", Modifier::fn, Modifier::fn, ModSide::either},
      {"fn absent", cmd, Modifier::fn, ModSide::off},
  };
  for (const Row& row : rows) EXPECT_EQ(sideState(row.set, row.kind), row.expected) << row.name;
}

// The kind's own bits are all cleared before the new ones are set. Right on ctl | lctl | cmd first
// leaves cmd and then gives ctl | rctl | cmd; without the clearing both sides would be set and
// read back as left.
TEST(ModSide, ApplyingWritesOneKindAndKeepsTheRest) {
  struct Row {
    const char* name;
    ModSide side;
    Modifier kind;
    Modifier set;
    Modifier expected;
  };
  // The last row carries bit 36 through, so the function must clear just the bits of its kind and
  // not mask the set down to bits it knows.
  const Row rows[] = {
      {"right replaces left", ModSide::right, ctl, ctl | lctl | cmd, ctl | rctl | cmd},
      {"off leaves the others", ModSide::off, ctl, ctl | rctl | cmd, cmd},
      {"either drops side bits", ModSide::either, ctl, ctl | lctl | rctl, ctl},
      {"left from nothing", ModSide::left, Modifier::option, Modifier(), Modifier::option | Modifier::leftOption},
      {"right shift", ModSide::right, Modifier::shift, cmd, cmd | Modifier::shift | Modifier::rightShift},
      {"left command over right", ModSide::left, cmd, cmd | Modifier::rightCommand, cmd | Modifier::leftCommand},
      {"off clears a lone side bit", ModSide::off, cmd, Modifier::leftCommand | ctl, ctl},
      {"fn left adds fn only", ModSide::left, Modifier::fn, ctl, ctl | Modifier::fn},
      {"fn right adds fn only", ModSide::right, Modifier::fn, Modifier(), Modifier::fn},
      {"fn off", ModSide::off, Modifier::fn, Modifier::fn | cmd, cmd},
      {"unknown bits stay", ModSide::either, ctl, Modifier(0x1000000000ull), Modifier(0x1000000000ull) | ctl},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(applying(row.side, row.kind, row.set), row.expected) << row.name;
    // Reading back gives what was written (fn has no sides).
    if (row.kind != Modifier::fn) {
      EXPECT_EQ(sideState(row.expected, row.kind), row.side) << row.name;
    }
  }
}

TEST(SettingsModel, StartsWithEveryFeatureAndDropsWritesWithoutOwner) {
  SettingsModel model(Configuration::defaultValue());
  EXPECT_EQ(model.registered().size(), allCases<FeatureID>().size());
  EXPECT_TRUE(model.missing().empty());
  EXPECT_TRUE(model.granted().empty());
  EXPECT_FALSE(model.startsAtLogin());

  // The accessor is generic so that one lambda serves both a const configuration for reading and a
  // mutable one for writing. The explicit auto& return is needed: without it the lambda would
  // return a copy and the write would be lost.
  model.bind<bool>([](auto& c) -> auto& { return c.moveEnabled; }).set(false);
  model.chordModifierSide([](auto& c) -> auto& { return c.moveChord; }, Modifier::shift).set(ModSide::left);
  model.contains([](auto& c) -> auto& { return c.snap.zones; }, ZoneKind::halves).set(false);
  model.addVisionDenylist("org.example.app");
  // moveEnabled starts out true and halves starts out held, so a write that got through would show
  // here.
  EXPECT_EQ(model.config(), Configuration::defaultValue());
}

// The model does not filter writes that change nothing; each goes to the owner, and the counts
// below rise by one every time.
TEST(SettingsModel, EveryWriteCallsTheOwnerOnceEvenWhenUnchanged) {
  CountingOwner owner;
  SettingsModel& model = owner.model;
  int changes = 0;
  QObject::connect(&model, &SettingsModel::changed, [&] { ++changes; });

  auto moveEnabled = model.bind<bool>([](auto& c) -> auto& { return c.moveEnabled; });
  moveEnabled.set(true);  // already true
  EXPECT_EQ(owner.updates, 1);
  moveEnabled.set(false);
  EXPECT_EQ(owner.updates, 2);
  EXPECT_FALSE(moveEnabled.get());

  auto halves = model.contains([](auto& c) -> auto& { return c.snap.zones; }, ZoneKind::halves);
  halves.set(true);  // already held
  EXPECT_EQ(owner.updates, 3);
  EXPECT_EQ(model.config().snap.zones, ZoneKindSet::all());

  auto moveOption = model.chordModifierSide([](auto& c) -> auto& { return c.moveChord; }, Modifier::option);
  moveOption.set(ModSide::either);  // already either
  EXPECT_EQ(owner.updates, 4);
  EXPECT_EQ(model.config().moveChord, Configuration::defaultValue().moveChord);

  // Writes the prompt back onto itself, the same case for a string field.
  model.bind<std::string>([](auto& c) -> auto& { return c.agent.vlmPlanner.systemPrompt; })
      .set(model.config().agent.vlmPlanner.systemPrompt);
  EXPECT_EQ(owner.updates, 5);
  // changed was emitted for all five writes, including the four that left the configuration equal,
  // so a listening view gets the chance to redraw each time.
  EXPECT_EQ(changes, 5);
}

// A getter reads the model, not the last value set, so a view shows the old setting until the
// owner has answered.
TEST(SettingsModel, ReadsTheOldValueUntilTheOwnerRefreshes) {
  SettingsModel model(Configuration::defaultValue());
  std::vector<SettingsModel::Mutation> pending;
  // The mutation is copied because the test runs it after the callback has returned.
  model.onUpdate = [&](const SettingsModel::Mutation& mutation) { pending.push_back(mutation); };
  auto anchor = model.bind<Anchor>([](auto& c) -> auto& { return c.resizeAnchor; });
  anchor.set(Anchor::nearestCorner);
  EXPECT_EQ(anchor.get(), Anchor::bottomRight);
  ASSERT_EQ(pending.size(), 1u);
  Configuration next = model.config();
  // The mutation edits whichever configuration it is given; it carries one field's change, not a
  // snapshot of the whole.
  pending[0](next);
  model.setConfig(next);
  EXPECT_EQ(anchor.get(), Anchor::nearestCorner);
}

TEST(SettingsModel, ZoneSwitchesInsertAndRemoveOneKind) {
  CountingOwner owner;
  auto zones = [](auto& c) -> auto& { return c.snap.zones; };
  // The default holds all kinds, so switching each one off has to end in an empty set.
  for (ZoneKind kind : allCases<ZoneKind>()) owner.model.contains(zones, kind).set(false);
  EXPECT_TRUE(owner.model.config().snap.zones.isEmpty());
  owner.model.contains(zones, ZoneKind::quarters).set(true);
  EXPECT_EQ(owner.model.config().snap.zones, (ZoneKindSet{ZoneKind::quarters}));
  EXPECT_TRUE(owner.model.contains(zones, ZoneKind::quarters).get());
  EXPECT_FALSE(owner.model.contains(zones, ZoneKind::center).get());
  // Removing a kind that is not in the set is harmless and leaves quarters alone.
  owner.model.contains(zones, ZoneKind::center).set(false);  // absent already
  EXPECT_EQ(owner.model.config().snap.zones, (ZoneKindSet{ZoneKind::quarters}));
}

TEST(SettingsModel, HotKeySidesKeepTheKey) {
  Configuration config = Configuration::defaultValue();
  config.windowSearch.textSearchHotkey = HotKey{KeyCode(49), Modifier::command};
  CountingOwner owner;
  // setConfig replaces the configuration directly and does not pass through onUpdate.
  owner.model.setConfig(config);
  auto textSearch = [](auto& c) -> auto& { return c.windowSearch.textSearchHotkey; };
  owner.model.hotkeyModifierSide(textSearch, Modifier::shift).set(ModSide::right);
  const HotKey& stored = owner.model.config().windowSearch.textSearchHotkey;
  EXPECT_EQ(stored.key, KeyCode(49));
  // Command keeps its either-side form; right shift adds the shift kind together with its side
  // bit.
  EXPECT_EQ(stored.modifiers, Modifier::command | Modifier::shift | Modifier::rightShift);
  EXPECT_EQ(owner.model.hotkeyModifierSide(textSearch, Modifier::shift).get(), ModSide::right);

  // The dictation hot key has its own shorthand.
  owner.model.hotkeyModifierSide(Modifier::control).set(ModSide::left);
  EXPECT_EQ(owner.model.config().speechToText.hotkey.modifiers,
            Modifier::control | Modifier::leftControl | Modifier::option);
  EXPECT_EQ(owner.model.config().speechToText.hotkey.key, Configuration::defaultValue().speechToText.hotkey.key);
}

// Spaces around an entry are removed, its case is kept, and an entry that is blank after trimming
// is dropped before the owner is asked.
TEST(SettingsModel, DenylistAddTrimsAndKeepsOneCopy) {
  CountingOwner owner;
  Configuration config = Configuration::defaultValue();
  config.windowSearch.sensitiveBundleDenylist = {"org.keepassxc.keepassxc"};
  owner.model.setConfig(config);
  auto list = [&] { return owner.model.visionDenylist(); };

  owner.model.addVisionDenylist("  org.example.App\t");
  EXPECT_EQ(list(), (std::vector<std::string>{"org.keepassxc.keepassxc", "org.example.App"}));
  EXPECT_EQ(owner.updates, 1);

  owner.model.addVisionDenylist("   ");
  owner.model.addVisionDenylist("");
  // Trimming must know Unicode spaces; an ASCII-only version would store this as an entry.
  owner.model.addVisionDenylist("\u00a0\u2003");  // no-break and em spaces
  EXPECT_EQ(owner.updates, 1);

  // Unlike a blank entry, a duplicate does reach the owner: the count goes from 1 to 2 while the
  // list stays at two.
  owner.model.addVisionDenylist("org.example.App");  // listed already: one call, no change
  EXPECT_EQ(owner.updates, 2);
  EXPECT_EQ(list().size(), 2u);

  owner.model.addVisionDenylist("org.example.app");  // differs in case only: kept
  EXPECT_EQ(list().back(), "org.example.app");

  // General white-space trimming, such as QString::trimmed(), would strip these line breaks and
  // fail here.
  owner.model.addVisionDenylist("\norg.lines\n");  // line breaks are not trimmed
  EXPECT_EQ(list().back(), "\norg.lines\n");
}

TEST(SettingsModel, DenylistRemoveTakesEveryExactCopy) {
  CountingOwner owner;
  Configuration config = Configuration::defaultValue();
  config.windowSearch.sensitiveBundleDenylist = {"a.one", "b.two", "a.one", "c.three"};
  owner.model.setConfig(config);

  // Removal compares the text as given, so the leading space prevents a match, yet the owner is
  // still called.
  owner.model.removeVisionDenylist(" a.one");  // not trimmed: nothing matches
  EXPECT_EQ(owner.model.visionDenylist().size(), 4u);
  EXPECT_EQ(owner.updates, 1);
  // Both copies of a.one go in one call, and the remaining entries keep their order.
  owner.model.removeVisionDenylist("a.one");
  EXPECT_EQ(owner.model.visionDenylist(), (std::vector<std::string>{"b.two", "c.three"}));
}

}  // namespace
}  // namespace orvane
