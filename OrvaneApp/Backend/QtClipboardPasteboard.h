#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/Support/Executor.h"

class QMimeData;
class QWindow;

namespace orvane {

// The CLIPBOARD selection through QClipboard, used on the main thread: every
// operation is one job on the main-thread executor and the caller blocks until
// it ran (or runs it in place when it is the main thread). A job the main
// thread does not take within two seconds is given up and never runs: the
// operation fails, as it would at shutdown, when that thread waits for us.
//
// X11 pasting is asynchronous: the target asks the owner for the text only
// when it handles the paste. The staged text is offered by a QMimeData that
// notes the first request for a text format, which waitForPasteRequest awaits.
// After a restore this process owns CLIPBOARD; its contents go when the
// process exits unless a clipboard manager keeps them.
class QtClipboardPasteboard final : public Pasteboard {
public:
  explicit QtClipboardPasteboard(Executor& mainThread);
  ~QtClipboardPasteboard() override;

  Staging saveAndStage(const std::string& text) override;
  bool waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) override;
  bool restore(const Contents& saved, RestoreCondition condition) override;
  bool setText(const std::string& text) override;

  // Shared with the staged data, which the clipboard owns and may outlive us.
  struct RequestState {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::uint64_t generation = 0;  // of the latest staging
    std::uint64_t requested = 0;   // the staging whose text was asked for
  };

private:
  template <class Job>
  auto onMain(Job job) -> decltype(job());
  // Main thread: lets Qt adopt the server's current time before it claims
  // CLIPBOARD (see the .cpp).
  void refreshServerTime();
  // Main thread: whether a window of this process owns CLIPBOARD right now.
  bool processOwnsClipboard() const;

  std::unique_ptr<QWindow> timeWindow_;

  Executor& mainThread_;
  std::shared_ptr<RequestState> requests_;
  // What we last put on the clipboard (owned by the clipboard; compared only).
  const QMimeData* ours_ = nullptr;
};

}  // namespace orvane
