#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "OrvaneKit/Support/Executor.h"

class QObject;

namespace orvane {

// The application's main thread, reached through Qt's event loop. A job
// posted from any thread runs on the main thread after the current call
// returns to the loop, in the order the jobs were posted. Jobs still queued
// when the executor is destroyed are dropped.
//
// Create it on the main thread (the thread of the QApplication); destroy it
// there too, once no other thread can post any more.
class MainThreadExecutor final : public Executor {
public:
  MainThreadExecutor();
  ~MainThreadExecutor() override;

  // Any thread; never blocks and never runs the job inline.
  void post(std::function<void()> job) override;

  // Whether the calling thread is the one the executor runs its jobs on.
  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

private:
  // The receiver of the posted events; it lives on the main thread.
  std::unique_ptr<QObject> receiver_;
  std::thread::id mainThread_;
};

}  // namespace orvane
