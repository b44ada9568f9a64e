/*
 * Takes images from KWin over D-Bus and hands them to window search. The three public capture
 * calls differ only in method name and arguments; capture() does the rest: it connects if needed,
 * passes KWin a pipe, drains it on a second thread during the call, and checks the described size
 * against the bytes that came. KWinWindowCapturer finds the KWin id behind a window number, asks
 * for that window's image and translates failures into the search's own errors.
 */
#include "OrvanePlatform/KWin/KWinScreenShot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/KWin/KWinLayout.h"
#include "OrvanePlatform/KWin/KWinWindowList.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("platform.kwin.screenshot");
  return *logger;
}

constexpr const char* screenShotPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* screenShotInterface = "org.kde.KWin.ScreenShot2";
// How long KWin may take to take and write an image.
constexpr auto captureTimeout = std::chrono::seconds(10);

// The QImage formats KWin writes: 32 bits a pixel, in memory B, G, R, A
// (RGB32 and the ARGB32 ones on a little-endian machine) or R, G, B, A.
std::optional<PixelOrder> orderOf(std::uint32_t qimageFormat) {
  switch (qimageFormat) {
    case 4:   // RGB32
    case 5:   // ARGB32
    case 6:   // ARGB32_Premultiplied
      return PixelOrder::bgrx;
    case 16:  // RGBX8888
    case 17:  // RGBA8888
    case 18:  // RGBA8888_Premultiplied
      return PixelOrder::rgba;
    // Other formats have no order here, and capture() reports them as unreadable.
    default: return std::nullopt;
  }
}

// Lets a unique_ptr own a GError. The deleter is not run for null, so wrapping an unset error is
// fine.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Reads `fd` to its end (or the deadline, or `quit`) into `out`.
void readAll(int fd, std::vector<std::uint8_t>& out, const std::atomic<bool>& quit) {
  const auto deadline = std::chrono::steady_clock::now() + captureTimeout;
  std::uint8_t chunk[1 << 16];
  while (!quit.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // The short wait bounds how long a raised `quit` or a passed deadline can go unnoticed: about
    // 50 ms.
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) return;
    // Zero is a wait that ran out and a negative value here is an interrupted one; both go back to
    // check `quit` and the deadline.
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the pipe, reached when the last write end is closed. On an error the
    // bytes read so far stay in `out`, and capture() finds them too few.
    if (n <= 0) return;
    out.insert(out.end(), chunk, chunk + n);
  }
}

}  // namespace

KWinScreenShot::KWinScreenShot(std::string busAddress, std::string service)
    : busAddress_(std::move(busAddress)), service_(std::move(service)) {}

KWinScreenShot::~KWinScreenShot() {
  if (connection_) g_object_unref(connection_);
}

// `arguments` builds the method's parameters from the options builder and the index of the pipe's
// descriptor, so that each method can place its own values before them.
std::expected<KWinShot, KWinShotError> KWinScreenShot::capture(
    const char* method, const std::function<void*(void*, int)>& arguments) {
  // Held for the whole call: it guards the connection and keeps captures one at a time.
  std::lock_guard hold(mutex_);
  GError* raw = nullptr;
  // The connection is kept between captures and made anew once it has closed, for example after
  // the bus restarted.
  if (!connection_ || g_dbus_connection_is_closed(connection_)) {
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    std::string bus = busAddress_;
    if (bus.empty()) {
      gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
      if (!found) {
        std::unique_ptr<GError, ErrorFree> error(raw);
        return std::unexpected(KWinShotError{"", std::string("no session bus: ") + (error ? error->message : "")});
      }
      bus = found;
      g_free(found);
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    if (!connection_) {
      std::unique_ptr<GError, ErrorFree> error(raw);
      return std::unexpected(KWinShotError{"", "cannot reach the bus " + bus + ": " + (error ? error->message : "")});
    }
    // With exit-on-close set, GLib would end the process when the bus goes away; here the next
    // capture reconnects instead.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }

  int ends[2];
  // Close-on-exec keeps a child process from inheriting the write end and so holding the pipe
  // open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(KWinShotError{"", "no pipe for the image"});
  GUnixFDList* fds = g_unix_fd_list_new();
  // The list takes a duplicate of the descriptor, so ours is closed at once; left open, it would
  // keep the reader from ever seeing the end. The index is what the message's "h" argument
  // carries.
  const int index = g_unix_fd_list_append(fds, ends[1], nullptr);
  ::close(ends[1]);
  std::vector<std::uint8_t> bytes;
  std::atomic<bool> quit{false};
  // Started before the call because a pipe holds far less than an image: with nobody reading, the
  // writer would stall. `bytes` belongs to this thread until the join.
  std::thread reader([&] { readAll(ends[0], bytes, quit); });

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "include-decoration", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  // Building the parameters uses up the options builder, and the call takes over the floating
  // variant that comes back.
  auto* parameters = static_cast<GVariant*>(arguments(&options, index));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, service_.c_str(), screenShotPath, screenShotInterface, method, parameters, G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(captureTimeout).count()), fds, nullptr,
      nullptr, &raw);
  // Our copy of the write end: KWin's is the last, and its closing ends the image.
  g_object_unref(fds);
  std::unique_ptr<GError, ErrorFree> error(raw);
  // After a failed call the end of the pipe may not come, so the reader is told to stop instead of
  // running to its deadline.
  if (!reply) quit = true;
  // On success this waits for the rest of the image, as the reply may arrive before the last
  // bytes. Only after it may `bytes` be read here.
  reader.join();
  ::close(ends[0]);
  if (!reply) {
    KWinShotError failure{"", error ? error->message : "no answer"};
    // Only an error sent by the other side has a D-Bus name. GLib puts that name into the message
    // too, so it is read first and then stripped, which leaves the plain text.
    if (error && g_dbus_error_is_remote_error(error.get())) {
      gchar* name = g_dbus_error_get_remote_error(error.get());
      failure.name = name ? name : "";
      g_free(name);
      g_dbus_error_strip_remote_error(error.get());
      failure.message = error->message;
    }
    return std::unexpected(failure);
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  std::uint32_t width = 0, height = 0, stride = 0, format = 0;
  double scale = 1;
  const gchar* type = nullptr;
  // A missing member ends the chain and leaves the remaining values at 0.
  const bool sized = g_variant_lookup(results, "width", "u", &width) &&
                     g_variant_lookup(results, "height", "u", &height) &&
                     g_variant_lookup(results, "stride", "u", &stride) &&
                     g_variant_lookup(results, "format", "u", &format);
  g_variant_lookup(results, "scale", "d", &scale);
  // A reply without a type counts as raw. `type` points into `results`, so the comparison has to
  // come before the unref.
  const bool rawImage = !g_variant_lookup(results, "type", "&s", &type) || std::string_view(type) == "raw";
  g_variant_unref(results);
  g_variant_unref(reply);
  const auto order = orderOf(format);
  // Rows may be padded but not short: at 4 bytes a pixel, a width of 1920 needs a stride of at
  // least 7680.
  if (!sized || !rawImage || !order || width == 0 || height == 0 || stride < width * 4) {
    return std::unexpected(KWinShotError{"", "KWin described an image that cannot be read (" + std::to_string(width) +
                                                 "x" + std::to_string(height) + ", stride " + std::to_string(stride) +
                                                 ", format " + std::to_string(format) + ")"});
  }
  // A 1920x1080 image with stride 7680 needs 8,294,400 bytes; fewer means that the transfer was
  // cut short.
  if (bytes.size() < static_cast<std::size_t>(stride) * height) {
    return std::unexpected(KWinShotError{"", "KWin sent " + std::to_string(bytes.size()) + " bytes of a " +
                                                 std::to_string(width) + "x" + std::to_string(height) + " image"});
  }
  KWinShot shot;
  // The bytes move into shared ownership before the rows take their address, and moving the
  // pointer afterwards leaves the buffer where it is.
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  shot.rows = PixelRows{held->data(), static_cast<int>(width), static_cast<int>(height), stride, *order};
  shot.bytes = std::move(held);
  shot.scale = scale > 0 ? scale : 1;
  return shot;
}

std::expected<KWinShot, KWinShotError> KWinScreenShot::captureWindow(const std::string& internalId) {
  return capture("CaptureWindow", [&](void* options, int index) -> void* {
    return g_variant_new("(sa{sv}h)", internalId.c_str(), static_cast<GVariantBuilder*>(options), index);
  });
}

std::expected<KWinShot, KWinShotError> KWinScreenShot::captureArea(const Rect& area) {
  return capture("CaptureArea", [&](void* options, int index) -> void* {
    // Position and size are rounded separately, since the method takes whole numbers: x 10.4 and
    // width 99.6 become 10 and 100.
    return g_variant_new("(iiuua{sv}h)", static_cast<gint32>(std::lround(area.minX())),
                         static_cast<gint32>(std::lround(area.minY())),
                         static_cast<guint32>(std::lround(area.width())), static_cast<guint32>(std::lround(area.height())),
                         static_cast<GVariantBuilder*>(options), index);
  });
}

std::expected<KWinShot, KWinShotError> KWinScreenShot::captureScreen(const std::string& name) {
  return capture("CaptureScreen", [&](void* options, int index) -> void* {
    return g_variant_new("(sa{sv}h)", name.c_str(), static_cast<GVariantBuilder*>(options), index);
  });
}

KWinWindowCapturer::KWinWindowCapturer(std::shared_ptr<KWinBridge> bridge, std::shared_ptr<KWinScreenShot> screenShot)
    : bridge_(std::move(bridge)), screenShot_(std::move(screenShot)) {}

std::expected<CapturedImage, CaptureError> KWinWindowCapturer::snapshot(const WindowInfo& window, std::stop_token) {
  if (!bridge_ || !bridge_->scriptRunning()) return std::unexpected(CaptureError::captureFailed("no KWin script"));
  std::string id;
  for (const KWinWindow& shown : bridge_->layout().windows) {
    // The search knows windows by number only, so each reported id is turned into its number to
    // compare.
    if (kwinWindowNumber(shown.id) == window.windowID) id = shown.id;
  }
  if (id.empty()) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  auto shot = screenShot_->captureWindow(id);
  if (!shot) {
    // The error name is preferred as the key because it stays the same where the text may vary.
    const std::string why = shot.error().name.empty() ? shot.error().message : shot.error().name;
    {
      std::lock_guard hold(mutex_);
      // Reasons A, A, B give two warnings. A success in between does not clear the last reason, so
      // the same refusal stays quiet afterwards.
      if (lastRefusal_ != why) {
        log().warn("KWin gives no window images ({}{}{}); windows stay searchable by their titles",
                   shot.error().name, shot.error().name.empty() ? "" : ": ", shot.error().message);
        lastRefusal_ = why;
      }
    }
    return std::unexpected(CaptureError::uncapturable(window));
  }
  CapturedImage image;
  // The handle gets the shared bytes along with the rows, which are only a view into them.
  image.handle = CapturedImage::ImageHandle::rows(shot->rows, shot->bytes);
  image.scale = shot->scale;
  image.windowRef = window;
  image.captureTime = std::chrono::system_clock::now();
  return image;
}

}  // namespace orvane
