#pragma once

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Input/EventTapping.h"
#include "tests/support/FakeEventTap.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::test {

// A grabbed window that records every frame written to it. `writeDelay` makes
// each write slow, as a busy application's window is.
class FakeWindow final : public WindowCommitting {
public:
  explicit FakeWindow(Rect start) : start_(start) {}

  Rect startFrame() const override { return start_; }
  bool commit(const FramePlan& plan) override {
    writesStarted.fetch_add(1);
    {
      std::unique_lock lock(gateMutex_);
      gateChanged_.wait(lock, [&] { return !writesHeld_; });
    }
    if (writeDelay.count() > 0) std::this_thread::sleep_for(writeDelay);
    std::lock_guard lock(mutex_);
    commits_.push_back(plan);
    return accept;
  }

  std::vector<FramePlan> commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
  }

  // Writes that begin while held wait until released.
  void holdWrites() {
    std::lock_guard lock(gateMutex_);
    writesHeld_ = true;
  }
  void releaseWrites() {
    {
      std::lock_guard lock(gateMutex_);
      writesHeld_ = false;
    }
    gateChanged_.notify_all();
  }

  // Waits until `count` writes have begun; false after `timeout`.
  bool waitForWritesStarted(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (writesStarted.load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::atomic<bool> accept{true};
  std::chrono::microseconds writeDelay{0};
  std::atomic<int> writesStarted{0};

private:
  Rect start_;
  mutable std::mutex mutex_;
  std::vector<FramePlan> commits_;
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool writesHeld_ = false;
};

// Hands out the window whose start frame contains the point, recording each
// lookup and the thread it came from.
class FakeWindowController final : public WindowControlling {
public:
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
    std::lock_guard lock(mutex_);
    lookups_.push_back(point);
    for (const auto& window : windows) {
      if (window->startFrame().contains(point)) return window;
    }
    return nullptr;
  }

  std::vector<Point> lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

  // Set before the engine runs.
  std::vector<std::shared_ptr<FakeWindow>> windows;

private:
  mutable std::mutex mutex_;
  std::vector<Point> lookups_;
};

// Collects what the engine reports to the preview, from its queue, and hands
// each report on to `next` when one is given (the real overlay).
class PreviewLog {
public:
  WindowManagerEngine::PendingZoneCallback callback(WindowManagerEngine::PendingZoneCallback next = nullptr) {
    return [this, next = std::move(next)](const std::optional<ZonePreview>& preview) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(preview);
      }
      if (next) next(preview);
    };
  }
  std::vector<std::optional<ZonePreview>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::optional<ZonePreview>> seen_;
};

}  // namespace orvane::test
