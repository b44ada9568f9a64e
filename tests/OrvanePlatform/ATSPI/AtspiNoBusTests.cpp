#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"

namespace orvane {
namespace {

TEST(AtspiTabEnumeratorWithoutABus, ReadsNothingAndSelectsNothing) {
  AtspiTabEnumerator enumerator(nullptr, ":0");
  WindowInfo window;
  window.windowID = 42;
  window.pid = static_cast<std::int32_t>(::getpid());
  window.appName = "Tab test";
  window.title = "Tab test";
  window.frame = Rect(0, 0, 100, 100);
  EXPECT_TRUE(enumerator.tabs(window).empty());
  EXPECT_FALSE(enumerator.selectTab(TabInfo{42, 0, "First tab", false}, window));
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  // No session bus, hence no accessibility bus, for this whole process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-bus", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
