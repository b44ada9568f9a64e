// The virtual keyboard against a real headless sway (Debian's, or the desktop
// root's with ORVANE_TEST_SWAY=root): dictation's text arrives whole in a
// focused window, its first letter included, on a keyboard that has just
// joined the seat, whether the seat had a keyboard before or none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeyboardTyping.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SwaySession;

// A sway of this binary's own, started once, without XWayland: these tests
// need none, and the machine's X displays are shared by every session on it.
std::expected<SwaySession*, std::string> sharedSway() {
  static const auto started = SwaySession::start(
      {.xwayland = false, .extraConfig = {"for_window [title=\"^float\"] floating enable"}});
  if (!started) return std::unexpected(started.error());
  return started->get();
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A window that shows what is typed into it.
struct TypingTarget {
  ChildProcess process;
  std::function<std::string()> text;  // what it holds now
  std::string lastLine;               // the Qt client's: the last text it reported
};

// The kinds of window typed into: the tests' own Qt client (a focused line
// edit) and foot, the terminal the lost first key was seen in (its shell
// writes what it reads to a file, with the terminal in non-canonical mode so
// every key is handed on at once).
enum class TargetKind { qtClient, foot };

struct Case {
  const char* name;
  TargetKind target;
  // Another virtual keyboard is on the seat while ours joins.
  bool seatHasKeyboard;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class VirtualKeyboardLiveTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto session = sharedSway();
    ASSERT_TRUE(session) << session.error();
    sway_ = *session;
  }

  // The seat's capabilities as sway reports them (2: a keyboard).
  int seatCapabilities() {
    auto ipc = sway_->ipc();
    if (!ipc) return -1;
    auto seats = (*ipc)->request(SwayIPC::Message::getSeats);
    if (!seats || !seats->is_array() || seats->empty()) return -1;
    return (*seats)[0].value("capabilities", -1);
  }
  bool seatHasKeyboard() { return (seatCapabilities() & 2) != 0; }

  std::optional<TypingTarget> start(TargetKind kind, const std::string& title) {
    TypingTarget target;
    ChildProcess::Options options;
    options.environment = sway_->clientEnvironment();
    if (kind == TargetKind::qtClient) {
      options.argv = {ORVANE_WLCLIENT_PATH, "--title", title, "--size", "400x200"};
      options.environment.push_back({"QT_QPA_PLATFORM", "wayland"});
      options.environment.push_back({"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"});
      options.captureStdout = true;
    } else {
      const auto file = std::filesystem::temp_directory_path() /
                        ("orvane-typed-" + std::to_string(getpid()) + "-" + std::to_string(++fileCount_));
      std::filesystem::remove(file);
      options.argv = {"foot", "--log-level=error", "-T", title, "-W", "60x6", "sh", "-c",
                      "stty -icanon -echo; touch '" + file.string() + "'; exec cat > '" + file.string() + "'"};
      target.text = [file] {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
      };
      typedFiles_.push_back(file);
    }
    auto process = ChildProcess::start(std::move(options));
    if (!process) {
      ADD_FAILURE() << process.error();
      return std::nullopt;
    }
    target.process = std::move(*process);
    if (kind == TargetKind::qtClient) {
      // The client reports its line edit's text on every change.
      if (!waitUntilLine(target, "ready", 10s)) {
        ADD_FAILURE() << "the test client did not show its window";
        return std::nullopt;
      }
    }
    // Focused, by title: a client of a sway in another pid namespace has no pid in the tree.
    const bool focused = waitUntil(
        [&] {
          if (!sway_->command("[title=\"^" + title + "$\"] focus")) return false;
          auto ipc = sway_->ipc();
          if (!ipc) return false;
          auto tree = (*ipc)->getTree();
          return tree && focusedTitle(*tree) == title;
        },
        10s);
    if (!focused) {
      ADD_FAILURE() << "the window \"" << title << "\" did not take the focus";
      return std::nullopt;
    }
    if (kind == TargetKind::foot) {
      // The shell has set the terminal up once the file is there.
      if (!waitUntil([&] { return std::filesystem::exists(typedFiles_.back()); }, 10s)) {
        ADD_FAILURE() << "foot's shell did not start";
        return std::nullopt;
      }
    }
    return target;
  }

  static bool waitUntilLine(TypingTarget& target, const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = target.process.readLine(left);
      if (!line) return false;
      if (line->starts_with("text: ")) target.lastLine = line->substr(6);
      if (line->starts_with(prefix)) return true;
    }
    return false;
  }

  // What the window shows once it shows `expected`, or what it showed last
  // when it never did.
  static std::string textOnceItShows(TypingTarget& target, const std::string& expected) {
    if (!target.text) {
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (target.lastLine != expected && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = target.process.readLine(left);
        if (!line) break;
        if (line->starts_with("text: ")) target.lastLine = line->substr(6);
      }
      return target.lastLine;
    }
    std::string now;
    waitUntil([&] { return (now = target.text()) == expected; }, 3s);
    return now;
  }

  static std::string focusedTitle(const nlohmann::json& node) {
    if (node.value("focused", false) && node.contains("name") && node["name"].is_string()) return node["name"];
    for (const char* key : {"nodes", "floating_nodes"}) {
      if (!node.contains(key)) continue;
      for (const auto& child : node[key]) {
        if (auto title = focusedTitle(child); !title.empty()) return title;
      }
    }
    return {};
  }

  void TearDown() override {
    for (const auto& file : typedFiles_) std::filesystem::remove(file);
  }

  SwaySession* sway_ = nullptr;
  int fileCount_ = 0;
  std::vector<std::filesystem::path> typedFiles_;
};

// Each round types with a keyboard that has only just joined the seat; the
// text of every round arrives whole, its first letter included.
TEST_P(VirtualKeyboardLiveTest, TheFirstKeyOfANewKeyboardArrives) {
  const Case& c = GetParam();
  auto target = start(c.target, std::string("first key ") + c.name);
  ASSERT_TRUE(target);

  // Another client's keyboard, on the seat for the whole test.
  std::unique_ptr<VirtualInputPoster> other;
  if (c.seatHasKeyboard) {
    other = std::make_unique<VirtualInputPoster>(sway_->waylandSocket());
    ASSERT_TRUE(other->sync());
  }
  ASSERT_TRUE(waitUntil([&] { return seatHasKeyboard() == c.seatHasKeyboard; }))
      << "the seat's capabilities before typing: " << seatCapabilities();

  std::string expected;
  for (int round = 0; round < 5; ++round) {
    const std::string word = "kite" + std::to_string(round) + " ";
    const auto started = std::chrono::steady_clock::now();
    {
      VirtualKeyboardTextTyper typer(sway_->waylandSocket());
      ASSERT_TRUE(typer.typeText(word, {}));
    }
    expected += word;
    EXPECT_EQ(textOnceItShows(*target, expected), expected) << "round " << round;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ figures  ] round " << round << ": joined, typed and shown in " << took.count() << " ms\n";
    // Our keyboard has left the seat with the typer: the next round joins anew.
    ASSERT_TRUE(waitUntil([&] { return seatHasKeyboard() == c.seatHasKeyboard; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Seats, VirtualKeyboardLiveTest,
                         ::testing::Values(Case{"QtClientOnASeatWithoutKeyboard", TargetKind::qtClient, false},
                                           Case{"QtClientOnASeatWithAKeyboard", TargetKind::qtClient, true},
                                           Case{"FootOnASeatWithoutKeyboard", TargetKind::foot, false},
                                           Case{"FootOnASeatWithAKeyboard", TargetKind::foot, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
