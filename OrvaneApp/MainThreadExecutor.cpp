#include "OrvaneApp/MainThreadExecutor.h"

#include <QMetaObject>
#include <QObject>

namespace orvane {

MainThreadExecutor::MainThreadExecutor()
    : receiver_(std::make_unique<QObject>()), mainThread_(std::this_thread::get_id()) {}

MainThreadExecutor::~MainThreadExecutor() = default;

void MainThreadExecutor::post(std::function<void()> job) {
  // A queued call becomes an event posted to the receiver's thread; Qt hands
  // one receiver's posted events over in the order they were posted, and
  // deleting the receiver discards those not yet delivered.
  QMetaObject::invokeMethod(receiver_.get(), std::move(job), Qt::QueuedConnection);
}

}  // namespace orvane
