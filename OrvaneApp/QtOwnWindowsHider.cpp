#include "OrvaneApp/QtOwnWindowsHider.h"

#include <QApplication>

#include <future>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

// Qt's X11 tray icon is a top-level widget embedded in the tray: hiding it
// would take it out of the tray, and the tray is not ours to spoil.
bool isTrayIcon(const QWidget& widget) {
  return std::string_view(widget.metaObject()->className()) == "QSystemTrayIconSys";
}

}  // namespace

QtOwnWindowsHider::QtOwnWindowsHider(X11CaptureClearance::Options options)
    : mainThread_(std::make_unique<MainThreadExecutor>()), clearance_(std::move(options)) {}

QtOwnWindowsHider::~QtOwnWindowsHider() = default;

bool QtOwnWindowsHider::onMainThread(std::function<void()> job) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  mainThread_->post([job = std::move(job), done] {
    job();
    done->set_value();
  });
  return finished.wait_for(mainThreadDeadline) == std::future_status::ready;
}

void QtOwnWindowsHider::hide() {
  // The main thread would wait for itself.
  if (mainThread_->isMainThread()) return;
  std::lock_guard lock(mutex_);
  if (depth_++ > 0) return;
  auto hidden = std::make_shared<Hidden>();
  const bool listed = onMainThread([hidden] {
    QWidget* active = QApplication::activeWindow();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible() || isTrayIcon(*widget)) continue;
      const auto id = static_cast<std::uint32_t>(widget->internalWinId());
      if (id == 0) continue;
      hidden->widgets.emplace_back(widget);
      hidden->windowIDs.push_back(id);
      if (widget == active) {
        hidden->active = widget;
        hidden->activeID = id;
      }
    }
  });
  if (!listed) {
    Log::category("capture")->warn("own windows not hidden for a capture: the main thread did not answer");
    return;
  }
  if (hidden->widgets.empty()) return;
  clearance_.begin(hidden->windowIDs);
  hidden_ = hidden;
  onMainThread([hidden] {
    for (const auto& widget : hidden->widgets) {
      if (widget) widget->hide();
    }
  });
  clearance_.waitUntilCleared();
}

void QtOwnWindowsHider::show() {
  if (mainThread_->isMainThread()) return;
  std::lock_guard lock(mutex_);
  if (depth_ == 0 || --depth_ > 0) return;
  std::shared_ptr<Hidden> hidden = std::move(hidden_);
  hidden_.reset();
  if (!hidden) return;
  onMainThread([hidden] {
    for (const auto& widget : hidden->widgets) {
      if (widget) widget->show();
    }
    if (hidden->active) {
      hidden->active->raise();
      hidden->active->activateWindow();
    }
  });
  clearance_.end(hidden->active ? hidden->activeID : 0);
  // Hiding the active widget cleared the widgets' active window, while the
  // window system's focus never left it (the keyboard was grabbed meanwhile),
  // so nothing tells the widgets it is active again: without this, keys
  // reach the window but no widget in it.
  if (hidden->active) {
    onMainThread([hidden] {
      if (!hidden->active || !hidden->active->isVisible() || QApplication::activeWindow()) return;
      QT_WARNING_PUSH
      QT_WARNING_DISABLE_DEPRECATED
      QApplication::setActiveWindow(hidden->active);
      QT_WARNING_POP
    });
  }
}

}  // namespace orvane
