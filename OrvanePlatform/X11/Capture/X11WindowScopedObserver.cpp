/*
 * Turns one window into a PNG observation: the target's frame window is redirected to off-screen
 * storage, and each capture reads that storage, draws the cursor in, scales and encodes. Targets
 * come in ready-made or through forQuery, which picks one from an enumeration by application name
 * or title. Constructor, captures and destructor share one connection and the id of the redirected
 * frame under the same lock. A lost connection is replaced at the next capture, which then has to
 * redirect again before it names the pixmap.
 */
#include "OrvanePlatform/X11/Capture/X11WindowScopedObserver.h"

// Qt before Xlib, whose macros (Bool, Status) clash with it.
#include "OrvanePlatform/X11/Capture/CaptureImaging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11PixelReader.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> windowLog() { return Log::category("agent.observer.window"); }

std::string lowered(std::string text) {
  // Without the cast, a byte above 127 could reach tolower as a negative number, which is
  // undefined behaviour.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The root child holding `window` (its window-manager frame, or itself), or
// nothing when the window is gone.
std::optional<Window> topLevelOf(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  Window current = window;
  // Each step is its own round trip, so the tree can change during the climb; the bound makes sure
  // it ends.
  for (int depth = 0; depth < 64; ++depth) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, current, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
    // Only the parent matters here, but Xlib allocates the child list on each call and leaves
    // freeing it to the caller.
    if (children) XFree(children);
    // The parent is 0 only for the root itself, so asking for the root gives the root back.
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return std::nullopt;
}

// Reads the ICCCM WM_STATE property, whose first value is 3 for IconicState. A client without the
// property counts as not iconic, so windows still qualify when no window manager runs.
bool isIconic(Display* display, Window client) {
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  const auto state = readLongProperty(display, client, wmState, wmState);
  return state && !state->empty() && (*state)[0] == 3;
}

// "id:app" of the first 20 viewable top-level clients, and how many there are.
std::pair<std::string, std::size_t> shareableListing(Display* display) {
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<std::string> entries;
  if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned i = count; i-- > 0;) {  // front first
      XWindowAttributes attributes{};
      // A window can be destroyed between the tree query and this one; it is then skipped like an
      // unmapped one.
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      Window client = clientOfTopLevel(display, children[i]);
      if (client == 0) {
        // Without a managed client, an override-redirect window is a menu, tooltip or the like;
        // any other top-level window stands for itself.
        if (attributes.override_redirect) continue;
        client = children[i];
      }
      XClassHint hint{nullptr, nullptr};
      std::string name = "?";
      if (XGetClassHint(display, client, &hint) != 0) {
        if (hint.res_class) name = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      entries.push_back(std::to_string(client) + ":" + name);
    }
  }
  if (children) XFree(children);
  std::string listing;
  for (std::size_t i = 0; i < entries.size() && i < 20; ++i) {
    if (i > 0) listing += ", ";
    listing += entries[i];
  }
  // The count covers all entries, not just those listed: with 35 windows the text names 20 and the
  // number is 35.
  return {listing, entries.size()};
}

// Drops the fraction toward zero rather than rounding: 12.9 gives "12" and -0.5 gives "0".
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

// Builds the multi-line text for the verbose log that shows how image pixels map back to the
// desktop. With a window origin x of 100 and a scale factor of 0.5, image x 250 is global 250 /
// 0.5 + 100 = 600.
std::string windowMap(const std::string& app, Rect frame, Rect content, double backing, Size pixels, double expected,
                      double scaleFactor) {
  char b[32], s[32];
  std::snprintf(b, sizeof b, "%.2f", backing);
  std::snprintf(s, sizeof s, "%.4f", scaleFactor);
  const bool same = std::abs(frame.size.width - content.size.width) < 1 &&
                    std::abs(frame.size.height - content.size.height) < 1;
  const std::string X = whole(frame.origin.x), Y = whole(frame.origin.y);
  const std::string w = whole(pixels.width), h = whole(pixels.height);
  return "┌─ CAPTURE (window-scoped: " + app + ") ──────────────────\n│ window frame (global pts): origin (" + X + "," +
         Y + ") size " + whole(frame.size.width) + "×" + whole(frame.size.height) +
         "\n│ SCKit contentRect (pts): origin (" + whole(content.origin.x) + "," + whole(content.origin.y) + ") size " +
         whole(content.size.width) + "×" + whole(content.size.height) + "  ·  backing " + b +
         "\n│ frame.size == contentRect.size? " + (same ? "YES" : "NO ⚠ (scale/origin may be off)") + " · captured " +
         w + "×" + h + "px (expected ~" + whole(expected) + "px wide)\n│ image pixels: " + w + "×" + h +
         "  ·  scaleFactor " + s + "\n│ MAP: global = image / " + s + " + WINDOW origin (" + X + "," + Y +
         ")\n└────────────────────────────────────────────────────────────";
}

}  // namespace

X11WindowScopedObserver::X11WindowScopedObserver(WindowInfo target, double captureScale,
                                                 const std::vector<std::string>& sensitiveDenylist,
                                                 std::string displayName)
    : target_(std::move(target)),
      captureScale_(X11DisplayObserver::clampedScale(captureScale)),
      denylist_(sensitiveDenylist.begin(), sensitiveDenylist.end()),
      displayName_(std::move(displayName)) {
  // Returning before connection() is what keeps hasConnected() false for a denylisted target.
  if (WindowSearchConfiguration::isSensitive(target_.bundleID, denylist_)) return;
  // Redirected from the start, so the pixmap is complete when a capture comes.
  std::lock_guard lock(mutex_);
  if (Display* display = connection()) {
    if (const auto frame = topLevelOf(display, target_.windowID)) {
      XErrorTrap trap(display);
      XCompositeRedirectWindow(display, *frame, CompositeRedirectAutomatic);
      // The frame is recorded only when the redirect succeeded. Otherwise redirected_ stays 0, and
      // the next observe() sees a mismatch and tries again.
      if (!trap.failed()) redirected_ = *frame;
    }
  }
}

X11WindowScopedObserver::~X11WindowScopedObserver() {
  std::lock_guard lock(mutex_);
  if (display_ && redirected_ != 0 && !isDisplayDead(display_.get())) {
    XErrorTrap trap(display_.get());
    XCompositeUnredirectWindow(display_.get(), redirected_, CompositeRedirectAutomatic);
    trap.failed();
  }
}

// Hands out the live connection or opens a new one; null when that fails. A redirect ends with the
// connection that made it, so redirected_ is cleared along with the old handle, and observe()
// redirects again on the new one.
Display* X11WindowScopedObserver::connection() {
  if (display_ && !isDisplayDead(display_.get())) return display_.get();
  display_.reset();
  redirected_ = 0;
  auto opened = openDisplay(displayName_);
  if (!opened) return nullptr;
  display_ = std::move(*opened);
  return display_.get();
}

bool X11WindowScopedObserver::hasConnected() const {
  std::lock_guard lock(mutex_);
  return display_ != nullptr;
}

std::string X11WindowScopedObserver::normalisedQuery(const std::string& query) {
  std::string text = lowered(query);
  // Searches from the start after each removal, so every ".app" goes, wherever it stands, even one
  // formed by an earlier removal. "Safari.app " ends up as "safari" once the blanks are trimmed
  // below.
  for (std::size_t at; (at = text.find(".app")) != std::string::npos;) text.erase(at, 4);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<WindowInfo> X11WindowScopedObserver::pickWindow(const std::string& query,
                                                              const std::vector<WindowInfo>& windows,
                                                              const std::set<std::string>& denylist) {
  const std::string needle = normalisedQuery(query);
  std::vector<WindowInfo> candidates;
  for (const auto& window : windows) {
    if (window.isOnScreen) candidates.push_back(window);
  }
  // Hidden windows are considered only when no window at all is on screen.
  if (candidates.empty()) candidates = windows;
  // Runs after the fallback above, so when every on-screen window is denylisted the result is
  // nothing, not some hidden window.
  std::erase_if(candidates,
                [&](const WindowInfo& w) { return WindowSearchConfiguration::isSensitive(w.bundleID, denylist); });
  const auto largest = [](const std::vector<const WindowInfo*>& matches) -> std::optional<WindowInfo> {
    const WindowInfo* best = nullptr;
    for (const auto* match : matches) {
      const double area = match->frame.size.width * match->frame.size.height;
      // The strict comparison keeps the earlier window when areas are equal.
      if (!best || area > best->frame.size.width * best->frame.size.height) best = match;
    }
    if (!best) return std::nullopt;
    return *best;
  };
  // These hold pointers into candidates, which must not change from here on; largest() returns a
  // copy, so the result outlives them.
  std::vector<const WindowInfo*> byApp, byTitle;
  for (const auto& window : candidates) {
    if (lowered(window.appName).find(needle) != std::string::npos) byApp.push_back(&window);
    if (window.title && lowered(*window.title).find(needle) != std::string::npos) byTitle.push_back(&window);
  }
  if (auto app = largest(byApp)) return app;
  return largest(byTitle);
}

std::unique_ptr<X11WindowScopedObserver> X11WindowScopedObserver::forQuery(
    const std::string& query, double captureScale, const std::vector<std::string>& sensitiveDenylist,
    WindowEnumerating& enumerator, std::string displayName) {
  const std::set<std::string> denylist(sensitiveDenylist.begin(), sensitiveDenylist.end());
  auto picked = pickWindow(query, enumerator.windows({}), denylist);
  if (!picked) return nullptr;
  return std::make_unique<X11WindowScopedObserver>(std::move(*picked), captureScale, sensitiveDenylist,
                                                   std::move(displayName));
}

std::optional<AgentObservation> X11WindowScopedObserver::observe(std::stop_token) {
  if (WindowSearchConfiguration::isSensitive(target_.bundleID, denylist_)) {
    windowLog()->info("refusing window-scoped capture of denylisted app {}", target_.appName);
    return std::nullopt;
  }
  // Held to the end of the capture, so concurrent calls run one after another and none can replace
  // the connection or the redirect under another.
  std::lock_guard lock(mutex_);
  Display* display = connection();
  if (!display) {
    windowLog()->error("window-scoped capture failed: {}", "the X display cannot be opened");
    if (AgentVerbose::isOn()) AgentVerbose::emit("⚠ window-scoped capture threw: the X display cannot be opened");
    return std::nullopt;
  }
  XErrorTrap trap(display);
  const Window client = target_.windowID;
  const auto frameWindow = topLevelOf(display, client);
  XWindowAttributes frameAttributes{}, clientAttributes{};
  // The order matters: the frame id is used only once topLevelOf found one. WM_STATE is asked as
  // well, because a viewable frame alone does not prove that the client is not iconified.
  const bool shown = frameWindow && XGetWindowAttributes(display, *frameWindow, &frameAttributes) != 0 &&
                     frameAttributes.map_state == IsViewable && XGetWindowAttributes(display, client, &clientAttributes) != 0 &&
                     !isIconic(display, client);
  if (!shown) {
    windowLog()->error("target window {} not in shareable set", client);
    if (AgentVerbose::isOn()) {
      const auto [listing, count] = shareableListing(display);
      AgentVerbose::emit("⚠ window-scoped capture: target windowID " + std::to_string(client) + " (" +
                         target_.appName + ") NOT in the " + std::to_string(count) +
                         " shareable windows. First 20: " + listing);
    }
    return std::nullopt;
  }
  // True after a reconnect, after a failed redirect in the constructor, or when the client now
  // sits in another frame.
  if (redirected_ != *frameWindow) {
    XCompositeRedirectWindow(display, *frameWindow, CompositeRedirectAutomatic);
    redirected_ = *frameWindow;
  }

  // X reports the position of the outer corner but a size without the border, so the border is
  // added on both sides: a width of 800 with a border of 2 gives 804.
  const Rect frame(frameAttributes.x, frameAttributes.y, frameAttributes.width + 2.0 * frameAttributes.border_width,
                   frameAttributes.height + 2.0 * frameAttributes.border_width);
  int contentX = 0, contentY = 0;
  Window child = 0;
  // The client's position is relative to its frame, so its origin is translated to root
  // coordinates. The content rectangle serves only the verbose log; the observation carries the
  // frame.
  XTranslateCoordinates(display, client, DefaultRootWindow(display), 0, 0, &contentX, &contentY, &child);
  const Rect content(contentX, contentY, clientAttributes.width, clientAttributes.height);
  constexpr double backing = 1;  // X11 root pixels are points

  // Naming works only for a redirected, viewable window, hence the checks and the redirect above.
  // It is done anew for each capture because the server allocates a new pixmap when the window is
  // resized. The pixmap includes the border, which matches the size of frame.
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, *frameWindow);
  auto pixels = pixmap ? readDrawablePixels(display, supportsSharedMemoryImages(display), pixmap,
                                            frameAttributes.visual, frameAttributes.depth, 0, 0,
                                            int(frame.size.width), int(frame.size.height))
                       : std::unexpected(static_cast<unsigned char>(BadPixmap));
  // Freed before the result is looked at, so the failure path releases it too.
  if (pixmap) XFreePixmap(display, pixmap);
  if (!pixels) {
    char text[256] = {};
    XGetErrorText(display, pixels.error(), text, sizeof text);
    windowLog()->error("window-scoped capture failed: {}", text);
    if (AgentVerbose::isOn()) AgentVerbose::emit(std::string("⚠ window-scoped capture threw: ") + text);
    return std::nullopt;
  }
  QImage image = capture::toQImage(*pixels);
  // Drawn before scaling, while one image pixel is still one desktop pixel, so the cursor shrinks
  // with the window.
  capture::drawCursor(display, QRect(int(frame.origin.x), int(frame.origin.y), image.width(), image.height()), image);
  // The lower bound keeps a tiny window from vanishing: 3 pixels at scale 0.1 round to 0 and
  // become 1.
  const int width = std::max(1, int(std::round(frame.size.width * backing * captureScale_)));
  const int height = std::max(1, int(std::round(frame.size.height * backing * captureScale_)));
  image = capture::scaledTo(image, width, height);
  auto png = capture::encodePNG(image);
  if (!png) {
    windowLog()->error("failed to PNG-encode window capture");
    return std::nullopt;
  }
  const Size pixelSize{double(image.width()), double(image.height())};
  // Taken from the real image width, not from captureScale_, because rounding shifts it: 333 at
  // 0.5 becomes 167 pixels, a factor of about 0.5015. Mapping image points back with the requested
  // scale would drift toward the right edge.
  const double scaleFactor = frame.size.width > 0 ? pixelSize.width / frame.size.width : backing;
  if (AgentVerbose::isOn()) {
    // The expected width comes from the client area, so a decorated window differs from it a
    // little: a client of 800 in a frame of 804 at 0.5 logs 400 expected and 402 captured.
    AgentVerbose::emit(windowMap(target_.appName, frame, content, backing, pixelSize,
                                 std::trunc(captureScale_ * content.size.width * backing), scaleFactor));
  }
  return AgentObservation{std::move(*png), pixelSize, frame, scaleFactor, std::nullopt};
}

}  // namespace orvane
