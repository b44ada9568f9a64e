#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/GnomeShell/GnomeShellError.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"

namespace orvane {

// Where Orvane's GNOME Shell extension answers on the session bus.
inline constexpr const char* kGnomeShellBusName = "app.orvane.Shell";
inline constexpr const char* kGnomeShellObjectPath = "/app/orvane/Shell";
inline constexpr const char* kGnomeShellInterface = "app.orvane.Shell";

// Orvane's icon in the top bar, as the extension shows it: the item's title,
// the panel button's frame and, while its menu is open, each item's label and frame.
struct GnomeShellTray {
  struct Item {
    std::string label;
    Rect frame;
    bool operator==(const Item&) const = default;
  };
  std::string title;
  Rect button;
  std::vector<Item> menu;
  bool operator==(const GnomeShellTray&) const = default;
};

// What the extension says of itself.
struct GnomeShellStatus {
  std::string shellVersion;  // "50.5"
  std::uint32_t interfaceVersion = 0;
  bool overviewShown = false;
  bool startingUp = false;       // the Shell's start (its startup animation too) is not over
  bool watching = false;         // polling the seat for some caller
  bool textInput = false;        // the focused client takes text from the input method
  std::optional<Rect> preview;   // the snap preview's frame while it shows
  std::optional<GnomeShellTray> tray;  // while Orvane's item is in the top bar
  bool operator==(const GnomeShellStatus&) const = default;
};

// The pointer and the held modifiers (a Clutter mask) as the Shell's seat has them.
struct GnomeShellPointer {
  Point at;
  std::uint32_t modifiers = 0;
  bool operator==(const GnomeShellPointer&) const = default;
};

// One connection to the session bus and the extension's interface on it
// (GLib's GDBus). Calls block the calling thread until the Shell answers (at
// most a second) and may come from any thread. The extension answers only the
// Orvane binary it was installed for; other callers get accessDenied. Its
// signals come to this connection only, and only for what `watch` asked;
// they are handed to the handlers on the client's own thread, in order.
class GnomeShellClient {
 public:
  // The extension's signals. Each handler is optional; set them before watch().
  struct Handlers {
    // The held modifiers changed (a Clutter mask), with the pointer there.
    std::function<void(std::uint32_t modifiers, Point at)> modifiersChanged;
    // The pointer moved while a watched chord is held.
    std::function<void(Point at)> pointerMoved;
    std::function<void(const GnomeShellWindow& window)> windowAdded;
    std::function<void(std::uint64_t id)> windowRemoved;
    std::function<void(std::uint64_t id, const Rect& frame)> windowMoved;
    std::function<void(std::uint64_t id, const std::string& title)> windowRetitled;
    std::function<void(std::uint64_t id)> windowFocused;
    std::function<void()> monitorsChanged;
  };

  // Connects to the bus at `busAddress` (empty: the session bus of the
  // environment) and starts the client's thread; asks nothing of the Shell yet.
  static std::expected<std::unique_ptr<GnomeShellClient>, GnomeShellError> connect(const std::string& busAddress = {});

  ~GnomeShellClient();
  GnomeShellClient(const GnomeShellClient&) = delete;
  GnomeShellClient& operator=(const GnomeShellClient&) = delete;

  // Installs the signal handlers (replacing earlier ones). Any thread.
  void setHandlers(Handlers handlers);

  std::expected<GnomeShellStatus, GnomeShellError> status();
  // The managed windows, bottom to top.
  std::expected<std::vector<GnomeShellWindow>, GnomeShellError> windows();
  // One window; nothing when it is gone.
  std::expected<std::optional<GnomeShellWindow>, GnomeShellError> window(std::uint64_t id);
  // Asks for a frame (the size lands when the client has drawn it) or a
  // position. False when the window is gone or full screen; a maximised
  // window is restored first.
  std::expected<bool, GnomeShellError> moveResize(std::uint64_t id, const Rect& frame);
  std::expected<bool, GnomeShellError> move(std::uint64_t id, Point origin);
  // Raises and focuses a window (leaving the overview); false when it is gone.
  std::expected<bool, GnomeShellError> activate(std::uint64_t id);
  std::expected<bool, GnomeShellError> maximize(std::uint64_t id);
  std::expected<bool, GnomeShellError> unmaximize(std::uint64_t id);
  std::expected<bool, GnomeShellError> minimize(std::uint64_t id);
  // The monitors, the primary first.
  std::expected<std::vector<GnomeShellMonitor>, GnomeShellError> monitors();
  std::expected<GnomeShellPointer, GnomeShellError> pointer();
  // What the extension hands on to this connection: every change of the held
  // modifiers, the windows' changes, and the pointer's moves while one of
  // `chordMasks` (Clutter masks) is held. All off and empty: nothing, and the
  // Shell stops polling for this connection.
  std::expected<void, GnomeShellError> watch(bool modifiers, bool windows, const std::vector<std::uint32_t>& chordMasks);
  // Whether the extension hosts the tray (org.kde.StatusNotifierWatcher, for
  // Orvane's item alone) while this connection lasts. Another tray that owns
  // the name keeps it.
  std::expected<void, GnomeShellError> showTray(bool shown);
  // Shows the snap preview at a frame, or hides it. Does not wait for the Shell.
  void showPreview(std::optional<Rect> frame);
  // The extension's virtual pointer and keyboard: a move to a global point,
  // a button by Clutter's numbers (1 primary, 2 middle, 3 secondary), a key by its keysym.
  std::expected<void, GnomeShellError> pointerMoveTo(Point at);
  std::expected<void, GnomeShellError> pointerButton(std::uint32_t button, bool pressed);
  std::expected<void, GnomeShellError> key(std::uint32_t keyval, bool pressed);
  // Types a UTF-8 text: committed as the focused window's input method
  // would (status().textInput), else each character by its keysym (pressed,
  // released) through the seat's layout, which types only what it has.
  std::expected<void, GnomeShellError> typeText(const std::string& text);
  // The CLIPBOARD selection as plain text (St.Clipboard); nothing when it
  // holds no text. Setting replaces whatever it held with the text.
  std::expected<std::optional<std::string>, GnomeShellError> clipboardText();
  std::expected<void, GnomeShellError> setClipboardText(const std::string& text);

  // Blocks until the client's thread has handed on the signals that arrived
  // before the call. Tests only; not from a handler.
  void sync();

 private:
  struct State;
  explicit GnomeShellClient(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvane
