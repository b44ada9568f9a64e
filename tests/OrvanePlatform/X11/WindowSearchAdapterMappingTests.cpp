#include <gtest/gtest.h>

#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"

#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

X11ClientProperties ordinaryClient() {
  X11ClientProperties p;
  p.window = 0x400007;
  p.netWmPid = 4242;
  p.clientRect = Rect(110, 130, 400, 300);
  p.frameExtents = std::array<long, 4>{1, 1, 25, 4};
  p.wmClassName = "XTerm";
  p.netWmName = "build log";
  p.wmName = "latin name";
  p.viewable = true;
  p.desktop = 0;
  p.currentDesktop = 0;
  p.wmState = 1;
  return p;
}

struct MappingCase {
  const char* name;
  void (*change)(X11ClientProperties&);
  // Nothing: the window is not listed.
  std::optional<void (*)(WindowInfo&)> expect;
};

TEST(EwmhWindowEnumeratorMapping, EachRuleOfTheListing) {
  const MappingCase cases[] = {
      {"an ordinary client", [](X11ClientProperties&) {}, [](WindowInfo&) {}},
      {"no window id", [](X11ClientProperties& p) { p.window = 0; }, std::nullopt},
      {"no _NET_WM_PID takes the X-Resource pid",
       [](X11ClientProperties& p) {
         p.netWmPid.reset();
         p.clientPid = 77;
       },
       [](WindowInfo& w) { w.pid = 77; }},
      {"no pid at all is kept with pid 0",
       [](X11ClientProperties& p) { p.netWmPid.reset(); }, [](WindowInfo& w) { w.pid = 0; }},
      {"a normal window", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_NORMAL"}}; },
       [](WindowInfo&) {}},
      {"a dialog", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_DIALOG"}}; },
       [](WindowInfo&) {}},
      {"an empty type list counts as none", [](X11ClientProperties& p) { p.windowTypes = std::vector<std::string>{}; },
       [](WindowInfo&) {}},
      {"an unknown type before NORMAL is passed over",
       [](X11ClientProperties& p) { p.windowTypes = {{"", "_NET_WM_WINDOW_TYPE_NORMAL"}}; }, [](WindowInfo&) {}},
      {"a dock", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_DOCK"}}; }, std::nullopt},
      {"the desktop", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_DESKTOP"}}; }, std::nullopt},
      {"a menu", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_MENU"}}; }, std::nullopt},
      {"a utility panel", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_UTILITY"}}; },
       std::nullopt},
      {"a notification", [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}}; },
       std::nullopt},
      {"UTILITY preferred over NORMAL",
       [](X11ClientProperties& p) { p.windowTypes = {{"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}}; },
       std::nullopt},
      {"opacity 0", [](X11ClientProperties& p) { p.opacity = 0; }, std::nullopt},
      {"opacity 1 of 2^32", [](X11ClientProperties& p) { p.opacity = 1; }, [](WindowInfo&) {}},
      {"no readable geometry", [](X11ClientProperties& p) { p.clientRect.reset(); }, std::nullopt},
      {"no frame extents: the client rectangle",
       [](X11ClientProperties& p) { p.frameExtents.reset(); }, [](WindowInfo& w) { w.frame = Rect(110, 130, 400, 300); }},
      {"no WM_CLASS: empty app name, no bundle id",
       [](X11ClientProperties& p) { p.wmClassName.reset(); },
       [](WindowInfo& w) {
         w.appName = "";
         w.bundleID.reset();
       }},
      {"WM_NAME when _NET_WM_NAME is missing", [](X11ClientProperties& p) { p.netWmName.reset(); },
       [](WindowInfo& w) { w.title = "latin name"; }},
      {"WM_NAME when _NET_WM_NAME is empty", [](X11ClientProperties& p) { p.netWmName = ""; },
       [](WindowInfo& w) { w.title = "latin name"; }},
      {"both names empty: no title",
       [](X11ClientProperties& p) {
         p.netWmName = "";
         p.wmName = "";
       },
       [](WindowInfo& w) { w.title.reset(); }},
      {"not viewable", [](X11ClientProperties& p) { p.viewable = false; }, [](WindowInfo& w) { w.isOnScreen = false; }},
      {"hidden", [](X11ClientProperties& p) { p.states = {"_NET_WM_STATE_HIDDEN"}; },
       [](WindowInfo& w) { w.isOnScreen = false; }},
      {"iconic WM_STATE", [](X11ClientProperties& p) { p.wmState = 3; }, [](WindowInfo& w) { w.isOnScreen = false; }},
      {"another desktop", [](X11ClientProperties& p) { p.desktop = 1; }, [](WindowInfo& w) { w.isOnScreen = false; }},
      {"every desktop", [](X11ClientProperties& p) {
         p.desktop = 0xFFFFFFFFu;
         p.currentDesktop = 2;
       },
       [](WindowInfo&) {}},
      {"no desktops at all", [](X11ClientProperties& p) {
         p.desktop.reset();
         p.currentDesktop.reset();
       },
       [](WindowInfo&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11ClientProperties client = ordinaryClient();
    c.change(client);
    auto info = EwmhWindowEnumerator::windowInfo(client);
    if (!c.expect) {
      EXPECT_FALSE(info);
      continue;
    }
    WindowInfo expected{0x400007, 4242, "xterm", "XTerm", "build log", Rect(109, 105, 402, 329), true, false};
    (*c.expect)(expected);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, expected);
    EXPECT_FALSE(info->isMinimized);
  }
}

TEST(EwmhWindowFocuserResolve, IdFirstThenSameProcessByTitleAndFrame) {
  using Candidate = EwmhWindowFocuser::Candidate;
  const WindowInfo target{0x10, 50, "xterm", "XTerm", "Notes", Rect(100, 100, 400, 300), true, false};
  struct Case {
    const char* name;
    std::vector<Candidate> clients;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"the id wins over a changed title", {{0x20, 50, "Notes", Rect(100, 100, 400, 300)}, {0x10, 50, "Other", {}}},
       0x10},
      {"2 px off on every side still matches", {{0x21, 50, "Notes", Rect(102, 98, 402, 298)}}, 0x21},
      {"2.5 px on one side does not", {{0x22, 50, "Notes", Rect(102.5, 100, 400, 300)}}, std::nullopt},
      {"a title differing in case does not", {{0x23, 50, "notes", Rect(100, 100, 400, 300)}}, std::nullopt},
      {"another process does not", {{0x24, 51, "Notes", Rect(100, 100, 400, 300)}}, std::nullopt},
      {"an unreadable frame does not", {{0x25, 50, "Notes", std::nullopt}}, std::nullopt},
      {"an untitled client does not match a titled window", {{0x26, 50, std::nullopt, Rect(100, 100, 400, 300)}},
       std::nullopt},
      {"two equal candidates: the first",
       {{0x27, 50, "Notes", Rect(100, 100, 400, 300)}, {0x28, 50, "Notes", Rect(100, 100, 400, 300)}}, 0x27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EwmhWindowFocuser::resolve(target, c.clients), c.expected);
  }

  // A window without a title matches by frame alone; canonically equal
  // titles (composed and decomposed é) match.
  WindowInfo untitled = target;
  untitled.title.reset();
  std::vector<Candidate> byFrame{{0x30, 50, "anything", Rect(101, 101, 400, 300)}};
  EXPECT_EQ(EwmhWindowFocuser::resolve(untitled, byFrame), 0x30u);
  untitled.title = "";
  EXPECT_EQ(EwmhWindowFocuser::resolve(untitled, byFrame), 0x30u);
  EXPECT_TRUE(EwmhWindowFocuser::titleMatches("caf\xC3\xA9", "cafe\xCC\x81"));
}

TEST(X11WindowCapturerCoverage, UnionOfCoversWithinTheWindow) {
  using R = X11WindowCapturer::PixelRect;
  const R window{0, 0, 100, 50};
  struct Case {
    const char* name;
    std::vector<R> covers;
    long long area;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one inside", {{10, 10, 20, 10}}, 200},
      {"cut to the window", {{90, 40, 50, 50}}, 100},
      {"overlapping counted once", {{0, 0, 60, 50}, {40, 0, 60, 50}}, 5000},
      {"one inside another", {{0, 0, 50, 50}, {10, 10, 5, 5}}, 2500},
      {"side by side", {{0, 0, 10, 10}, {10, 0, 10, 10}}, 200},
      {"outside", {{200, 0, 10, 10}, {0, 60, 10, 10}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(X11WindowCapturer::unionArea(c.covers, window), c.area) << c.name;
}

TEST(X11WindowCapturerScale, FactorAndPixelSizes) {
  // The default 0.5 captures a 1× display at full size.
  EXPECT_DOUBLE_EQ(X11WindowCapturer::effectiveFactor(0.5, 1), 1.0);
  EXPECT_DOUBLE_EQ(X11WindowCapturer::effectiveFactor(0.25, 1), 0.5);
  EXPECT_DOUBLE_EQ(X11WindowCapturer::effectiveFactor(0.5, 2), 0.5);
  EXPECT_DOUBLE_EQ(X11WindowCapturer::effectiveFactor(1.0, 1), 1.0);
  EXPECT_EQ(X11WindowCapturer::pixelLength(800, 0.5), 400);
  EXPECT_EQ(X11WindowCapturer::pixelLength(1, 0.5), 1);  // 0.5 rounds away from zero
  EXPECT_EQ(X11WindowCapturer::pixelLength(1, 0.4), std::nullopt);
  EXPECT_EQ(X11WindowCapturer(0.05).captureScale(), 0.1);
  EXPECT_EQ(X11WindowCapturer(1.5).captureScale(), 1.0);
  EXPECT_EQ(X11WindowCapturer(0.1).captureScale(), 0.1);

  // Averaging keeps the mean colour of each covered block, read in either
  // order (the server's rows carry a meaningless fourth byte).
  RGBAImage image{2, 2, {0, 10, 20, 255, 200, 210, 220, 255, 100, 110, 120, 255, 100, 110, 120, 255}};
  const std::uint8_t server[] = {20, 10, 0, 0, 220, 210, 200, 7, 120, 110, 100, 0, 120, 110, 100, 0};
  for (const PixelRows& rows : {PixelRows::of(image), PixelRows{server, 2, 2, 8, PixelOrder::bgrx}}) {
    auto small = X11WindowCapturer::downscaled(rows, 1, 1);
    ASSERT_EQ(small.pixels, (std::vector<std::uint8_t>{100, 110, 120, 255}));
  }
}

}  // namespace
}  // namespace orvane
