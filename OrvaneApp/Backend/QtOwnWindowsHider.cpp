#include "OrvaneApp/Backend/QtOwnWindowsHider.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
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

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

// Drops, before Qt reads them, the events on which Qt makes a window of ours
// active while that window is hidden: a FocusIn, and the _NET_ACTIVE_WINDOW
// request Qt sends for the window (to the root, where it reads its own request
// back and takes it as the activation). Both were sent before the window went
// off the screen (the request of a panel shown a moment before the capture
// goes out once the panel is mapped) and are read after. The window is
// activated again when it is shown.
class QtOwnWindowsHider::StaleFocusFilter final : public QAbstractNativeEventFilter {
public:
  StaleFocusFilter() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
      activeWindowRequest_ = internAtom(connection, "_NET_ACTIVE_WINDOW");
    }
  }

  // The windows whose activation is dropped while their widgets are hidden; null: none.
  void hold(std::shared_ptr<const Hidden> hidden) {
    held_ = std::move(hidden);
    activated_ = nullptr;
  }
  // The last held window an activation was dropped for, if any.
  QPointer<QWidget> activatedWhileHeld() const { return activated_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (!held_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t window = XCB_WINDOW_NONE;
    switch (event->response_type & 0x7f) {
      case XCB_FOCUS_IN:
        window = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto* request = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (activeWindowRequest_ == XCB_ATOM_NONE || request->type != activeWindowRequest_) return false;
        window = request->window;
        break;
      }
      default:
        return false;
    }
    const auto& ids = held_->windowIDs;
    const auto at = std::find(ids.begin(), ids.end(), std::uint32_t(window));
    if (at == ids.end()) return false;
    const QPointer<QWidget>& widget = held_->widgets[std::size_t(at - ids.begin())];
    if (widget && widget->isVisible()) return false;
    activated_ = widget;
    return true;
  }

private:
  std::shared_ptr<const Hidden> held_;
  QPointer<QWidget> activated_;
  xcb_atom_t activeWindowRequest_ = XCB_ATOM_NONE;
};

QtOwnWindowsHider::QtOwnWindowsHider(X11CaptureClearance::Options options)
    : mainThread_(std::make_unique<MainThreadExecutor>()),
      staleFocus_(std::make_unique<StaleFocusFilter>()),
      clearance_(std::move(options)) {
  qApp->installNativeEventFilter(staleFocus_.get());
}

QtOwnWindowsHider::~QtOwnWindowsHider() {
  if (qApp) qApp->removeNativeEventFilter(staleFocus_.get());
}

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
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible() || isTrayIcon(*widget)) continue;
      const auto id = static_cast<std::uint32_t>(widget->internalWinId());
      if (id == 0) continue;
      hidden->widgets.emplace_back(widget);
      hidden->windowIDs.push_back(id);
    }
  });
  if (!listed) {
    Log::category("capture")->warn("own windows not hidden for a capture: the main thread did not answer");
    return;
  }
  if (hidden->widgets.empty()) return;
  clearance_.begin(hidden->windowIDs);
  hidden_ = hidden;
  onMainThread([this, hidden] {
    // Noted as it goes: Qt may have activated one since the list was made.
    QWidget* active = QApplication::activeWindow();
    if (std::find(hidden->widgets.begin(), hidden->widgets.end(), active) != hidden->widgets.end()) {
      hidden->active = active;
    }
    staleFocus_->hold(hidden);
    // QWidget's own setVisible, also for a dialog: going off the screen for a
    // capture is not closing it (QDialog would end its modal loop) nor coming
    // back opening it (QDialog would select all of the focused field's text,
    // and the next key would replace it).
    for (const auto& widget : hidden->widgets) {
      if (widget) widget->QWidget::setVisible(false);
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
  // The window that gets the keyboard back, as an X id for the clearance.
  auto focus = std::make_shared<std::atomic<std::uint32_t>>(0);
  const bool shown = onMainThread([this, hidden, focus] {
    // The one that was active, else the one being activated as it went.
    QPointer<QWidget> active = hidden->active ? hidden->active : staleFocus_->activatedWhileHeld();
    staleFocus_->hold(nullptr);
    for (const auto& widget : hidden->widgets) {
      if (widget) widget->QWidget::setVisible(true);
    }
    if (!active || !active->isVisible()) return;
    active->raise();
    active->activateWindow();
    focus->store(static_cast<std::uint32_t>(active->internalWinId()));
    // Hiding the active widget cleared the widgets' active window, but not
    // Qt's focus window, which follows the window system and, when the focus
    // comes back before Qt has seen it leave, never changes: nothing would
    // tell the widgets. Any focus change after this reaches them as usual.
    if (QGuiApplication::focusWindow() == active->windowHandle() && QApplication::activeWindow() != active) {
      QT_WARNING_PUSH
      QT_WARNING_DISABLE_DEPRECATED
      QApplication::setActiveWindow(active);
      QT_WARNING_POP
    }
  });
  clearance_.end(shown ? focus->load() : 0);
}

}  // namespace orvane
