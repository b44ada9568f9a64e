#include "OrvanePlatform/X11/X11WindowCapturer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Permissions/SystemPermissionChecker.h"
#include "OrvanePlatform/X11/X11PixelReader.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> captureLog() { return Log::category("windowsearch.capture"); }

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

PixelRect intersect(PixelRect a, PixelRect b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

std::string errorText(Display* display, unsigned char code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return "X11#" + std::to_string(code) + ": " + text;
}

}  // namespace

// One X connection of the pool, with what was probed on it once.
class X11WindowCapturer::Connection {
 public:
  DisplayHandle display;
  bool shm = false;
  double devicePixelRatio = 1;
  Atom compositorSelection = None;
  Atom clientList = None;

  static std::unique_ptr<Connection> open(const std::string& name) {
    auto opened = openDisplay(name);
    if (!opened) return nullptr;
    auto c = std::make_unique<Connection>();
    c->display = std::move(*opened);
    Display* d = c->display.get();
    c->shm = supportsSharedMemoryImages(d);
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    c->compositorSelection = XInternAtom(d, selection.c_str(), False);
    c->clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    c->devicePixelRatio = readDevicePixelRatio(d);
    return c;
  }

  // Xft.dpi / 96 from the resource database, 1 when unset.
  static double readDevicePixelRatio(Display* d) {
    const char* resources = XResourceManagerString(d);
    if (!resources) return 1;
    static std::once_flag once;
    std::call_once(once, [] { XrmInitialize(); });
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database) return 1;
    char* type = nullptr;
    XrmValue value{};
    double ratio = 1;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      const double dpi = std::strtod(value.addr, nullptr);
      if (dpi > 0) ratio = dpi / 96.0;
    }
    XrmDestroyDatabase(database);
    return ratio;
  }

  bool compositing() { return XGetSelectionOwner(display.get(), compositorSelection) != None; }

  // The pixels of one rectangle of a drawable: MIT-SHM first, else XGetImage.
  std::expected<RGBAImage, unsigned char> read(Drawable drawable, Visual* visual, int depth, PixelRect r) {
    return readDrawablePixels(display.get(), shm, drawable, visual, depth, r.x, r.y, r.width, r.height);
  }
};

X11WindowCapturer::X11WindowCapturer(double captureScale, std::string displayName,
                                     std::function<bool()> screenRecordingPermitted)
    : captureScale_(std::clamp(captureScale, 0.1, 1.0)),
      displayName_(std::move(displayName)),
      screenRecordingPermitted_(std::move(screenRecordingPermitted)),
      codec_(std::make_unique<LibpngImageCodec>()) {
  if (!screenRecordingPermitted_) {
    screenRecordingPermitted_ = [name = displayName_] { return SystemPermissionChecker::screenRecordingGranted(name); };
  }
}

X11WindowCapturer::~X11WindowCapturer() = default;

double X11WindowCapturer::effectiveFactor(double captureScale, double devicePixelRatio) {
  if (devicePixelRatio <= 0) devicePixelRatio = 1;
  return std::min(1.0, captureScale * 2.0 / devicePixelRatio);
}

std::optional<int> X11WindowCapturer::pixelLength(double points, double factor) {
  const double rounded = std::round(points * factor);  // halves away from zero
  if (rounded < 1) return std::nullopt;
  return static_cast<int>(rounded);
}

RGBAImage X11WindowCapturer::downscaled(const RGBAImage& image, int width, int height) {
  RGBAImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    const int y0 = static_cast<int>(y * sy);
    const int y1 = std::max(y0 + 1, std::min(image.height, static_cast<int>(std::ceil((y + 1) * sy))));
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(x * sx);
      const int x1 = std::max(x0 + 1, std::min(image.width, static_cast<int>(std::ceil((x + 1) * sx))));
      unsigned sum[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* p = image.pixels.data() + image.offset(x0, yy);
        for (int xx = x0; xx < x1; ++xx, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* dst = out.pixels.data() + out.offset(x, y);
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

std::unique_ptr<X11WindowCapturer::Connection> X11WindowCapturer::takeConnection() {
  {
    std::lock_guard lock(poolMutex_);
    while (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      if (!isDisplayDead(connection->display.get())) return connection;
    }
  }
  return Connection::open(displayName_);
}

void X11WindowCapturer::giveBack(std::unique_ptr<Connection> connection) {
  if (!connection || isDisplayDead(connection->display.get())) return;
  std::lock_guard lock(poolMutex_);
  idle_.push_back(std::move(connection));
}

// Hands a pooled connection back when the capture ends, however it ends.
struct X11WindowCapturer::Lease {
  X11WindowCapturer& owner;
  std::unique_ptr<Connection> connection;
  ~Lease() { owner.giveBack(std::move(connection)); }
};

std::optional<X11WindowCapturer::Content> X11WindowCapturer::cachedFreshContent() const {
  if (!cachedContent_) return std::nullopt;
  if (Clock::now() - cachedContent_->second < contentFreshness) return cachedContent_->first;
  return std::nullopt;
}

std::expected<X11WindowCapturer::Content, CaptureError> X11WindowCapturer::fetchContent() {
  Lease lease{*this, takeConnection()};
  if (!lease.connection) return std::unexpected(CaptureError::captureFailed("X11#0: cannot open the display"));
  Display* d = lease.connection->display.get();
  const Window root = DefaultRootWindow(d);
  Content content;
  XErrorTrap trap(d);
  auto clients = readLongProperty(d, root, lease.connection->clientList, XA_WINDOW);
  if (!clients) {
    // No window manager: every top-level window is its own frame.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) content.frames.emplace(static_cast<std::uint32_t>(children[i]), children[i]);
      if (children) XFree(children);
    }
    return content;
  }
  for (long client : *clients) {
    // The frame is the ancestor that is a child of the root.
    Window current = static_cast<Window>(client);
    for (int depth = 0; depth < 16; ++depth) {
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, current, &rootReturn, &parent, &children, &count)) {
        current = None;
        break;
      }
      if (children) XFree(children);
      if (parent == root || parent == None) break;
      current = parent;
    }
    // A client destroyed while being walked is left out.
    if (current != None) content.frames.emplace(static_cast<std::uint32_t>(client), current);
  }
  return content;
}

std::expected<X11WindowCapturer::Content, CaptureError> X11WindowCapturer::shareableContent() {
  std::shared_future<void> fetch;
  std::optional<std::promise<void>> ours;
  {
    std::lock_guard lock(contentMutex_);
    if (auto fresh = cachedFreshContent()) return *fresh;
    if (inFlightFetch_) {
      fetch = *inFlightFetch_;
    } else {
      ours.emplace();
      fetch = ours->get_future().share();
      inFlightFetch_ = fetch;
    }
  }
  if (ours) {
    // This caller runs the shared fetch; the others wait for it.
    auto content = fetchContent();
    {
      std::lock_guard lock(contentMutex_);
      if (content) cachedContent_.emplace(*content, Clock::now());
      inFlightFetch_.reset();
    }
    ours->set_value();
  }
  fetch.wait();
  {
    std::lock_guard lock(contentMutex_);
    if (auto fresh = cachedFreshContent()) return *fresh;
  }
  // The shared fetch failed: fetch directly, without the cache.
  return fetchContent();
}

std::expected<CapturedImage, CaptureError> X11WindowCapturer::snapshot(const WindowInfo& window,
                                                                    std::stop_token /*stop*/) {
  if (!screenRecordingPermitted_()) return std::unexpected(CaptureError::screenRecordingDenied());
  auto content = shareableContent();
  if (!content) return std::unexpected(content.error());
  auto frameIt = content->frames.find(window.windowID);
  if (frameIt == content->frames.end()) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  const Window frame = frameIt->second;

  Lease lease{*this, takeConnection()};
  if (!lease.connection) return std::unexpected(CaptureError::captureFailed("X11#0: cannot open the display"));
  Connection& connection = *lease.connection;
  Display* d = connection.display.get();
  const Window root = DefaultRootWindow(d);

  XWindowAttributes attributes{};
  {
    XErrorTrap trap(d);
    const Status ok = XGetWindowAttributes(d, frame, &attributes);
    if (!ok || trap.failed()) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  }
  // X keeps no pixels of a window that is not mapped, with or without a
  // compositing manager. The client counts, not only its frame: a window
  // manager may keep the frame up a moment longer to animate an iconify.
  if (attributes.map_state != IsViewable) return std::unexpected(CaptureError::uncapturable(window));
  if (frame != window.windowID) {
    XWindowAttributes client{};
    XErrorTrap trap(d);
    const Status ok = XGetWindowAttributes(d, window.windowID, &client);
    if (!ok || trap.failed()) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    if (client.map_state != IsViewable) return std::unexpected(CaptureError::uncapturable(window));
  }
  const PixelRect outer{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                        attributes.height + 2 * attributes.border_width};

  std::optional<RGBAImage> pixels;
  // A redirected window: its own pixmap, whatever lies above it.
  if (connection.compositing()) {
    int event = 0, error = 0;
    if (XCompositeQueryExtension(d, &event, &error)) {
      XErrorTrap trap(d);
      Pixmap pixmap = XCompositeNameWindowPixmap(d, frame);
      if (!trap.failed()) {
        auto read = connection.read(pixmap, attributes.visual, attributes.depth, {0, 0, outer.width, outer.height});
        if (read) pixels = std::move(*read);
      }
      if (pixmap) XFreePixmap(d, pixmap);
      XSync(d, False);
    }
  }

  if (!pixels) {
    // The frame cut from the root; a read outside the root is a BadMatch.
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(d, root, &rootAttributes);
    const PixelRect visible = intersect(outer, {0, 0, rootAttributes.width, rootAttributes.height});
    if (visible.empty()) return std::unexpected(CaptureError::uncapturable(window));
    auto read = connection.read(root, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), visible);
    if (!read) {
      // A window unmapped or destroyed mid-capture.
      XWindowAttributes again{};
      XErrorTrap trap(d);
      if (!XGetWindowAttributes(d, frame, &again) || trap.failed()) {
        return std::unexpected(CaptureError::windowDisappeared(window.windowID));
      }
      return std::unexpected(CaptureError::captureFailed(errorText(d, read.error())));
    }
    pixels = std::move(*read);
    // Paint over what windows above this one cover.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XErrorTrap trap(d);
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
      bool above = false;
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == frame) {
          above = true;
          continue;
        }
        if (!above) continue;
        XWindowAttributes other{};
        if (!XGetWindowAttributes(d, children[i], &other)) continue;
        if (other.map_state != IsViewable || other.c_class == InputOnly) continue;
        const PixelRect cover = intersect(
            visible, {other.x, other.y, other.width + 2 * other.border_width, other.height + 2 * other.border_width});
        for (int y = cover.y; y < cover.y + cover.height && !cover.empty(); ++y) {
          std::uint8_t* p = pixels->pixels.data() + pixels->offset(cover.x - visible.x, y - visible.y);
          for (int x = 0; x < cover.width; ++x, p += 4) {
            p[0] = p[1] = p[2] = neutralGrey;
            p[3] = 0xFF;
          }
        }
      }
      if (children) XFree(children);
    }
    trap.failed();
  }

  // X has no scaled capture: the image is scaled down once after the grab.
  const double factor = effectiveFactor(captureScale_, connection.devicePixelRatio);
  if (factor < 1) {
    const int width = pixelLength(pixels->width, factor).value_or(pixels->width);
    const int height = pixelLength(pixels->height, factor).value_or(pixels->height);
    if (width < pixels->width || height < pixels->height) *pixels = downscaled(*pixels, width, height);
  }

  auto png = codec_->encode(*pixels);
  if (!png) return std::unexpected(CaptureError::encodingFailed(window.windowID));

  // The monitor (its first output) under the frame's centre.
  std::optional<std::uint32_t> displayID;
  int monitorCount = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &monitorCount);
  const int cx = outer.x + outer.width / 2;
  const int cy = outer.y + outer.height / 2;
  for (int i = 0; monitors && i < monitorCount; ++i) {
    const auto& m = monitors[i];
    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height && m.noutput > 0) {
      displayID = static_cast<std::uint32_t>(m.outputs[0]);
      break;
    }
  }
  if (monitors) XRRFreeMonitors(monitors);

  captureLog()->debug("captured window {} {}x{}px display={}", window.windowID, pixels->width, pixels->height,
                      displayID.value_or(0));
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(std::move(*png));
  image.scale = 1;  // points are X pixels
  image.windowRef = window;
  image.captureTime = std::chrono::system_clock::now();
  image.displayID = displayID;
  return image;
}

}  // namespace orvane
