// The inventory's window mapper over the live window list: real windows under
// openbox, listed front to back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "tests/support/GeometryPrinting.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::XvfbDisplay;

TEST(InventoryWindowMapperLive, MapsTheVisibleWindowsInReadingOrder) {
  auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  ASSERT_TRUE(connection);
  Display* x = connection.get();

  auto make = [&](Rect geometry, std::string title, std::string wmClass, long pid) {
    auto window = TestWindow::create(
        x, {.geometry = geometry, .title = std::move(title), .wmClass = std::move(wmClass), .netWmPid = pid});
    EXPECT_TRUE(window) << window.error();
    return window ? std::move(*window) : nullptr;
  };

  // Made back to front: each new window goes on top.
  auto covered = make({150, 150, 200, 150}, "covered", "Beta", 5002);
  ASSERT_TRUE(covered);
  const auto [left, right, top, bottom] = covered->frameExtents();
  // The front window's outer frame spans x 100 … 600 + decorations; the
  // sliver window's outer frame is 250 wide with its last 20 points (8 %)
  // past the front window's right edge, and lies within its height.
  const double frontRight = 100 + 500 + static_cast<double>(left + right);
  const double sliverOuterLeft = frontRight + 20 - 250;
  auto sliver = make({sliverOuterLeft, 200, 250 - static_cast<double>(left + right), 100},
                     "sliver", "Gamma", 5003);
  // The same with 18 points (7.2 %) showing.
  auto nearlyHidden = make({sliverOuterLeft, 330, 250 - static_cast<double>(left + right), 50},
                           "nearly hidden", "Gamma", 5004);
  auto minimised = make({800, 500, 200, 150}, "minimised", "Delta", 5005);
  auto own = make({900, 80, 200, 150}, "own", "Orvane", static_cast<long>(::getpid()));
  auto secret = make({900, 300, 200, 150}, "secret", "SecretVault", 5006);
  auto free = make({20, 600, 200, 100}, "free", "Epsilon", 5007);
  auto front = make({100, 100, 500, 300}, "front", "Alpha", 5001);
  ASSERT_TRUE(sliver && nearlyHidden && minimised && own && secret && free && front);
  XIconifyWindow(x, minimised->id(), DefaultScreen(x));
  XSync(x, False);
  ASSERT_TRUE(test::waitUntil(x, 3s, [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, minimised->id(), &attributes) && attributes.map_state != IsViewable;
  }));

  const std::vector<Window> ours = {covered->id(), sliver->id(), nearlyHidden->id(), minimised->id(),
                                    own->id(),     secret->id(), free->id(),         front->id()};
  EwmhWindowEnumerator enumerator((*display)->name());
  std::vector<WindowInfo> frontToBack;
  auto list = [&] {
    frontToBack.clear();
    for (const auto& window : enumerator.windows()) {
      if (std::find(ours.begin(), ours.end(), window.windowID) != ours.end()) frontToBack.push_back(window);
    }
    // The stacking list runs bottom to top.
    std::reverse(frontToBack.begin(), frontToBack.end());
  };
  auto frameOf = [&](const std::string& title) {
    const auto it = std::find_if(frontToBack.begin(), frontToBack.end(), [&](const WindowInfo& w) { return w.title == title; });
    return it == frontToBack.end() ? Rect::null() : it->frame;
  };
  ASSERT_TRUE(test::waitUntil(x, 3s, [&] {
    list();
    return frontToBack.size() == ours.size() && frontToBack.front().title == "front";
  })) << frontToBack.size();

  // Should the window manager place a frame off the asked position, the two
  // sliver windows are moved until their right edges are exactly 20 and 18
  // points past the front window's.
  const Rect frontFrame = frameOf("front");
  ASSERT_EQ(frontFrame.maxX(), frontRight);
  for (const auto* window : {sliver.get(), nearlyHidden.get()}) {
    const std::string title = window == sliver.get() ? "sliver" : "nearly hidden";
    const double wanted = window == sliver.get() ? frontRight + 20 : frontRight + 18;
    const double offBy = frameOf(title).maxX() - wanted;
    if (offBy == 0) continue;
    // Openbox puts the frame's corner where the client asks to be.
    const Rect frame = frameOf(title);
    XMoveWindow(x, window->id(), static_cast<int>(frame.minX() - offBy), static_cast<int>(frame.minY()));
    XSync(x, False);
    ASSERT_TRUE(test::waitUntil(x, 3s, [&] {
      list();
      return frameOf(title).maxX() == wanted;
    })) << title << " at " << frameOf(title).maxX();
  }
  list();

  // The geometry the test relies on, as the window manager placed it.
  const Rect sliverFrame = frameOf("sliver");
  const Rect hiddenFrame = frameOf("nearly hidden");
  ASSERT_EQ(sliverFrame.width(), 250);
  ASSERT_EQ(hiddenFrame.width(), 250);
  ASSERT_GE(sliverFrame.minY(), frontFrame.minY());
  ASSERT_LE(hiddenFrame.maxY(), frontFrame.maxY());

  const auto items = ScreenInventoryWindowMapper::items(frontToBack, {0, 0, 1280, 800}, {static_cast<std::int32_t>(::getpid())},
                                                        {"secretvault"});
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  // Left out: the covered one, the one with under 8 % showing, the minimised
  // one, our own and the denylisted one.
  EXPECT_EQ(labels, (std::vector<std::string>{"Window: Alpha - front", "Window: Gamma - sliver", "Window: Epsilon - free"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "window-1");
  EXPECT_EQ(items[0].desktopBox, frontFrame);
  EXPECT_EQ(items[1].desktopBox, sliverFrame);
  EXPECT_EQ(items[2].id, "window-3");
  EXPECT_EQ(items[2].desktopPoint, frameOf("free").center());
}

}  // namespace
}  // namespace orvane
