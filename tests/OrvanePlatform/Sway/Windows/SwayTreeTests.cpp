#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/JSONFixtureCases.h"
#include "OrvanePlatform/Sway/Windows/SwayTree.h"

namespace orvane {
namespace {

// A reply of sway 1.7 with an XWayland xterm tiled on workspace 1, two
// floating foot windows over it (one pushed past the right edge), a tabbed
// pair of foot windows on workspace 2 and one foot in the scratchpad.
SwayLayout fixtureLayout() { return parseSwayTree(test::loadJSONFixture(ORVANE_SWAY_TREE_FIXTURE)); }

TEST(SwayTree, ListsEveryClientWithItsPlaceAndState) {
  const SwayLayout layout = fixtureLayout();
  struct Expected {
    std::int64_t conID;
    std::string appID, title, workspace;
    Rect frame;
    bool visible, floating, focused, xwayland;
  };
  const std::vector<Expected> expected = {
      {12, "foot", "scratch", "__i3_scratch", Rect(368, 186, 704, 527), false, true, false, false},
      // The title bar (25 high) sits above the rect sway reports.
      {7, "XTermTest", "sh", "1", Rect(0, 23, 1440, 877), true, false, true, true},
      {5, "foot", "foot", "1", Rect(368, 186, 704, 527), true, true, false, false},
      {6, "foot", "foot", "1", Rect(900, 400, 704, 527), true, true, false, false},
      // Tabs: the title is in the parent's tab bar, not the window's frame.
      {9, "foot", "second-ws", "2", Rect(0, 48, 1440, 852), false, false, false, false},
      {11, "foot", "tabbed-b", "2", Rect(0, 48, 1440, 852), false, false, false, false},
  };
  ASSERT_EQ(layout.windows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    const SwayWindow& w = layout.windows[i];
    EXPECT_EQ(w.conID, expected[i].conID);
    EXPECT_EQ(w.appID, expected[i].appID);
    EXPECT_EQ(w.title, expected[i].title);
    EXPECT_EQ(w.workspace, expected[i].workspace);
    EXPECT_EQ(w.frame, expected[i].frame);
    EXPECT_EQ(w.visible, expected[i].visible);
    EXPECT_EQ(w.floating, expected[i].floating);
    EXPECT_EQ(w.focused, expected[i].focused);
    EXPECT_EQ(w.xwayland, expected[i].xwayland);
    EXPECT_GT(w.pid, 0);
  }
  // The client area: inside the 2-point side borders, under the title bar.
  EXPECT_EQ(layout.window(5)->content, Rect(370, 211, 700, 500));
  ASSERT_EQ(layout.workspaces.size(), 2u);
  EXPECT_EQ(layout.workspaces[0].name, "1");
  EXPECT_EQ(layout.workspaces[0].area, Rect(0, 23, 1440, 877));  // below the bar
  EXPECT_EQ(layout.workspaces[0].output, "HEADLESS-1");
}

TEST(SwayTree, FindsTheWindowUnderAPointFloatingFirst) {
  const SwayLayout layout = fixtureLayout();
  struct Case {
    const char* name;
    Point point;
    std::int64_t conID;  // 0: none
  };
  const Case cases[] = {
      {"only the tiled window", {100, 100}, 7},
      {"floating over tiled", {400, 300}, 5},
      {"the later floating window is on top", {1000, 500}, 6},
      {"the bar is no window", {100, 10}, 0},
      {"the scratchpad window is hidden", {368 + 1, 186 + 1}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SwayWindow* found = layout.windowAt(c.point);
    EXPECT_EQ(found ? found->conID : 0, c.conID);
  }
}

TEST(SwayTree, FramesDrawnAboveAWindow) {
  const SwayLayout layout = fixtureLayout();
  // The tiled xterm lies under both floating windows; the first floating one
  // under the second only; the second under none; other workspaces' windows
  // never cover.
  EXPECT_EQ(layout.framesAbove(*layout.window(7)),
            (std::vector<Rect>{Rect(368, 186, 704, 527), Rect(900, 400, 704, 527)}));
  EXPECT_EQ(layout.framesAbove(*layout.window(5)), (std::vector<Rect>{Rect(900, 400, 704, 527)}));
  EXPECT_TRUE(layout.framesAbove(*layout.window(6)).empty());
  EXPECT_TRUE(layout.framesAbove(*layout.window(9)).empty());
}

TEST(SwayTree, FullScreenWindowCoversFloatingOnes) {
  nlohmann::json tree = test::loadJSONFixture(ORVANE_SWAY_TREE_FIXTURE);
  // Make the tiled xterm full-screen: sway keeps the floating windows in the
  // tree but draws the full-screen one above them.
  std::function<void(nlohmann::json&)> mark = [&](nlohmann::json& node) {
    if (node.value("id", 0) == 7) {
      node["fullscreen_mode"] = 1;
      node["rect"] = {{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}};
    }
    for (auto& child : node["nodes"]) mark(child);
    for (auto& child : node["floating_nodes"]) mark(child);
  };
  mark(tree);
  const SwayLayout layout = parseSwayTree(tree);
  ASSERT_NE(layout.windowAt({400, 300}), nullptr);
  EXPECT_EQ(layout.windowAt({400, 300})->conID, 7);
  EXPECT_EQ(layout.window(7)->frame, Rect(0, 0, 1440, 900));  // no title bar drawn
}

TEST(SwayTree, FocusedWindowAndMalformedNodes) {
  EXPECT_EQ(fixtureLayout().focusedWindow()->conID, 7);
  // A node missing its pieces is skipped, not guessed at; the rest is read.
  const auto tree = nlohmann::json::parse(R"({"type":"root","nodes":[{"type":"output","name":"O","nodes":[
    {"type":"workspace","name":"1","rect":{"x":0,"y":0,"width":10,"height":10},"nodes":[
      {"type":"con","id":1,"name":"split","nodes":[]},
      {"type":"con","id":2,"pid":"12","nodes":[]},
      {"type":"con","id":3,"pid":12,"app_id":"ok","rect":"broken","nodes":[]}]}]}]})");
  const SwayLayout layout = parseSwayTree(tree);
  ASSERT_EQ(layout.windows.size(), 1u);
  EXPECT_EQ(layout.windows[0].conID, 3);
  EXPECT_EQ(layout.windows[0].frame, Rect());
  EXPECT_EQ(layout.focusedWindow(), nullptr);
  EXPECT_TRUE(parseSwayTree(nlohmann::json::array()).windows.empty());
}

TEST(SwayTree, WindowRecordsForTheSearchIndex) {
  const SwayLayout layout = fixtureLayout();
  const WindowInfo xterm = windowInfoOf(*layout.window(7));
  EXPECT_EQ(xterm.windowID, 7u);
  EXPECT_EQ(xterm.appName, "XTermTest");
  EXPECT_EQ(xterm.bundleID, "xtermtest");  // as an X11 WM_CLASS id is held
  EXPECT_EQ(xterm.title, "sh");
  EXPECT_TRUE(xterm.isCapturable());
  const WindowInfo other = windowInfoOf(*layout.window(9));
  EXPECT_FALSE(other.isOnScreen);
  EXPECT_FALSE(other.isMinimized);
  const WindowInfo scratch = windowInfoOf(*layout.window(12));
  EXPECT_TRUE(scratch.isMinimized);
  SwayWindow untitled = *layout.window(5);
  untitled.title.clear();
  untitled.appID.clear();
  EXPECT_EQ(windowInfoOf(untitled).title, std::nullopt);
  EXPECT_EQ(windowInfoOf(untitled).bundleID, std::nullopt);
}

}  // namespace
}  // namespace orvane
