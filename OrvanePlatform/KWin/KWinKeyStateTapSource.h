#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

class KWinBridge;

// The window engine's input under KWin. The held modifiers come from KWin's
// key-state global (org_kde_kwin_keystate, version 5: each modifier's press
// and release as they happen, without consent; KWin 6.7 offers it to any
// client, 6.3 only to one whose desktop file names it), the pointer
// from the bridge script, which reports it while a chord is held. Shortcuts
// would not do: KWin fires a modifier-only shortcut once, at the release.
//
// As under sway, the chord's ModifiersChanged waits for the pointer's first
// position (the script sends it as soon as it is asked), MouseMoved events
// follow each position the script reports, and the change out of the chord is
// handed on with the last position. A chord released before any position
// came hands on nothing. Events go to the handler on the tap's Wayland
// thread, in order.
class KWinKeyStateTapSource final : public EventTapping {
 public:
  // `kinds` as for every source (flags and mouse are what this one gives);
  // empty display: WAYLAND_DISPLAY.
  KWinKeyStateTapSource(EventKinds kinds, std::shared_ptr<KWinBridge> bridge, std::string waylandDisplay = {});
  ~KWinKeyStateTapSource() override;

  bool start(Handler handler) override;
  void stop() override;
  void setWatchedChords(std::vector<Modifier> chords) override;

  // Blocks until the tap's thread has handled what arrived so far. Tests only.
  void sync();

  struct Shared;

 private:
  struct Connection;
  EventKinds kinds_;
  std::shared_ptr<KWinBridge> bridge_;
  std::string waylandDisplay_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Connection> connection_;
};

// Whether the compositor of WAYLAND_DISPLAY (or `display`) offers KWin's
// key-state global at a version that tells the modifier keys (5). Opens a
// connection of its own. Any thread.
bool kwinKeyStateOffered(const std::string& display = {});

}  // namespace orvane
