#include <gtest/gtest.h>

#include "OrvanePlatform/KWin/KWinLayout.h"
#include "OrvanePlatform/KWin/KWinWindowController.h"

namespace orvane {
namespace {

nlohmann::json window(const std::string& id, Rect frame, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json value{{"id", id},
                       {"caption", id + " caption"},
                       {"class", "foot"},
                       {"pid", 42},
                       {"frame", {{"x", frame.origin.x}, {"y", frame.origin.y}, {"w", frame.width()}, {"h", frame.height()}}},
                       {"normal", true}};
  value.update(extra);
  return value;
}

std::vector<std::string> ids(const KWinLayout& layout) {
  std::vector<std::string> order;
  for (const auto& w : layout.windows) order.push_back(w.id);
  return order;
}

// The reports as the script sends them, one after another.
TEST(KWinLayoutTests, FollowsTheScriptsReports) {
  KWinLayout layout;
  ASSERT_TRUE(layout.apply({{"reset", true},
                            {"windows", {window("a", Rect(0, 0, 100, 100)), window("b", Rect(50, 50, 100, 100))}},
                            {"stacking", {"b", "a"}},
                            {"screens",
                             {{{"name", "Virtual-0"},
                               {"geometry", {{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}}},
                               {"area", {{"x", 0}, {"y", 32}, {"w", 1440}, {"h", 868}}}}}},
                            {"cursor", {{"x", 10.5}, {"y", 20}}},
                            {"active", "a"}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(layout.window("a")->caption, "a caption");
  EXPECT_EQ(layout.window("a")->pid, 42);
  EXPECT_EQ(layout.cursor, (Point{10.5, 20}));
  EXPECT_EQ(layout.active, "a");

  // A window's change replaces it whole and keeps its place; a fractional frame stays so.
  ASSERT_TRUE(layout.apply({{"windows", {window("b", Rect(60.5, 50, 100, 100), {{"caption", "renamed"}})}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(layout.window("b")->caption, "renamed");
  EXPECT_EQ(layout.window("b")->frame, Rect(60.5, 50, 100, 100));

  // A new window goes on top until a stacking says otherwise.
  ASSERT_TRUE(layout.apply({{"windows", {window("c", Rect(0, 0, 10, 10))}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"b", "a", "c"}));
  // A stacking that leaves a window out keeps it below those it names.
  ASSERT_TRUE(layout.apply({{"stacking", {"a", "b"}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"c", "a", "b"}));

  ASSERT_TRUE(layout.apply({{"removed", {"a", "unknown"}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(layout.window("a"), nullptr);

  // The screens' work areas, panels left out; the monitors whole.
  const ScreenSnapshot screens = layout.screenSnapshot();
  ASSERT_EQ(screens.frames().size(), 1u);
  EXPECT_EQ(screens.frames()[0], Rect(0, 32, 1440, 868));
  EXPECT_EQ(screens.monitorFrame(screens.frames()[0]), Rect(0, 0, 1440, 900));

  // A new script's first report drops everything known before.
  ASSERT_TRUE(layout.apply({{"reset", true}, {"windows", {window("d", Rect(0, 0, 10, 10))}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(layout.screens.empty());
  EXPECT_FALSE(layout.cursor);
}

TEST(KWinLayoutTests, IgnoresWhatIsNoReport) {
  KWinLayout layout;
  ASSERT_TRUE(layout.apply({{"windows", {window("a", Rect(0, 0, 10, 10))}}}));
  EXPECT_FALSE(layout.apply(nlohmann::json::array()));
  EXPECT_FALSE(layout.apply(nlohmann::json::parse("not json", nullptr, false)));
  // Windows without an id are skipped, the rest taken.
  ASSERT_TRUE(layout.apply({{"windows", {{{"caption", "no id"}}, {{"id", 7}}, window("b", Rect(0, 0, 10, 10))}}}));
  EXPECT_EQ(ids(layout), (std::vector<std::string>{"a", "b"}));
}

// The window the chords take: the topmost application window holding the
// point, on the current desktop and not minimised.
TEST(KWinLayoutTests, TakesTheTopmostApplicationWindowUnderThePoint) {
  KWinLayout layout;
  ASSERT_TRUE(layout.apply(
      {{"windows",
        {window("below", Rect(0, 0, 400, 400)), window("above", Rect(100, 100, 200, 200)),
         window("panel", Rect(0, 0, 1440, 30), {{"normal", false}}),
         window("dialog", Rect(500, 500, 100, 100), {{"normal", false}, {"dialog", true}}),
         window("minimised", Rect(0, 0, 1440, 900), {{"minimized", true}}),
         window("elsewhere", Rect(0, 0, 1440, 900), {{"onCurrentDesktop", false}})}}}));
  struct Probe {
    Point at;
    const char* expected;  // null: none
  } probes[] = {
      {{150, 150}, "above"}, {{50, 50}, "below"},   {{299.5, 299.5}, "above"}, {{300, 300}, "below"},
      {{10, 10}, "below"},   {{550, 550}, "dialog"}, {{1000, 800}, nullptr},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(std::to_string(probe.at.x) + "," + std::to_string(probe.at.y));
    const KWinWindow* found = layout.windowAt(probe.at);
    if (!probe.expected) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->id, probe.expected);
    }
  }
}

TEST(KWinLayoutTests, CommandsCarryWhatTheScriptReads) {
  EXPECT_EQ(kwinFrameCommand("{a}", Rect(10, 20.5, 300, 200), true),
            (nlohmann::json{{"op", "frame"}, {"id", "{a}"}, {"x", 10.0}, {"y", 20.5}}));
  EXPECT_EQ(kwinFrameCommand("{a}", Rect(10, 20, 300, 200), false),
            (nlohmann::json{{"op", "frame"}, {"id", "{a}"}, {"x", 10.0}, {"y", 20.0}, {"w", 300.0}, {"h", 200.0}}));
  EXPECT_EQ(kwinCursorCommand(true), (nlohmann::json{{"op", "cursor"}, {"watch", true}}));
}

// A maximised window restored under the pointer keeps the pointer's place
// on it: the same fraction across, the same distance below its top.
TEST(KWinLayoutTests, ARestoredWindowStaysUnderThePointer) {
  const Rect maximized(0, 0, 1440, 900);
  EXPECT_EQ(kwinRestoredUnderPointer(maximized, Size{400, 300}, Point{360, 40}), Rect(260, 0, 400, 300));
  // Grabbed lower than the restored height: the same fraction down.
  EXPECT_EQ(kwinRestoredUnderPointer(maximized, Size{400, 300}, Point{720, 450}), Rect(520, 300, 400, 300));
  // At the right edge.
  EXPECT_EQ(kwinRestoredUnderPointer(maximized, Size{400, 300}, Point{1440, 10}), Rect(1040, 0, 400, 300));
}

}  // namespace
}  // namespace orvane
