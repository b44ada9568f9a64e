#include "OrvaneKit/Support/DisplayLoss.h"

#include <unistd.h>

#include <atomic>

#include "OrvaneKit/Support/Log.h"

namespace orvane::DisplayLoss {
namespace {

std::atomic<Handler> installed{nullptr};
std::atomic<bool> reported{false};

}  // namespace

void setHandler(Handler handler) { installed.store(handler); }

void report(std::string_view lost) {
  const Handler handler = installed.load();
  if (handler == nullptr) return;
  if (reported.exchange(true)) {
    // The first report is ending the process.
    for (;;) ::pause();
  }
  handler(lost);
  // A handler that returned after all: the process must still end.
  ::_exit(1);
}

void endProcess(std::string_view lost) {
  Log::app().error("the connection to {} was lost; Orvane ends", lost);
  Log::sinks().flush();
  ::_exit(1);
}

}  // namespace orvane::DisplayLoss
