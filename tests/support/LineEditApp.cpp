/*
 * Runs the line edit program as a child and follows it through prefixed lines on its standard
 * output. Reading goes through readUntil(), which records texts, returns and values as they pass,
 * so a wait for one kind of line doesn't lose the others. Nothing is read in between: the recorded
 * state advances only while some call is waiting.
 */
#include "tests/support/LineEditApp.h"

#include <thread>

#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"

#ifndef ORVANE_LINEEDIT_APP_PATH
#error "ORVANE_LINEEDIT_APP_PATH names the orvane-test-lineedit program"
#endif

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Clamped at zero, so a deadline already passed gives a zero timeout rather than a negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return remaining.count() > 0 ? remaining : 0ms;
}

}  // namespace

std::expected<LineEditApp, std::string> LineEditApp::start(const std::string& displayName, Options options) {
  ChildProcess::Options child;
  child.argv = {ORVANE_LINEEDIT_APP_PATH, "--title", options.title};
  if (!options.wmClass.empty()) child.argv.insert(child.argv.end(), {"--class", options.wmClass});
  if (!options.wmInstance.empty()) child.argv.insert(child.argv.end(), {"--instance", options.wmInstance});
  if (!options.text.empty()) child.argv.insert(child.argv.end(), {"--text", options.text});
  if (options.password) child.argv.push_back("--password");
  if (options.tickMs > 0) {
    child.argv.insert(child.argv.end(),
                      {"--tick", std::to_string(options.tickMs) + "," + std::to_string(options.tickTimes)});
  }
  child.environment = {{"DISPLAY", displayName}, {"QT_QPA_PLATFORM", "xcb"}};
  if (options.accessible) {
    child.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  } else {
    child.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", std::nullopt);
  }
  child.pipeStdin = true;
  child.captureStdout = true;
  auto started = ChildProcess::start(std::move(child));
  if (!started) return std::unexpected("line edit app: " + started.error());

  LineEditApp app;
  app.process_ = std::move(*started);
  // Seeded with the initial text, so waitForText() can match it before the program reports any
  // change.
  app.lastText_ = options.text;
  // One deadline covers both waits: if the window line takes 15 s, about 5 s remain for the window
  // list.
  const auto deadline = Clock::now() + 20s;
  const bool shown = app.readUntil(
      [&](const std::string& line) {
        // For "window: 4194311", the 8-character prefix is dropped and the rest is read as a
        // decimal number.
        if (line.rfind("window: ", 0) != 0) return false;
        app.windowID_ = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        return true;
      },
      left(deadline));
  if (!shown) return std::unexpected("the line edit app showed no window");
  if (!options.listed) return app;

  EwmhWindowEnumerator enumerator(displayName);
  while (Clock::now() < deadline) {
    for (auto& w : enumerator.windows({})) {
      if (w.windowID == app.windowID_ && w.isOnScreen) app.window_ = w;
    }
    if (app.window_) return app;
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("the line edit window did not appear in the window list");
}

// Each line is recorded before `stop` sees it, so a predicate may test the updated members instead
// of the line. The timeout bounds the whole call, not each line. Returns false when no further
// line arrives in time.
template <class Stop>
bool LineEditApp::readUntil(Stop stop, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto line = process_.readLine(left(deadline));
    if (!line) return false;
    if (line->rfind("text: ", 0) == 0) {
      lastText_ = line->substr(6);
      textsSinceCommand_.push_back(lastText_);
    } else if (line->rfind("return: ", 0) == 0) {
      returns_.push_back(line->substr(8));
    } else if (line->rfind("value: ", 0) == 0) {
      lastValue_ = line->substr(7);
    }
    if (stop(*line)) return true;
  }
}

bool LineEditApp::command(const std::string& line) {
  if (!process_.write(line + "\n")) return false;
  // Cleared before the reply is read, so texts reported while the command runs are kept for the
  // caller.
  textsSinceCommand_.clear();
  return readUntil([](const std::string& l) { return l == "ok"; }, 10s);
}

std::optional<std::string> LineEditApp::text() {
  // Without the reset, a reply that carried no value would return the one from an earlier call.
  lastValue_.reset();
  if (!command("get")) return std::nullopt;
  return lastValue_;
}

bool LineEditApp::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  if (lastText_ == text) return true;
  return readUntil([&](const std::string& l) { return l == "text: " + text; }, timeout);
}

// Only a return recorded during this call counts; one that an earlier wait already read past does
// not satisfy it.
std::optional<std::string> LineEditApp::waitForReturn(std::chrono::milliseconds timeout) {
  const std::size_t before = returns_.size();
  if (!readUntil([&](const std::string&) { return returns_.size() > before; }, timeout)) return std::nullopt;
  return returns_.back();
}

}  // namespace orvane::test
