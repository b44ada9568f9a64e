#include "OrvanePlatform/X11/X11CaptureWatch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> captureLog() { return Log::category("windowsearch.capture"); }

// Whether the server can keep windows readable for us: naming a window's
// pixmap needs Composite 0.2, watching the compositing manager XFixes 1.
bool canRedirect(Display* d, int& fixesEventBase) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(d, &event, &error) || !XCompositeQueryVersion(d, &major, &minor) ||
      (major == 0 && minor < 2)) {
    captureLog()->info("covered windows are read as shown: the display has no Composite 0.2");
    return false;
  }
  if (!XFixesQueryExtension(d, &fixesEventBase, &error) || !XFixesQueryVersion(d, &major, &minor) || major < 1) {
    captureLog()->info("covered windows are read as shown: the display has no XFixes");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<X11CaptureWatch> X11CaptureWatch::start(const std::string& displayName, Redirect redirect) {
  auto opened = openDisplay(displayName);
  if (!opened) return nullptr;
  auto wake = WakePipe::make();
  if (!wake) return nullptr;
  std::unique_ptr<X11CaptureWatch> watch(new X11CaptureWatch(std::move(*opened), std::move(*wake)));
  Display* d = watch->display_.get();
  const Window root = DefaultRootWindow(d);

  // Everything is watched before it is first read, so no change falls between.
  watch->clientList_ = XInternAtom(d, "_NET_CLIENT_LIST", False);
  XSelectInput(d, root, SubstructureNotifyMask | PropertyChangeMask);
  int randrError = 0;
  if (XRRQueryExtension(d, &watch->randrEventBase_, &randrError)) {
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    watch->randrEventBase_ = -1;
  }
  if (redirect == Redirect::whileNoCompositor && canRedirect(d, watch->fixesEventBase_)) {
    watch->redirects_ = true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    watch->selection_ = XInternAtom(d, name.c_str(), False);
    XFixesSelectSelectionInput(d, root, watch->selection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    watch->reconcile();
  }
  XSync(d, False);
  watch->watcher_ = std::jthread([raw = watch.get()] { raw->watch(); });
  return watch;
}

X11CaptureWatch::X11CaptureWatch(DisplayHandle display, WakePipe wake)
    : display_(std::move(display)), wake_(std::move(wake)) {}

X11CaptureWatch::~X11CaptureWatch() {
  wake_.wake();
  if (watcher_.joinable()) watcher_.join();
  // Closing the connection lets the redirection go.
}

void X11CaptureWatch::reconcile() {
  Display* d = display_.get();
  const Window root = DefaultRootWindow(d);
  const bool managerRuns = XGetSelectionOwner(d, selection_) != None;
  const bool redirecting = redirecting_.load(std::memory_order_relaxed);
  if (!managerRuns && !redirecting) {
    XErrorTrap trap(d);
    XCompositeRedirectSubwindows(d, root, CompositeRedirectAutomatic);
    if (trap.failed()) {
      captureLog()->warn("covered windows are read as shown: the windows could not be redirected");
      return;
    }
    redirecting_.store(true, std::memory_order_release);
    captureLog()->info("top-level windows redirected, so covered windows are read whole");
  } else if (managerRuns && redirecting) {
    XErrorTrap trap(d);
    XCompositeUnredirectSubwindows(d, root, CompositeRedirectAutomatic);
    trap.failed();
    redirecting_.store(false, std::memory_order_release);
    captureLog()->info("a compositing manager runs: our window redirection is let go");
  }
}

void X11CaptureWatch::watch() {
  Display* d = display_.get();
  while (waitForEvents(d, wake_)) {
    bool ownerChanged = false;
    bool layout = false;
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      switch (event.type) {
        // Frames made, destroyed or moved under another parent; moves and
        // resizes (ConfigureNotify), the bulk of these events, change no frame.
        case CreateNotify:
        case DestroyNotify:
        case ReparentNotify: layout = true; break;
        case PropertyNotify: layout |= event.xproperty.atom == clientList_; break;
        default:
          if (redirects_ && event.type == fixesEventBase_ + XFixesSelectionNotify) {
            ownerChanged = true;
          } else if (randrEventBase_ >= 0 &&
                     (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
            layout = true;
          }
      }
    }
    if (layout) layoutChanged();
    if (ownerChanged) reconcile();
  }
}

}  // namespace orvane
