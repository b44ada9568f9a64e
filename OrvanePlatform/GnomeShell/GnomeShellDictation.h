#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"

namespace orvane {

// The connection to Orvane's Shell extension a part uses, asked for at each
// use (it may be made anew after the bus went away); null when there is none.
using GnomeShellClientSource = std::function<std::shared_ptr<GnomeShellClient>()>;

// The clipboard under GNOME, through the extension's St.Clipboard: plain text
// only (the CLIPBOARD selection's text/plain), with no focus and no window of
// ours. Saving keeps the text the clipboard held; an image or files on it are
// not kept. Mutter tells no owner when an application reads the selection, so
// waitForPasteRequest waits a settle time in which a focused application
// handles the chord and reads. Restoring an empty clipboard leaves an empty text.
class GnomeShellPasteboard final : public Pasteboard {
 public:
  static constexpr std::chrono::milliseconds pasteSettle{300};
  static constexpr const char* textType = "text/plain;charset=utf-8";

  explicit GnomeShellPasteboard(GnomeShellClientSource client);

  Staging saveAndStage(const std::string& text) override;
  bool waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) override;
  bool restore(const Contents& saved, RestoreCondition condition) override;
  bool setText(const std::string& text) override;

 private:
  GnomeShellClientSource client_;
  std::mutex mutex_;
  std::optional<std::string> staged_;  // what we last put on the clipboard
};

// Dictation's paste chord through the extension's virtual keyboard, by
// keysym: Control_L, Shift_L (for Ctrl+Shift+V) and v, which Mutter finds in
// the seat's layout wherever it puts them (Dvorak too). The keys it pressed
// go up again even when a call fails midway.
class GnomeShellPastePoster final : public PasteKeystrokePosting {
 public:
  explicit GnomeShellPastePoster(GnomeShellClientSource client);

  bool postPaste(PasteChord chord) override;

 private:
  GnomeShellClientSource client_;
  std::mutex mutex_;
};

// Dictation's typing through the extension: the text as the focused
// window's input method would commit it, in any language, when the window
// takes input-method text (text-input); else each character by its keysym,
// which Mutter types only when the seat's layout has it (others are dropped
// with a warning in the Shell's log). The text goes out in pieces, so a stop
// is heard between them.
class GnomeShellTextTyper final : public KeystrokeTyping {
 public:
  static constexpr std::size_t pieceCharacters = 64;

  explicit GnomeShellTextTyper(GnomeShellClientSource client);

  bool typeText(const std::string& text, std::stop_token stop) override;

 private:
  GnomeShellClientSource client_;
  std::mutex mutex_;
};

// The focused window as the extension lists it: its wm_class (a Wayland
// client's app id) is both class and instance.
class GnomeShellFocusedWindowReader final : public FocusedWindowReading {
 public:
  explicit GnomeShellFocusedWindowReader(GnomeShellClientSource client);

  std::optional<FocusedWindow> focusedWindow() override;

 private:
  GnomeShellClientSource client_;
};

}  // namespace orvane
