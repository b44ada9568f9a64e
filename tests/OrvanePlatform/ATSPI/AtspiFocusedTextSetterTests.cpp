#include <gtest/gtest.h>

#include <cstdio>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// A session bus with the accessibility bus launcher, an X display with
// openbox, and the focused Qt line edit, shared by the tests of this binary.
class LineEditSession {
public:
  static LineEditSession& shared() {
    static LineEditSession session;
    return session;
  }

  std::string failure;
  test::XvfbDisplay* display = nullptr;
  std::optional<ChildProcess> bus;
  std::optional<ChildProcess> launcher;
  std::optional<ChildProcess> app;
  std::optional<WindowInfo> window;
  std::string lastText;
  std::vector<std::string> textsSeen;  // by the last command

  // Sends one command and reads up to its "ok", keeping the last text printed.
  bool command(const std::string& line) {
    std::fputs((line + "\n").c_str(), input);
    std::fflush(input);
    textsSeen.clear();
    return readUntil([](const std::string& l) { return l == "ok"; });
  }
  // Reads lines until the line edit prints `text`.
  bool waitForText(const std::string& text) {
    if (lastText == text) return true;
    return readUntil([&](const std::string& l) { return l == "text: " + text; });
  }

private:
  FILE* input = nullptr;

  template <class Stop>
  bool readUntil(Stop stop) {
    for (;;) {
      auto l = app->readLine(10s);
      if (!l) return false;
      if (l->rfind("text: ", 0) == 0) {
        lastText = l->substr(6);
        textsSeen.push_back(lastText);
      }
      if (stop(*l)) return true;
    }
  }

  LineEditSession() {
    auto started = ChildProcess::start({{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, false, true});
    if (!started) {
      failure = "dbus-daemon: " + started.error();
      return;
    }
    bus = std::move(*started);
    auto address = bus->readLine(10s);
    if (!address) {
      failure = "dbus-daemon printed no address";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    auto spi = ChildProcess::start({{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {}, false, false});
    if (!spi) {
      failure = "at-spi-bus-launcher: " + spi.error();
      return;
    }
    launcher = std::move(*spi);
    auto shared = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
    if (!shared) {
      failure = shared.error();
      return;
    }
    display = *shared;
    auto edit = ChildProcess::start({{ORVANE_LINEEDIT_APP_PATH},
                                     {{"DISPLAY", display->name()},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
                                     true,
                                     true});
    if (!edit) {
      failure = "line edit app: " + edit.error();
      return;
    }
    app = std::move(*edit);
    // ChildProcess has no stdin writer; the commands go through /proc.
    input = std::fopen(("/proc/" + std::to_string(app->pid()) + "/fd/0").c_str(), "w");
    if (input == nullptr) {
      failure = "no stdin of the line edit app";
      return;
    }
    EwmhWindowEnumerator enumerator(display->name());
    eventually([&] {
      for (auto& w : enumerator.windows({})) {
        if (w.title == std::optional<std::string>("Line edit test") && w.isOnScreen) window = w;
      }
      return window.has_value();
    });
    if (!window) {
      failure = "the line edit window did not appear";
      return;
    }
    EwmhWindowFocuser(display->name()).raise(*window);
  }
};

class AtspiFocusedTextSetterTest : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = &LineEditSession::shared();
    ASSERT_TRUE(session_->failure.empty()) << session_->failure;
    setter_ = std::make_unique<AtspiFocusedTextSetter>(session_->display->name());
  }

  // Sets the line edit's text and selection, then waits until the accessible
  // tree answers (the application registers shortly after it maps).
  void prepare(const std::string& text, int selectStart, int selectLength) {
    ASSERT_TRUE(session_->command("set " + text));
    if (selectLength > 0) {
      ASSERT_TRUE(session_->command("select " + std::to_string(selectStart) + " " + std::to_string(selectLength)));
    } else {
      ASSERT_TRUE(session_->command("caret " + std::to_string(selectStart)));
    }
  }

  LineEditSession* session_ = nullptr;
  std::unique_ptr<AtspiFocusedTextSetter> setter_;
};

TEST_F(AtspiFocusedTextSetterTest, ReplacesTheSelectionOrInsertsAtTheCaret) {
  struct Case {
    const char* name;
    std::string before;
    int start, length;
    std::string inserted, after;
  };
  const Case cases[] = {
      {"selection in the middle", "hello cruel world", 6, 5, "kind", "hello kind world"},
      {"whole text selected", "replace me", 0, 10, "done", "done"},
      {"caret at the end", "open", 4, 0, " mail", "open mail"},
      {"caret at the start, non-ASCII", "welt", 0, 0, "grüße ", "grüße welt"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.before, c.start, c.length);
    if (first) {
      // The application registers on the accessibility bus shortly after it maps.
      ASSERT_TRUE(eventually([&] { return setter_->setFocusedSelectedText(c.inserted); }))
          << "no focused editable element reached";
      first = false;
    } else {
      ASSERT_TRUE(setter_->setFocusedSelectedText(c.inserted));
    }
    EXPECT_TRUE(session_->waitForText(c.after)) << "last text: " << session_->lastText;
  }
}

TEST_F(AtspiFocusedTextSetterTest, EmptyTextIsRefusedAndChangesNothing) {
  prepare("keep", 0, 4);
  EXPECT_FALSE(setter_->setFocusedSelectedText(""));
  // A change would be printed before the answer to the next command.
  ASSERT_TRUE(session_->command("caret 0"));
  EXPECT_TRUE(session_->textsSeen.empty());
  EXPECT_EQ(session_->lastText, "keep");
  EXPECT_FALSE(setter_->setFocusedSelectedText("\xff\xfe broken"));
  ASSERT_TRUE(session_->command("caret 0"));
  EXPECT_TRUE(session_->textsSeen.empty());
}

// The active window belongs to a process with no accessible tree (this test
// binary): nothing is set, and the line edit behind it keeps its text.
TEST_F(AtspiFocusedTextSetterTest, AnActiveWindowOutsideTheBusSetsNothing) {
  prepare("untouched", 9, 0);
  auto display = openDisplay(session_->display->name());
  ASSERT_TRUE(display.has_value());
  auto made = test::TestWindow::create(display->get(), {.title = "Not accessible"});
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& window = *made;
  const long pid = ::getpid();
  XChangeProperty(display->get(), window->id(), XInternAtom(display->get(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSync(display->get(), False);
  EwmhWindowFocuser focuser(session_->display->name());
  WindowInfo info;
  info.windowID = window->id();
  info.pid = static_cast<std::int32_t>(pid);
  info.title = "Not accessible";
  info.frame = window->outerFrame();
  ASSERT_TRUE(focuser.raise(info));

  EXPECT_FALSE(setter_->setFocusedSelectedText("lost"));
  ASSERT_TRUE(session_->command("caret 0"));
  EXPECT_TRUE(session_->textsSeen.empty());

  window.reset();
  ASSERT_TRUE(focuser.raise(*session_->window));
  prepare("back", 4, 0);
  EXPECT_TRUE(eventually([&] { return setter_->setFocusedSelectedText("!"); }));
  EXPECT_TRUE(session_->waitForText("back!"));
}

}  // namespace
}  // namespace orvane
