// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11OverlayHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::XvfbDisplay;

// The values of a format-32 property as the server holds them (Xlib hands
// them out as longs, sign-extended), or nothing when the window lacks it or
// it has another type.
std::optional<std::vector<unsigned long>> property(Display* display, Window window, const char* name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actualType, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> values;
  if (data && actualType == type && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.emplace();
    for (unsigned long i = 0; i < count; ++i) values->push_back(longs[i] & 0xFFFFFFFFul);
  }
  if (data) XFree(data);
  return values;
}

std::vector<unsigned long> atoms(Display* display, std::vector<const char*> names) {
  std::vector<unsigned long> result;
  for (const char* name : names) result.push_back(XInternAtom(display, name, False));
  return result;
}

// The hints go out on the caller's connection and are read on another, so a
// request left in the caller's buffer would never be seen.
TEST(X11OverlayHints, StatusWindowsCarryTheStatesAndWhatTheirHintsAdd) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto caller = (*display)->connect();
  auto reader = (*display)->connect();
  ASSERT_TRUE(caller && reader);
  const auto states = atoms(reader.get(), {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                           "_NET_WM_STATE_SKIP_PAGER"});
  const auto notification = atoms(reader.get(), {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_UTILITY"});
  using Values = std::optional<std::vector<unsigned long>>;
  struct Case {
    const char* name;
    StatusWindowHints hints;
    Values desktop;
    Values type;
  };
  const Case cases[] = {
      {"the states alone", {}, std::nullopt, std::nullopt},
      {"every desktop named", {.allDesktops = true}, std::vector<unsigned long>{0xFFFFFFFF}, std::nullopt},
      {"a notification", {.notification = true}, std::nullopt, notification},
      {"both", {.allDesktops = true, .notification = true}, std::vector<unsigned long>{0xFFFFFFFF}, notification},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Display* x = caller.get();
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 120, 40, 0, 0, 0);
    setStatusWindowHints(x, window, c.hints);
    // The server may take the caller's requests one at a time between the
    // reader's: the hints are looked at once the last one expected is in.
    ASSERT_TRUE(test::waitUntil(nullptr, 3s, [&] {
      return property(reader.get(), window, "_NET_WM_STATE", XA_ATOM).has_value() &&
             (!c.desktop || property(reader.get(), window, "_NET_WM_DESKTOP", XA_CARDINAL).has_value()) &&
             (!c.type || property(reader.get(), window, "_NET_WM_WINDOW_TYPE", XA_ATOM).has_value());
    }));
    EXPECT_EQ(property(reader.get(), window, "_NET_WM_STATE", XA_ATOM), Values(states));
    EXPECT_EQ(property(reader.get(), window, "_NET_WM_DESKTOP", XA_CARDINAL), c.desktop);
    EXPECT_EQ(property(reader.get(), window, "_NET_WM_WINDOW_TYPE", XA_ATOM), c.type);

    // Set again, the states are replaced, not appended to.
    setStatusWindowHints(x, window, c.hints);
    XSync(x, False);
    EXPECT_EQ(property(reader.get(), window, "_NET_WM_STATE", XA_ATOM), Values(states));
    XDestroyWindow(x, window);
    XSync(x, False);
  }
}

// The input shape as XShape reports it: its rectangles (x, y, width, height).
std::vector<std::vector<int>> inputShape(Display* display, Window window) {
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  std::vector<std::vector<int>> shape;
  for (int i = 0; i < count; ++i)
    shape.push_back({rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height});
  if (rectangles) XFree(rectangles);
  return shape;
}

TEST(X11OverlayHints, AnEmptyInputShapeLetsClicksThroughAndNoShapeGivesThemBack) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto caller = (*display)->connect();
  auto reader = (*display)->connect();
  ASSERT_TRUE(caller && reader);
  Display* x = caller.get();
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 120, 40, 0, 0, 0);
  XSync(x, False);
  const std::vector<std::vector<int>> whole = {{0, 0, 120, 40}};
  ASSERT_EQ(inputShape(reader.get(), window), whole);

  setInputPassesThrough(x, window, true);
  EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return inputShape(reader.get(), window).empty(); }));
  setInputPassesThrough(x, window, false);
  EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return inputShape(reader.get(), window) == whole; }));
  XDestroyWindow(x, window);
  XSync(x, False);
}

}  // namespace
}  // namespace orvane
