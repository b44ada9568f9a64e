#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvanePlatform/KWin/KWinLayout.h"

namespace orvane {

// Why the bridge into KWin could not be made.
struct KWinError {
  std::string message;
  static KWinError of(std::string message) { return {std::move(message)}; }
  bool operator==(const KWinError&) const = default;
};

// Orvane's way into KWin, where a client can neither see other windows nor
// move them: a KWin script (KWinBridgeScript.js) that Orvane writes into its
// runtime folder and loads over D-Bus (org.kde.kwin.Scripting.loadScript, then
// /Scripting/Script<id> org.kde.kwin.Script.run). The script reports the
// windows, the screens' work areas and, while someone listens, the pointer to
// a D-Bus object of the bridge's (org.orvane.KWinBridge at
// /org/orvane/KWinBridge on a connection of its own), and runs the commands
// the bridge sends back in its replies (see KWinCommandMailbox). When KWin
// leaves the bus and comes back (a restart) the script is loaded again; at
// stop it is unloaded and its file removed.
//
// Owns a D-Bus connection and a thread of its own that serves the script's
// calls; everything else may be called from any thread.
class KWinBridge {
 public:
  struct Options {
    // The bus KWin is on; empty: the session bus.
    std::string busAddress;
    // Where the script file goes; empty: $XDG_RUNTIME_DIR/orvane (else the cache folder).
    std::filesystem::path scriptFolder;
    // The script's name in KWin. A script of this name left by an Orvane that
    // did not stop cleanly is unloaded first.
    std::string scriptName = "orvane-bridge";
    // How long start() waits for the script's first report.
    std::chrono::milliseconds firstReport = std::chrono::seconds(3);
  };
  using CursorListener = std::function<void(Point at)>;

  // Connects, loads the script and waits for its first report; fails when
  // KWin is not on the bus, refuses the script, or the script never reports.
  static std::expected<std::shared_ptr<KWinBridge>, KWinError> start(Options options);
  // The process's bridge into the session's KWin, started on first use (and
  // tried again at most every few seconds after a failure); null while none
  // can be had. Any thread.
  static std::shared_ptr<KWinBridge> shared();

  // Unloads the script and stops the thread.
  ~KWinBridge();
  KWinBridge(const KWinBridge&) = delete;
  KWinBridge& operator=(const KWinBridge&) = delete;

  // The desktop as the script last reported it.
  KWinLayout layout() const;
  ScreenSnapshot screens() const;
  // Whether the script runs and has reported since it was (re)loaded.
  bool scriptRunning() const;
  // The file the script was written to, and its name in KWin.
  std::filesystem::path scriptPath() const;
  const std::string& scriptName() const;

  // Sends a command to the script (KWinLayout.h's kwin…Command): in the reply
  // to the next call of the script's, or at once when one is open.
  void post(nlohmann::json command);
  // Waits until `condition` holds for the reported layout, at most `timeout`.
  bool waitFor(const std::function<bool(const KWinLayout&)>& condition, std::chrono::milliseconds timeout) const;
  // Asks the script for everything again and waits for its answer.
  bool refresh(std::chrono::milliseconds timeout = std::chrono::seconds(1));

  // Hands each pointer position the script reports to `listener` (on the
  // bridge's thread) until removed; while any listens, the script reports the
  // pointer as it moves, and the first position comes at once.
  std::uint64_t addCursorListener(CursorListener listener);
  void removeCursorListener(std::uint64_t id);

  struct State;

 private:
  explicit KWinBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Whether org.kde.KWin has an owner on the bus at `address` (empty: the
// session bus), asked with a short timeout. Any thread.
bool kwinOnBus(const std::string& address = {});

}  // namespace orvane
