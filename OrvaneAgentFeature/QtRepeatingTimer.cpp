#include "OrvaneAgentFeature/QtRepeatingTimer.h"

#include <QTimer>

namespace orvane {

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
public:
  QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
    timer_.start();
  }
  void cancel() override { timer_.stop(); }

private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> makeQtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
}

}  // namespace orvane
