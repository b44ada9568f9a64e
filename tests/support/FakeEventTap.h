#pragma once

#include <mutex>
#include <vector>

#include "OrvaneKit/Input/EventTapping.h"

namespace orvane::test {

// An event tap driven by the test: `send` calls the handler on the calling
// thread, as the tap's own thread would.
class FakeEventTap final : public EventTapping {
public:
  bool start(Handler handler) override {
    std::lock_guard lock(mutex_);
    ++starts;
    if (!installs) return false;
    handler_ = std::move(handler);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    ++stops;
    handler_ = nullptr;
  }
  // False when no handler is installed.
  bool send(const InputEvent& event) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return false;
    handler(event);
    return true;
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }
  void setWatchedHotKeys(std::vector<HotKey> hotKeys) override {
    std::lock_guard lock(mutex_);
    watchedHotKeys_ = std::move(hotKeys);
  }
  // What the consumer last said it watches.
  std::vector<HotKey> watchedHotKeys() const {
    std::lock_guard lock(mutex_);
    return watchedHotKeys_;
  }

  bool installs = true;
  int starts = 0;
  int stops = 0;

private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HotKey> watchedHotKeys_;
};

}  // namespace orvane::test
