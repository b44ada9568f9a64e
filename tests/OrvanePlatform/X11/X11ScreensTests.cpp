// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>

#include "tests/support/GeometryPrinting.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::XvfbDisplay;

struct FramesRow {
  const char* name;
  std::vector<MonitorInfo> monitors;
  std::optional<Rect> workArea;
  std::vector<Rect> expected;
};

TEST(UsableFrames, CutMonitorsToTheWorkAreaPrimaryFirst) {
  const Rect left(0, 0, 1440, 900), right(1440, 0, 1920, 1080);
  const FramesRow rows[] = {
      {"no work area: whole monitors", {{left, true}, {right, false}}, std::nullopt, {left, right}},
      {"a top panel on the primary", {{left, true}}, Rect(0, 28, 1440, 872), {Rect(0, 28, 1440, 872)}},
      // No strut explains the reserved strip (the manager's own panel):
      // the work area is all there is to go by.
      {"a work area no strut explains cuts every monitor it reaches",
       {{left, true}, {right, false}},
       Rect(0, 30, 3360, 1050),
       {Rect(0, 30, 1440, 870), Rect(1440, 30, 1920, 1050)}},
      {"the primary comes first wherever it is listed",
       {{left, false}, {right, true}},
       std::nullopt,
       {right, left}},
      {"a work area missing a monitor leaves it whole",
       {{left, true}, {right, false}},
       Rect(0, 0, 1440, 900),
       {left, right}},
      {"no primary keeps the listed order", {{right, false}, {left, false}}, std::nullopt, {right, left}},
      {"no monitors", {}, Rect(0, 0, 100, 100), {}},
  };
  for (const FramesRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(usableFrames(row.monitors, row.workArea).frames(), row.expected);
  }
}

// Managers that publish no work area (i3): the docks' struts cut the
// monitors they reach, along the stretch of the edge they reserve.
TEST(UsableFrames, CutMonitorsByDockStrutsWithoutAWorkArea) {
  const Rect left(0, 0, 1440, 900), right(1440, 0, 1920, 1080);
  const Size root{3360, 1080};
  const Strut topBarOnLeft{.top = 24, .topStartX = 0, .topEndX = 1439};
  const Strut bottomBarOnRight{.bottom = 30, .bottomStartX = 1440, .bottomEndX = 3359};
  const Strut bottomBarOnLeft{.bottom = 200, .bottomStartX = 0, .bottomEndX = 1439};
  const Strut leftDock{.left = 48, .leftStartY = 0, .leftEndY = 899};
  struct Row {
    const char* name;
    std::vector<Strut> struts;
    std::vector<Rect> expected;
  };
  const Row rows[] = {
      {"no struts", {}, {left, right}},
      {"a top bar on the left monitor only", {topBarOnLeft}, {Rect(0, 24, 1440, 876), right}},
      {"a bottom bar on the right monitor", {bottomBarOnRight}, {left, Rect(1440, 0, 1920, 1050)}},
      // The root's bottom edge is 180 px below the left monitor's.
      {"a bottom strut reaching up into the shorter monitor", {bottomBarOnLeft}, {Rect(0, 0, 1440, 880), right}},
      {"a top bar and a left dock", {topBarOnLeft, leftDock}, {Rect(48, 24, 1392, 876), right}},
      {"the larger of two struts on one edge",
       {topBarOnLeft, Strut{.top = 40, .topStartX = 0, .topEndX = 200}},
       {Rect(0, 40, 1440, 860), right}},
  };
  const std::vector<MonitorInfo> monitors{{left, true}, {right, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScreenSnapshot snapshot = usableFrames(monitors, std::nullopt, row.struts, root);
    EXPECT_EQ(snapshot.frames(), row.expected);
    ASSERT_EQ(snapshot.frames().size(), 2u);
    EXPECT_EQ(snapshot.monitorFrame(snapshot.frames()[0]), left);
    EXPECT_EQ(snapshot.monitorFrame(snapshot.frames()[1]), right);
  }
  // With several monitors the struts say which one a panel is on; the one
  // work area would take the top panel's strip off the right monitor too.
  EXPECT_EQ(usableFrames(monitors, Rect(0, 24, 3360, 1056), std::vector<Strut>{topBarOnLeft}, root).frames(),
            (std::vector<Rect>{Rect(0, 24, 1440, 876), right}));
  // A toolbar the manager draws along the root's bottom has no strut: the
  // work area's bottom strip still cuts the monitors that reach down there.
  EXPECT_EQ(usableFrames(monitors, Rect(0, 24, 3360, 1036), std::vector<Strut>{topBarOnLeft}, root).frames(),
            (std::vector<Rect>{Rect(0, 24, 1440, 876), Rect(1440, 0, 1920, 1060)}));
  // One monitor keeps the work area, which is what the manager says.
  const std::vector<MonitorInfo> single{{left, true}};
  EXPECT_EQ(usableFrames(single, Rect(0, 10, 1440, 890), std::vector<Strut>{topBarOnLeft}, Size{1440, 900}).frames(),
            std::vector<Rect>{Rect(0, 10, 1440, 890)});
}

TEST(CurrentScreenSnapshot, IsTheWholeScreenWithoutAWindowManager) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* dpy = connection.get();
  EXPECT_EQ(currentScreenSnapshot((*display)->name()).frames(), std::vector<Rect>{Rect(0, 0, 1280, 800)});

  // A work area left on the root by a manager that is gone is not believed.
  const Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", False);
  const long stale[4] = {0, 40, 1280, 760};
  XChangeProperty(dpy, DefaultRootWindow(dpy), workarea, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(stale), 4);
  XSync(dpy, False);
  EXPECT_EQ(currentScreenSnapshot(dpy).frames(), std::vector<Rect>{Rect(0, 0, 1280, 800)});
  XDeleteProperty(dpy, DefaultRootWindow(dpy), workarea);
  XSync(dpy, False);
}

TEST(CurrentScreenSnapshot, LeavesOutThePanelsTheWindowManagerReserves) {
  auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* dpy = connection.get();
  const std::vector<Rect> whole{Rect(0, 0, 1280, 800)};
  ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] { return currentScreenSnapshot(dpy).frames() == whole; }));

  // A 30-pixel panel along the top, as a dock with a partial strut.
  XSetWindowAttributes attributes{};
  Window panel = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 30, 0, CopyFromParent, InputOutput,
                               CopyFromParent, 0, &attributes);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(dpy, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
  XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(dpy, panel);
  XSync(dpy, False);

  const std::vector<Rect> belowPanel{Rect(0, 30, 1280, 770)};
  EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return currentScreenSnapshot(dpy).frames() == belowPanel; }));
  XDestroyWindow(dpy, panel);
  XSync(dpy, False);
  EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return currentScreenSnapshot(dpy).frames() == whole; }));
}

TEST(CurrentScreenSnapshot, ListsEveryMonitorWithThePrimaryFirst) {
  // A server of its own: the monitors are changed.
  XvfbDisplay::Options options;
  options.width = 1600;
  options.height = 900;
  auto display = XvfbDisplay::start(options);
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* dpy = connection.get();
  const Window root = DefaultRootWindow(dpy);

  // Two monitors side by side, the right one primary. The left one takes
  // over the screen's only output, which removes the output's own monitor.
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_GT(resources->noutput, 0);
  RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  auto addMonitor = [&](const char* name, int x, int width, bool primary, RROutput* outputs, int outputCount) {
    XRRMonitorInfo monitor{};
    monitor.noutput = outputCount;
    monitor.outputs = outputs;
    monitor.name = XInternAtom(dpy, name, False);
    monitor.primary = primary;
    monitor.x = x;
    monitor.y = 0;
    monitor.width = width;
    monitor.height = 900;
    monitor.mwidth = width / 4;
    monitor.mheight = 225;
    XRRSetMonitor(dpy, root, &monitor);
  };
  addMonitor("LEFT", 0, 600, false, &output, 1);
  addMonitor("RIGHT", 600, 1000, true, nullptr, 0);
  XSync(dpy, False);

  EXPECT_EQ(currentScreenSnapshot(dpy).frames(), (std::vector<Rect>{Rect(600, 0, 1000, 900), Rect(0, 0, 600, 900)}));
}

// openbox publishes one work area for the whole root; a panel on the left
// monitor leaves the right one whole.
TEST(CurrentScreenSnapshot, APanelOnOneOfTwoMonitorsCutsOnlyThatOne) {
  XvfbDisplay::Options options;
  options.width = 2720;
  options.height = 1024;
  options.windowManager = XvfbDisplay::WindowManager::openbox;
  options.monitors = {Rect(0, 0, 1440, 900), Rect(1440, 0, 1280, 1024)};
  auto display = XvfbDisplay::start(options);
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* dpy = connection.get();

  XSetWindowAttributes attributes{};
  Window panel = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1440, 24, 0, CopyFromParent, InputOutput,
                               CopyFromParent, 0, &attributes);
  const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(dpy, panel, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 24, 0, 0, 0, 0, 0, 0, 1439, 0, 0};
  XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(dpy, panel);
  XSync(dpy, False);

  // The manager's work area has taken the strip off the whole root by then.
  const auto area = [&] { return workArea(dpy); };
  ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] { return area() && area()->minY() == 24; }));
  EXPECT_EQ(currentScreenSnapshot(dpy).frames(),
            (std::vector<Rect>{Rect(0, 24, 1440, 876), Rect(1440, 0, 1280, 1024)}));
}

}  // namespace
}  // namespace orvane
