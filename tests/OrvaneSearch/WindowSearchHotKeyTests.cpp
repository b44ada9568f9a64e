/*
 * Checks how WindowSearchHotKeyRuntime turns raw input events into text searches and voice
 * triggers. Events enter through a fake tap, hold times come from a manual clock, and the harness
 * records what the callbacks report. Each send drains the runtime before returning, so the
 * assertions after it see the finished result.
 */
#include <gtest/gtest.h>

#include "OrvaneSearch/WindowSearchHotKeyRuntime.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"

namespace orvane {
namespace {

using namespace orvane::test;
using Trigger = MicActivationPolicy::Trigger;

// The callbacks capture `this`, so a harness must stay where it was built; a copy's listener would
// still report to the first one.
struct HotKeyHarness {
  HotKeyHarness(HotKey text, HotKey voice) {
    auto owned = std::make_unique<FakeEventTap>();
    // Taken before ownership moves to the runtime. Moving the unique_ptr leaves the object in
    // place, so the pointer stays valid for as long as the runtime keeps the tap.
    tap = owned.get();
    listener = std::make_shared<WindowSearchHotKeyRuntime>(text, voice, std::move(owned),
                                                           [this] { return clock.now(); });
    listener->onTextSearch = [this] { textSearches += 1; };
    listener->onVoiceTrigger = [this](Trigger trigger) { triggers.push_back(trigger); };
  }
  void send(const InputEvent& event) {
    tap->send(event);
    // The callbacks run on the runtime's queue, so without this an assertion could read the
    // counters before they are written.
    listener->drain();
  }
  ManualClock clock;
  FakeEventTap* tap = nullptr;
  std::shared_ptr<WindowSearchHotKeyRuntime> listener;
  int textSearches = 0;  // written on the queue, read after drain()
  std::vector<Trigger> triggers;
};

const KeyCode space{49};

TEST(WindowSearchHotKeys, TextKeyFiresOnThePressOnly) {
  HotKeyHarness h(HotKey{space, Modifier::control}, HotKey{});
  ASSERT_TRUE(h.listener->start());
  h.send(InputEvent::modifiersChanged(Modifier::control, {}));
  h.send(InputEvent::keyDown(space, Modifier::control));
  EXPECT_EQ(h.textSearches, 1);
  h.clock.advance(std::chrono::milliseconds(400));
  // Releasing the key after a 400 ms hold must not add a second search, so the count below stays
  // at 1.
  h.send(InputEvent::keyUp(space, Modifier::control));
  h.send(InputEvent::modifiersChanged(Modifier{}, {}));
  EXPECT_EQ(h.textSearches, 1);
  EXPECT_TRUE(h.triggers.empty());
}

TEST(WindowSearchHotKeys, VoiceKeyOutputsBecomeTriggers) {
  // The key code is absent, so holding the modifier is itself the press, and letting it go is the
  // release.
  HotKeyHarness h(HotKey{}, HotKey{std::nullopt, Modifier::option});
  ASSERT_TRUE(h.listener->start());
  h.send(InputEvent::modifiersChanged(Modifier::option, {}));
  h.clock.advance(std::chrono::milliseconds(500));
  h.send(InputEvent::modifiersChanged(Modifier{}, {}));
  // Comparing the whole list checks the order too, and that the 500 ms hold gave nothing beyond
  // these two triggers.
  EXPECT_EQ(h.triggers, (std::vector<Trigger>{Trigger::keyDown, Trigger::keyUp}));

  // A click during a young press of a modifier-only key discards it.
  h.triggers.clear();
  h.send(InputEvent::modifiersChanged(Modifier::option, {}));
  h.clock.advance(std::chrono::milliseconds(100));
  h.send(InputEvent::mouseMoved({5, 5}));
  h.send(InputEvent::mouseDown({5, 5}));
  // The option key is still down here, so the discard comes from the mouse input and not from a
  // release.
  EXPECT_EQ(h.triggers, (std::vector<Trigger>{Trigger::keyDown, Trigger::keyDiscard}));
  EXPECT_EQ(h.textSearches, 0);
}

TEST(WindowSearchHotKeys, StartStopAndBindings) {
  HotKeyHarness unbound(HotKey{}, HotKey{});
  EXPECT_FALSE(unbound.listener->hasBinding());
  EXPECT_FALSE(unbound.listener->start());
  // With nothing bound, start() fails before it reaches the tap.
  EXPECT_EQ(unbound.tap->record->starts, 0);

  HotKeyHarness h(HotKey{space, Modifier::control}, HotKey{});
  EXPECT_TRUE(h.listener->start());
  // A tap that hears only what it is told of (sway's bindings) learns the bound keys.
  EXPECT_EQ(h.tap->watched(), (std::vector<HotKey>{HotKey{space, Modifier::control}}));
  // Starting again while started succeeds without a second start of the tap, which the count of 1
  // shows.
  EXPECT_TRUE(h.listener->start());
  EXPECT_EQ(h.tap->record->starts, 1);
  h.listener->stop();
  h.send(InputEvent::keyDown(space, Modifier::control));  // the tap is gone
  EXPECT_EQ(h.textSearches, 0);

  HotKeyHarness refused(HotKey{space, Modifier::control}, HotKey{});
  // Has to be set before start(), since the fake returns this value as the result of installing.
  refused.tap->installs = false;
  EXPECT_FALSE(refused.listener->start());
  EXPECT_FALSE(refused.listener->isStarted());
}

}  // namespace
}  // namespace orvane
