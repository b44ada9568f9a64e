#pragma once

#include "OrvaneAgent/SweepTimer.h"

namespace orvane {

// A QTimer on the calling thread's event loop. Main thread.
std::unique_ptr<SweepTimer> makeQtSweepTimer(std::chrono::milliseconds interval, std::function<void()> tick);

}  // namespace orvane
