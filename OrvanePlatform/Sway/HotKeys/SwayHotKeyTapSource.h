#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Input/EventTapping.h"
#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyBindings.h"

namespace orvane {

class SwayRuntimeBindings;

// Dictation's and window search's hot keys under sway, where no client hears
// global input: while running it keeps a press and a release binding for each
// watched hot key in sway (tagged `nop` commands, see swayHotKeyBindings),
// follows the IPC binding events, adds the bindings again after sway reloads
// its configuration and removes them at stop. A press hands on the held
// modifiers and then the key (KeyDown), a release the key's KeyUp and then
// the modifiers as sway's binding tells them, as the X11 tap would for the
// same keys; nothing else of the keyboard is heard. Events go to the handler
// on the subscription's thread, in order.
class SwayHotKeyTapSource final : public EventTapping {
 public:
  // `swaySocket` empty: $SWAYSOCK.
  explicit SwayHotKeyTapSource(std::string swaySocket = {});
  ~SwayHotKeyTapSource() override;

  // False (logged) when sway cannot be asked.
  bool start(Handler handler) override;
  void stop() override;
  void setWatchedHotKeys(std::vector<HotKey> hotKeys) override;

  // The bind commands currently added to sway (for tests). Any thread.
  std::vector<std::string> boundCommands() const;

 private:
  struct Shared;

  std::string swaySocket_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<SwayRuntimeBindings> bindings_;
};

}  // namespace orvane
