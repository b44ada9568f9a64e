#pragma once

#include <functional>
#include <memory>

#include "OrvaneKit/Support/SerialQueue.h"

namespace orvane {

class AtspiSession;

// The process's one thread for AT-SPI. libatspi keeps one connection to the
// accessibility bus for the whole process and is not safe to call from two
// threads, so every reader and writer of accessible trees (tabs, the focused
// text, verification and settling) runs its calls here, one job at a time.
// The bus is set up on first use, with a short call timeout (never D-Bus's
// default of 25 s), so an application that stops answering holds a job for at
// most a fraction of a second per call.
class AtspiWorker {
public:
  static constexpr const char* queueLabel = "com.brevik.orvane.atspi";
  static constexpr const char* threadName = "orvane.atspi";
  // For every call to an application and to the registry.
  static constexpr int callTimeoutMs = 250;

  // The process's worker, made on first use and kept while anyone holds it.
  static std::shared_ptr<AtspiWorker> shared();

  AtspiWorker();
  ~AtspiWorker();
  AtspiWorker(const AtspiWorker&) = delete;
  AtspiWorker& operator=(const AtspiWorker&) = delete;

  // Runs `job` on the worker with its session and waits for it. From a job of
  // this worker it runs at once.
  void run(const std::function<void(AtspiSession&)>& job);

private:
  std::unique_ptr<AtspiSession> session_;  // only on queue_
  SerialQueue queue_;
};

}  // namespace orvane
