#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <chrono>

#include "OrvanePlatform/ATSPI/AtspiActionVerifier.h"
#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"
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

// Neither a display nor a bus: nothing is read, nothing fails loudly, and a
// settle ends when nothing changed instead of waiting for its limit.
TEST(AtspiAgentReadersWithoutABus, ReadNothingAndSettleAtOnce) {
  const std::string nowhere = ":9999";
  EXPECT_EQ(AtspiFocus(nowhere).focusedText(), std::nullopt);
  EXPECT_EQ(AtspiActionVerifier({}, nowhere).verify(AgentAction::typeText("hello"), true, {}), std::nullopt);
  EXPECT_FALSE(AtspiFocusedTextSetter(nowhere).setFocusedSelectedText("hello"));
  AtspiStateSettler settler(5000, 140, 350, 30, nowhere);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(settler.settleReporting({}).ending, AtspiStateSettler::Ending::noChange);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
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
