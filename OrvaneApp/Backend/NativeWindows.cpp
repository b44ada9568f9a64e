#include "OrvaneApp/Backend/NativeWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <xcb/xcb.h>

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <unistd.h>

#include "OrvaneApp/Backend/LayerSurfaceMirror.h"
#include "OrvaneKit/Geometry/WindowFrame.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayTrayMenuPlacement.h"
#include "OrvanePlatform/Sway/SwayWindowController.h"
#include "OrvanePlatform/X11/X11OverlayHints.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane::NativeWindows {
namespace {

QNativeInterface::QX11Application* x11() {
  return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

bool underSway() { return onWayland() && !SwayIPC::socketFromEnvironment().empty(); }

// A Plasma session's KWin, which offers layer shell as sway does and places
// windows through the bridge script.
bool underKWin() {
  if (!onWayland() || underSway()) return false;
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string names = std::string(":") + (desktops ? desktops : "") + ":";
  return names.find(":KDE:") != std::string::npos;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, onlyIfExists ? 1 : 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return found;
}

}  // namespace

bool compositorRunning() {
  if (onWayland()) return true;
  auto* native = x11();
  xcb_connection_t* connection = native ? native->connection() : nullptr;
  if (!connection) return false;
  // The default screen of the connection Qt opened.
  Display* display = native->display();
  const int screen = display ? DefaultScreen(display) : 0;
  const std::string selectionName = "_NET_WM_CM_S" + std::to_string(screen);
  const xcb_atom_t selection = atom(connection, selectionName.c_str(), true);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

void markAsStatusWindow(QWidget& window, bool allDesktops, bool notification) {
  auto* native = x11();
  Display* display = native ? native->display() : nullptr;
  if (!display) return;
  setStatusWindowHints(display, static_cast<Window>(window.winId()),
                       {.allDesktops = allDesktops, .notification = notification});
}

void setInputPassesThrough(QWidget& window, bool passesThrough) {
  if (LayerSurfaceMirror* mirror = LayerSurfaceMirror::of(window)) {
    mirror->setInputPassesThrough(passesThrough);
    return;
  }
  if (!window.testAttribute(Qt::WA_WState_Created)) return;
  if (onWayland()) {
    // Qt's Wayland platform gives a transparent-for-input window an empty input region.
    if (QWindow* handle = window.windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, passesThrough);
    return;
  }
  auto* native = x11();
  Display* display = native ? native->display() : nullptr;
  if (!display) return;
  orvane::setInputPassesThrough(display, static_cast<Window>(window.winId()), passesThrough);
}

bool showOnLayerSurface(QWidget& window) {
  if (LayerSurfaceMirror::of(window)) return true;
  if (!(underSway() || underKWin()) || !window.isWindow()) return false;
  new LayerSurfaceMirror(window);
  return true;
}

QRect availableGeometry(QScreen* screen) {
  if (!screen) return {};
  if (!underSway() && !underKWin()) return screen->availableGeometry();
  const QRect monitor = screen->geometry();
  ScreenSnapshot screens = ScreenSnapshot::empty();
  if (underSway()) {
    screens = currentSwayScreenSnapshot();
  } else if (auto bridge = KWinBridge::shared()) {
    screens = bridge->screens();
  }
  for (const Rect& usable : screens.frames()) {
    const Rect whole = screens.monitorFrame(usable);
    if (QRect(int(whole.minX()), int(whole.minY()), int(whole.width()), int(whole.height())) == monitor) {
      return QRect(int(usable.minX()), int(usable.minY()), int(usable.width()), int(usable.height()));
    }
  }
  return screen->availableGeometry();
}

void fitIntoWorkArea(QWidget& window, QSize wanted, QSize minimum, QScreen* screen) {
  minimum = minimum.expandedTo(QSize(0, 0));
  const QRect area = availableGeometry(screen);
  if (area.isEmpty()) {
    window.setMinimumSize(minimum);
    window.resize(wanted.expandedTo(minimum));
    return;
  }
  // Room for a border on either side and a title bar.
  constexpr Size decoration{4, 40};
  const auto fit = WindowFrame::fittedIntoWorkArea(
      Size{double(wanted.width()), double(wanted.height())}, Size{double(minimum.width()), double(minimum.height())},
      Rect(area.x(), area.y(), area.width(), area.height()), decoration);
  window.setMinimumSize(int(fit.minimum.width), int(fit.minimum.height));
  window.resize(int(fit.frame.width()), int(fit.frame.height()));
  window.move(int(fit.frame.minX()), int(fit.frame.minY()));
}

std::optional<QPoint> trayMenuOrigin(QSize size) {
  if (!underSway()) return std::nullopt;
  const auto origin = currentSwayTrayMenuOrigin(Size{double(size.width()), double(size.height())});
  if (!origin) return std::nullopt;
  return QPoint(int(origin->x), int(origin->y));
}

void keepAbove(QWindow* window) {
  auto* native = x11();
  xcb_connection_t* connection = native ? native->connection() : nullptr;
  if (!connection || !window) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE", false);
  const xcb_atom_t above = atom(connection, "_NET_WM_STATE_ABOVE", false);
  if (!screen || state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = state;
  event.data.data32[0] = 1;  // add
  event.data.data32[1] = above;
  event.data.data32[2] = 0;
  event.data.data32[3] = 1;  // a normal application
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

namespace {

// A title sway's criteria match exactly: every regular-expression character escaped.
std::string exactTitle(const QString& title) {
  std::string pattern = "^";
  for (const char c : title.toStdString()) {
    if (std::strchr("\\^$.|?*+()[]{}\"", c)) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

constexpr const char* popupRuleProperty = "orvaneSwayPopupRule";

class SwayPlacement final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow()) return false;
    // Drawn on a layer-shell surface, never mapped.
    if (widget->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    const Qt::WindowType type = widget->windowType();
    // A pop-up with a parent is placed against it by the compositor; one
    // without (the tray icon's menu) is a window of its own that sway would
    // centre.
    if (type == Qt::Popup && widget->parentWidget()) return false;
    if (type == Qt::ToolTip || type == Qt::SplashScreen) return false;
    // Each window gets a title of its own to be found by, if it has none.
    if (widget->windowTitle().isEmpty()) {
      widget->setWindowTitle(QStringLiteral("Orvane ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    }
    const std::string criteria =
        "[pid=" + std::to_string(::getpid()) + " title=\"" + exactTitle(widget->windowTitle()) + "\"]";
    if (widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
      // Before the window maps, which happens once it has painted: an overlay
      // keeps the focus where it was, shows no title bar and stays on every workspace.
      command("no_focus " + criteria);
      command("for_window " + criteria + " border none, sticky enable");
    }
    if (type == Qt::Popup && !widget->property(popupRuleProperty).toBool()) {
      // A menu shows no title bar or border of sway's, which would also push
      // it past the edge it was placed against.
      widget->setProperty(popupRuleProperty, true);
      command("for_window " + criteria + " border none");
    }
    if (widget->testAttribute(Qt::WA_Moved)) {
      // Where the window asked to be is read now: once it maps, Qt on
      // Wayland forgets it.
      place(QPointer<QWidget>(widget), criteria, widget->pos(), 0);
    }
    return false;
  }

 private:
  // Moves the window there once sway has it in its tree (which is when it
  // has painted its first frame), trying again for a second until then.
  void place(QPointer<QWidget> widget, std::string criteria, QPoint at, int attempt) {
    QTimer::singleShot(50, widget, [this, widget, criteria = std::move(criteria), at, attempt] {
      if (!widget || !widget->isVisible()) return;
      // A window of the same title that is closing (a menu shown again at
      // once) may take the command: it counts once the tree shows it there.
      if (command(criteria + " move absolute position " + std::to_string(at.x()) + " " + std::to_string(at.y())) &&
          isAt(widget->windowTitle().toStdString(), at)) {
        return;
      }
      if (attempt < 20) place(widget, criteria, at, attempt + 1);
    });
  }

  // Whether our window titled `title` is in the tree with its frame's top-left corner at `at`.
  bool isAt(const std::string& title, QPoint at) {
    if (!ipc_) return false;
    auto tree = ipc_->getTree();
    if (!tree) return false;
    const auto pid = std::int64_t(::getpid());
    std::function<bool(const nlohmann::json&)> found = [&](const nlohmann::json& node) {
      if (node.value("pid", std::int64_t{-1}) == pid && node.value("name", std::string()) == title) {
        // The rect leaves out sway's border and title bar; the move placed them.
        const auto& rect = node["rect"];
        const int border = node.value("current_border_width", 0);
        const int title = node.contains("deco_rect") ? node["deco_rect"].value("height", 0) : 0;
        const int dx = rect.value("x", -1) - at.x();
        const int dy = rect.value("y", -1) - at.y();
        return dx >= 0 && dx <= border && dy >= 0 && dy <= title + border;
      }
      for (const char* children : {"nodes", "floating_nodes"}) {
        if (auto list = node.find(children); list != node.end() && list->is_array()) {
          for (const auto& child : *list) {
            if (found(child)) return true;
          }
        }
      }
      return false;
    };
    return found(*tree);
  }

  // True when sway ran the command (a criteria that matches no window yet
  // is a refused command).
  bool command(const std::string& text) {
    if (!ipc_) {
      auto connected = SwayIPC::connect();
      if (!connected) return false;
      ipc_ = std::move(*connected);
    }
    auto done = ipc_->runCommand(text);
    if (!done && done.error().code != SwayError::Code::commandFailed) ipc_.reset();
    return done.has_value();
  }

  std::unique_ptr<SwayIPC> ipc_;
};

}  // namespace

namespace {

// Under KWin: where a shown window asked to be goes to the bridge script,
// which moves the window there once KWin maps it.
class KWinPlacement final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || widget->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
    if (!widget->testAttribute(Qt::WA_Moved)) return false;
    // Each window gets a title of its own to be found by, if it has none.
    if (widget->windowTitle().isEmpty()) {
      widget->setWindowTitle(QStringLiteral("Orvane ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    }
    if (auto bridge = KWinBridge::shared()) {
      const QPoint at = widget->pos();
      bridge->post(kwinPlaceCommand(std::int64_t(::getpid()), widget->windowTitle().toStdString(),
                                    Point{double(at.x()), double(at.y())}));
    }
    return false;
  }
};

}  // namespace

void followPlacementUnderKWin() {
  static KWinPlacement* placement = nullptr;
  if (placement || !qApp || !underKWin()) return;
  placement = new KWinPlacement();
  placement->setParent(qApp);
  qApp->installEventFilter(placement);
}

void followPlacementUnderSway() {
  static SwayPlacement* placement = nullptr;
  if (placement || !qApp || !underSway()) return;
  placement = new SwayPlacement();
  placement->setParent(qApp);
  qApp->installEventFilter(placement);
}

}  // namespace orvane::NativeWindows
