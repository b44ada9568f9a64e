#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvanePlatform/KWin/KWinBridge.h"

typedef struct _GDBusConnection GDBusConnection;

namespace orvane {

// An image KWin handed over: its rows as KWin wrote them, and the pixels per
// point of what it shows.
struct KWinShot {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  PixelRows rows;  // a view into `bytes`
  double scale = 1;
};

// Why KWin gave no image: the D-Bus error's name ("…ScreenShot2.Error.Cancelled",
// "…Error.NoAuthorized", "…Error.InvalidWindow") and its text, or a failure of
// our own (no bus, a short or unreadable image) with an empty name.
struct KWinShotError {
  std::string name;
  std::string message;
  bool operator==(const KWinShotError&) const = default;
};

// KWin's screenshots through org.kde.KWin.ScreenShot2 on /org/kde/KWin/ScreenShot2:
// CaptureWindow (by the window's internalId), CaptureArea (global points),
// CaptureScreen (by output name). Each call hands KWin the write end of a pipe
// and reads the raw image from it while KWin answers with its size, stride,
// format (a QImage format: the 32-bit ARGB and RGBA ones are taken) and scale.
// KWin answers only a program whose desktop file names the interface
// (X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2, `make install`
// writes it), and needs GL compositing for an image at all: without it every
// capture ends in Cancelled. One connection per object; any thread, one call
// at a time.
class KWinScreenShot {
 public:
  // `busAddress` empty: the session bus. `service` is KWin's name on it.
  explicit KWinScreenShot(std::string busAddress = {}, std::string service = "org.kde.KWin");
  ~KWinScreenShot();
  KWinScreenShot(const KWinScreenShot&) = delete;
  KWinScreenShot& operator=(const KWinScreenShot&) = delete;

  // The window's own pixels, without its frame or the pointer.
  std::expected<KWinShot, KWinShotError> captureWindow(const std::string& internalId);
  std::expected<KWinShot, KWinShotError> captureArea(const Rect& area);
  std::expected<KWinShot, KWinShotError> captureScreen(const std::string& name);

 private:
  std::expected<KWinShot, KWinShotError> capture(const char* method,
                                                 const std::function<void*(void* options, int fdIndex)>& arguments);

  std::string busAddress_;
  std::string service_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
};

// Window search's window images under KWin through ScreenShot2, the window
// found by its number in the bridge's reports. A window KWin gives no image
// of (no GL, not granted, gone from the screen) is uncapturable, which keeps
// it in the search by its title; one the reports no longer hold disappeared.
class KWinWindowCapturer final : public WindowCapturing {
 public:
  KWinWindowCapturer(std::shared_ptr<KWinBridge> bridge, std::shared_ptr<KWinScreenShot> screenShot);

  std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
  std::shared_ptr<KWinScreenShot> screenShot_;
  std::mutex mutex_;
  std::optional<std::string> lastRefusal_;  // logged once until it changes
};

}  // namespace orvane
