#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "OrvaneKit/Support/OwnWindowsHiding.h"
#include "OrvanePlatform/X11/X11CaptureClearance.h"

namespace orvane {

class MainThreadExecutor;

// Our windows off the screen for a capture: every shown top-level widget of
// the application except the tray icon (panels, overlays, the indicator) is
// hidden on the main thread and shown again after, the one that was active
// activated again. The X side (waiting for the server and the repaint below,
// holding the keyboard meanwhile) is X11CaptureClearance's.
//
// While they are hidden, an activation still on its way to one of them (a
// panel shown just before the capture) is held back from Qt and asked for
// again once the window is back: Qt, making a hidden window active, moves the
// focus off the widget that had it (hidden with its window) to the next one in
// the chain, where it stays once the window is back.
//
// hide() and show() are called from the capturing threads; on the main thread
// itself, which they would have to wait for, they do nothing. When the main
// thread does not answer within `mainThreadDeadline` the capture goes on
// without hiding.
class QtOwnWindowsHider final : public OwnWindowsHiding {
public:
  // On the main thread, after the QApplication; destroyed there too.
  explicit QtOwnWindowsHider(X11CaptureClearance::Options options = {});
  ~QtOwnWindowsHider() override;

  void hide() override;
  void show() override;

  static constexpr std::chrono::milliseconds mainThreadDeadline{500};

private:
  struct Hidden {
    std::vector<QPointer<QWidget>> widgets;
    QPointer<QWidget> active;
    std::vector<std::uint32_t> windowIDs;
  };
  class StaleFocusFilter;

  // Runs `job` on the main thread and waits for it, at most mainThreadDeadline.
  bool onMainThread(std::function<void()> job);

  std::unique_ptr<MainThreadExecutor> mainThread_;
  std::unique_ptr<StaleFocusFilter> staleFocus_;  // main thread only
  std::mutex mutex_;  // the rest; held across a whole hide or show
  int depth_ = 0;
  std::shared_ptr<Hidden> hidden_;
  X11CaptureClearance clearance_;
};

}  // namespace orvane
