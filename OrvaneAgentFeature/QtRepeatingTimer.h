#pragma once

#include "OrvaneAgent/RepeatingTimer.h"

namespace orvane {

// A QTimer on the calling thread's event loop. Main thread.
std::unique_ptr<RepeatingTimer> makeQtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick);

}  // namespace orvane
