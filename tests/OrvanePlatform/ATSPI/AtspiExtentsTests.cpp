/*
 * Checks how globalExtents turns an accessible element's reported rectangle into a global one.
 * Screen extents pass through unchanged, with or without a client area, while window extents are
 * moved by the client area's top-left corner and give no result when that area is unknown.
 */
#include <gtest/gtest.h>

#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"

namespace orvane {
namespace {

TEST(AtspiExtents, WindowLocalExtentsAreOffsetByTheClientAreasOrigin) {
  using Origin = AtspiTabEnumerator::ExtentsOrigin;
  struct Case {
    const char* name;
    Rect reported;
    std::optional<Rect> client;
    Origin origin;
    std::optional<Rect> global;
  };
  // For the part inside the window, 10 + 370 = 380 and 40 + 211 = 251, while its 100 by 20 size
  // stays.
  const Case cases[] = {
      {"X11: screen extents as they are", Rect(370, 211, 700, 500), Rect(370, 211, 700, 500), Origin::screen,
       Rect(370, 211, 700, 500)},
      {"X11 without a client area", Rect(5, 6, 7, 8), std::nullopt, Origin::screen, Rect(5, 6, 7, 8)},
      // A Wayland client reports its window at 0, 0 (GTK, Qt).
      {"Wayland: the window itself", Rect(0, 0, 700, 500), Rect(370, 211, 700, 500), Origin::window,
       Rect(370, 211, 700, 500)},
      {"Wayland: a part inside it", Rect(10, 40, 100, 20), Rect(370, 211, 700, 500), Origin::window,
       Rect(380, 251, 100, 20)},
      {"Wayland without a client area", Rect(0, 0, 700, 500), std::nullopt, Origin::window, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AtspiTabEnumerator::globalExtents(c.reported, c.client, c.origin), c.global) << c.name;
  }
}

}  // namespace
}  // namespace orvane
