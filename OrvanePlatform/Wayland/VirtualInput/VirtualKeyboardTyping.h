#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"

namespace orvane {

class XTestTextTyper;

// Dictation's typing under a wlroots compositor: the text goes out key by
// key on a virtual keyboard of its own, each symbol its US key where it has
// one and otherwise bound for the while on a free key of the keyboard's own
// map, so any Unicode text types whatever layout the user's keyboard has. The
// clipboard is never touched. One text at a time.
class VirtualKeyboardTextTyper final : public KeystrokeTyping {
 public:
  // `socket` empty: $WAYLAND_DISPLAY.
  explicit VirtualKeyboardTextTyper(std::string socket = {});
  explicit VirtualKeyboardTextTyper(std::shared_ptr<VirtualInputPoster> poster);
  ~VirtualKeyboardTextTyper() override;

  bool typeText(const std::string& text, std::stop_token stop) override;

 private:
  std::unique_ptr<XTestTextTyper> typer_;  // the typing walk, over the virtual keyboard
};

// Dictation's paste chord under a wlroots compositor: Ctrl+V (Ctrl+Shift+V
// for a terminal) on a virtual keyboard of its own. The compositor gives the focused client the modifiers
// of the keyboard that sent the key, so the keys the user still holds (the
// hot key's) do not turn it into another chord.
class VirtualKeyboardPastePoster final : public PasteKeystrokePosting {
 public:
  explicit VirtualKeyboardPastePoster(std::string socket = {});
  explicit VirtualKeyboardPastePoster(std::shared_ptr<VirtualInputPoster> poster);

  // False without a compositor that offers a virtual keyboard.
  bool postPaste(PasteChord chord) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<VirtualInputPoster> poster_;
};

}  // namespace orvane
