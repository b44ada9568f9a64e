#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "OrvanePlatform/Input/InputPosting.h"

namespace orvane::test {

// A posting seam that writes each call as a line ("press 37", "bind 8=0xe9",
// "sync") and keeps the server state those calls would leave: keys and
// buttons held, symbols bound to spare keys. `failAt` makes exactly one call
// fail (its 1-based index among all calls); the failed call is logged with a
// "!" and changes nothing.
class FakeInputPoster final : public InputPosting {
 public:
  std::vector<std::string> calls;
  PostingKeymap map;
  std::size_t failAt = 0;
  // Keys held and symbols bound, as a server would see them.
  std::vector<std::uint8_t> keysDown;
  std::vector<unsigned> buttonsDown;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> bound;
  int catchUps = 0;
  // Buttons whose releases a grab holds back: held() reports them down until
  // a release wait answered `releaseWait` as released sees them go.
  std::vector<unsigned> heldBack;
  ReleaseWait releaseWait = ReleaseWait::released;
  // Called on every call before it is judged, for tests that act mid-action.
  std::function<void(const std::string&)> onCall;

  bool pressKey(std::uint8_t keycode) override {
    if (!call("press " + std::to_string(keycode))) return false;
    keysDown.push_back(keycode);
    return true;
  }
  bool releaseKey(std::uint8_t keycode) override {
    if (!call("release " + std::to_string(keycode))) return false;
    std::erase(keysDown, keycode);
    return true;
  }
  bool pressButton(unsigned button) override {
    if (!call("button " + std::to_string(button) + " down")) return false;
    buttonsDown.push_back(button);
    return true;
  }
  bool releaseButton(unsigned button) override {
    if (!call("button " + std::to_string(button) + " up")) return false;
    std::erase(buttonsDown, button);
    return true;
  }
  bool moveTo(int x, int y) override { return call("move " + std::to_string(x) + "," + std::to_string(y)); }

  PostingKeymap keymap() override {
    calls.push_back("keymap");
    return map;
  }
  bool bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) override {
    std::string line = "bind";
    for (const auto& [code, keysym] : bindings) line += " " + std::to_string(code) + "=" + hex(keysym);
    if (!call(line)) return false;
    for (const auto& binding : bindings) {
      std::erase_if(bound, [&](const auto& b) { return b.first == binding.first; });
      bound.push_back(binding);
    }
    return true;
  }
  bool clearKeycodes(std::span<const std::uint8_t> keycodes) override {
    std::string line = "clear";
    for (std::uint8_t code : keycodes) line += " " + std::to_string(code);
    if (!call(line)) return false;
    for (std::uint8_t code : keycodes) std::erase_if(bound, [&](const auto& b) { return b.first == code; });
    return true;
  }
  bool sync() override { return call("sync"); }
  void awaitFocusedClient(std::chrono::milliseconds, std::stop_token) override {
    ++catchUps;
    calls.push_back("catch up");
  }
  void awaitWindowManager(std::chrono::milliseconds, std::stop_token) override { calls.push_back("await wm"); }
  HeldInput held() override {
    calls.push_back("held");
    HeldInput result{keysDown, buttonsDown};
    for (unsigned button : heldBack) {
      if (std::find(buttonsDown.begin(), buttonsDown.end(), button) == buttonsDown.end()) {
        result.buttons.push_back(button);
      }
    }
    return result;
  }
  ReleaseWait awaitReleases(std::chrono::milliseconds, std::stop_token) override {
    calls.push_back("await releases");
    if (releaseWait == ReleaseWait::released) heldBack.clear();
    return releaseWait;
  }

  // The calls that post or change something (no keymap, held, sync or wait
  // lines).
  std::vector<std::string> postings() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      const bool waits = c == "catch up" || c.starts_with("await");
      if (c != "keymap" && c != "held" && c != "sync" && !waits) out.push_back(c);
    }
    return out;
  }

  static std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
  }

 private:
  bool call(std::string line) {
    if (onCall) onCall(line);
    ++count_;
    if (count_ == failAt) {
      calls.push_back("!" + line);
      return false;
    }
    calls.push_back(std::move(line));
    return true;
  }
  std::size_t count_ = 0;
};

}  // namespace orvane::test
