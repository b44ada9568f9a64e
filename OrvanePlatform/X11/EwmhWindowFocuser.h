#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// Brings a listed window to the front through the window manager: switches to
// its desktop when it lives on another one, de-iconifies it and asks for it to
// become the active window. It has its own X connection, used only on its
// serial queue.
class EwmhWindowFocuser final : public WindowFocusing {
 public:
  static constexpr const char* queueLabel = "com.brevik.orvane.windowsearch.focuser";
  // How long the window manager has to report the window active and focused.
  static constexpr std::chrono::milliseconds activationTimeout{250};
  // How long an iconified window has to show again before it is activated.
  static constexpr std::chrono::milliseconds mapTimeout{500};
  // How far a frame may be off and still name the same window, on each of x,
  // y, width and height (inclusive).
  static constexpr double frameTolerance = 2;

  // One managed client as the fallback match sees it.
  struct Candidate {
    std::uint32_t window = 0;
    std::int32_t pid = 0;
    std::optional<std::string> title;
    std::optional<Rect> frame;  // the outer frame
    bool operator==(const Candidate&) const = default;
  };

  // `displayName` empty: $DISPLAY. Connects on first use, and again after the
  // connection broke.
  explicit EwmhWindowFocuser(std::string displayName = {});
  ~EwmhWindowFocuser() override;

  // True when the window was found and the window manager reports it active,
  // with the input focus in it, within `activationTimeout` (without an EWMH
  // window manager: when raising and focusing it raised no X error). An
  // iconified window is mapped first and activated once it shows. False when the window is gone, the
  // display cannot be opened, or the window manager refused the request.
  // Blocks; any thread but the focuser's queue.
  bool raise(const WindowInfo& window) override;

  // The client to raise: the window's own id while it is still managed; else
  // the first client of the same process whose title equals the window's
  // (canonical equivalence; no title matches any) and whose outer frame is
  // within `frameTolerance` of the window's frame.
  static std::optional<std::uint32_t> resolve(const WindowInfo& window, std::span<const Candidate> clients);

  // The fallback tests on their own.
  static bool titleMatches(const std::optional<std::string>& expected, const std::optional<std::string>& actual);
  static bool frameMatches(const Rect& expected, const std::optional<Rect>& actual);

 private:
  bool raiseOnQueue(const WindowInfo& window);
  bool ensureDisplay();

  std::string displayName_;
  DisplayHandle display_;       // only on queue_
  unsigned long timeWindow_ = 0;  // our own window for reading the server time
  SerialQueue queue_;
};

}  // namespace orvane
