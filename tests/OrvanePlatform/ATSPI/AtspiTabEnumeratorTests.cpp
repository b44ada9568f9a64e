/*
 * Runs AtspiTabEnumerator against a four-tab Qt window in another process. TabSession starts the
 * bus, the display and the application once and keeps the WindowInfo it found; the fixture then
 * waits until the tabs can be read before a test body starts. One test reaches selectTab through a
 * WindowSearchRuntime built from fakes around the real enumerator, the other calls it directly
 * with outdated tab data. Both act on the same window, so the selected tab and the number of tabs
 * carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvaneSearch/WindowSearchRuntime.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/AccessibilityBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Polls `condition` until it holds or the deadline passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The accessibility bus, the openbox display and the four-tab Qt window,
// shared by the tests of this binary.
class TabSession {
public:
  static TabSession& shared() {
    static TabSession session;
    return session;
  }

  std::string failure;
  test::XvfbDisplay* display = nullptr;
  std::optional<ChildProcess> app;
  std::optional<WindowInfo> window;

  // The application reads whole lines, hence the added line feed, and answers "ok" after it has
  // handled the command. A true result therefore means that a closed tab is already gone from the
  // widget, though the accessible tree may still have to catch up.
  bool command(const std::string& line) {
    return app->write(line + "\n") && app->readLine(10s) == std::optional<std::string>("ok");
  }

private:
  TabSession() {
    auto bus = test::AccessibilityBus::shared();
    if (!bus) {
      failure = bus.error();
      return;
    }
    display = (*bus)->display();
    // The xcb platform makes Qt an X11 client whatever session the tests run in, and the
    // accessibility variable makes it expose its tree although no assistive technology is running.
    auto tabs = ChildProcess::start({{ORVANE_TAB_APP_PATH},
                                     {{"DISPLAY", display->name()},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
                                     true,
                                     true});
    if (!tabs) {
      failure = "tab app: " + tabs.error();
      return;
    }
    app = std::move(*tabs);
    EwmhWindowEnumerator enumerator(display->name());
    eventually([&] {
      for (auto& w : enumerator.windows({})) {
        if (w.title == std::optional<std::string>("Tab test") && w.isOnScreen) window = w;
      }
      return window.has_value();
    });
    if (!window) failure = "the tab window did not appear";
  }
};

class AtspiTabEnumeratorTest : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = &TabSession::shared();
    ASSERT_TRUE(session_->failure.empty()) << session_->failure;
    focuser_ = std::make_shared<EwmhWindowFocuser>(session_->display->name());
    enumerator_ = std::make_shared<AtspiTabEnumerator>(focuser_, session_->display->name());
    // The application registers on the accessibility bus shortly after it maps.
    ASSERT_TRUE(eventually([&] { return !enumerator_->tabs(*session_->window).empty(); }))
        << "the tab window exposes no tabs";
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& tab : enumerator_->tabs(*session_->window)) out.push_back(tab.title);
    return out;
  }
  // Gives nothing both when no tab is selected and when no tabs could be read.
  std::optional<int> selected() {
    for (const auto& tab : enumerator_->tabs(*session_->window)) {
      if (tab.isSelected) return tab.index;
    }
    return std::nullopt;
  }

  TabSession* session_ = nullptr;
  std::shared_ptr<EwmhWindowFocuser> focuser_;
  std::shared_ptr<AtspiTabEnumerator> enumerator_;
};

// Runs first: the later test closes a tab.
TEST_F(AtspiTabEnumeratorTest, A_SearchNamingATabSelectsItWithoutTheFocuser) {
  ASSERT_EQ(titles(), (std::vector<std::string>{"First tab", "Second tab", "Third tab", "Fourth tab"}));
  EXPECT_EQ(selected(), 0);

  WindowSearchConfiguration config;
  config.enabled = true;
  config.indexTabs = true;
  config.observability = ObservabilityTier::silent;
  // The fake enumerator offers the runtime just this one window, while the tabs come from the real
  // enumerator_ passed last. The fake focuser only records what it is asked to raise.
  auto windows = std::make_shared<test::FakeEnumerator>();
  windows->set({*session_->window});
  auto runtimeFocuser = std::make_shared<test::FakeFocuser>();
  auto runtime = WindowSearchRuntime::make(
      config, {windows, std::make_shared<test::FakeCapturer>(), std::make_shared<test::FakeRecognizer>(),
               std::make_shared<test::FakeEmbedder>(), std::make_shared<test::FakeDescriber>(), runtimeFocuser,
               enumerator_});
  runtime->start();
  EXPECT_TRUE(runtime->searchAndAct("third tab", WindowSearchInput::text, {}));
  EXPECT_TRUE(eventually([&] { return selected() == 2; }));
  // An empty record shows that the runtime selected the tab itself and did not fall back to
  // raising the window. The enumerator has its own focuser, which this record does not cover.
  EXPECT_TRUE(runtimeFocuser->raisedSoFar().empty());
  runtime->stop();
  runtime->waitUntilIdle();
}

TEST_F(AtspiTabEnumeratorTest, B_StaleSelectionsNeverPressTheWrongTab) {
  const std::uint32_t id = session_->window->windowID;
  // Starts from a known selection, since the earlier test leaves "Third tab" selected. A wrong
  // press further down would then show as a change from index 0.
  ASSERT_TRUE(enumerator_->selectTab(TabInfo{id, 0, "First tab", false}, *session_->window));
  ASSERT_TRUE(eventually([&] { return selected() == 0; }));

  ASSERT_TRUE(session_->command("close 2"));  // "Third tab" goes; "Fourth tab" moves to index 2
  ASSERT_TRUE(eventually([&] { return titles().size() == 3; }));
  // Index 2 now holds "Fourth tab", so going by the index alone would press the wrong one. The
  // title matches no remaining tab, and the call has to refuse.
  EXPECT_FALSE(enumerator_->selectTab(TabInfo{id, 2, "Third tab", false}, *session_->window));
  EXPECT_EQ(selected(), 0);

  // A tab that moved is found by its title.
  EXPECT_TRUE(enumerator_->selectTab(TabInfo{id, 3, "Fourth tab", false}, *session_->window));
  EXPECT_TRUE(eventually([&] { return selected() == 2; }));
}

}  // namespace
}  // namespace orvane
