#include "OrvaneAgentFeature/QtSweepTimer.h"

#include <QTimer>

namespace orvane {

namespace {

class QtSweepTimer final : public SweepTimer {
public:
  QtSweepTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.start();
  }
  void cancel() override { timer_.stop(); }

private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<SweepTimer> makeQtSweepTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  return std::make_unique<QtSweepTimer>(interval, std::move(tick));
}

}  // namespace orvane
