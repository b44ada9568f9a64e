#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvane {

// The system clipboard as text insertion needs it. On X11 this is the
// CLIPBOARD selection: one owner offering its contents under several targets
// (there is no list of items). Implementations run each operation as one
// uninterrupted step on the thread that owns the clipboard and may be called
// from any thread; every call blocks until that step is done.
class Pasteboard {
public:
  // One target of the clipboard's contents with its bytes ("text/plain", "image/png", …).
  struct Target {
    std::string type;
    std::vector<std::uint8_t> data;
    bool operator==(const Target&) const = default;
  };
  // Everything the owner offered; empty for an empty clipboard.
  using Contents = std::vector<Target>;

  struct Staging {
    Contents saved;       // what the clipboard held before
    bool staged = false;  // the text is now on the clipboard
  };

  // When a restore writes the saved contents back:
  //   always     whatever the clipboard holds now
  //   whileOwned only while it still holds what we put there (another
  //              application's copy wins)
  enum class RestoreCondition { always, whileOwned };

  virtual ~Pasteboard() = default;
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  // In one step: saves every target the clipboard offers with its bytes,
  // clears it, and puts `text` on it as plain text.
  virtual Staging saveAndStage(const std::string& text) = 0;

  // Waits until an application asks for the staged text (it handles the
  // paste), at most `timeout`. False when nobody asked in time or on a stop.
  virtual bool waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) = 0;

  // In one step: clears the clipboard and offers `saved` again (an empty
  // list leaves it cleared). False, with nothing changed, when the condition
  // does not hold.
  virtual bool restore(const Contents& saved, RestoreCondition condition) = 0;

  // Clears the clipboard and puts `text` on it as plain text; false when refused.
  virtual bool setText(const std::string& text) = 0;

protected:
  Pasteboard() = default;
};

// The chord that pastes the clipboard in the focused application:
//   controlV       most applications
//   controlShiftV  terminals, where Ctrl+V is a control character
enum class PasteChord { controlV, controlShiftV };

// Posts the paste keystroke to the focused application. The keys are found
// by what they produce in the keyboard layout in use, never by position.
class PasteKeystrokePosting {
public:
  virtual ~PasteKeystrokePosting() = default;
  PasteKeystrokePosting(const PasteKeystrokePosting&) = delete;
  PasteKeystrokePosting& operator=(const PasteKeystrokePosting&) = delete;

  // False when nothing could be posted (no display, no synthetic input, a
  // layout without the key). Any thread.
  virtual bool postPaste(PasteChord chord) = 0;

protected:
  PasteKeystrokePosting() = default;
};

// Replaces the selection of the focused text element (or inserts at its caret).
class FocusedTextSetting {
public:
  virtual ~FocusedTextSetting() = default;
  FocusedTextSetting(const FocusedTextSetting&) = delete;
  FocusedTextSetting& operator=(const FocusedTextSetting&) = delete;

  // True only when the element reported success; false when there is no
  // focused editable element or it refused. Any thread.
  virtual bool setFocusedSelectedText(const std::string& text) = 0;

  // The last few characters before the caret (or the selection) of the
  // focused text element: empty at the start of the field, none when no
  // focused element shows its text. Any thread. Default: none.
  virtual std::optional<std::string> textBeforeCaret() { return std::nullopt; }

protected:
  FocusedTextSetting() = default;
};

// The top-level window that has the keyboard focus, as far as text
// insertion needs to know it.
struct FocusedWindow {
  std::uint64_t id = 0;
  std::string className;     // the class part of WM_CLASS ("XTerm", "kitty")
  std::string instanceName;  // the instance part ("xterm", "kitty")
  bool operator==(const FocusedWindow&) const = default;
};

class FocusedWindowReading {
public:
  virtual ~FocusedWindowReading() = default;
  FocusedWindowReading(const FocusedWindowReading&) = delete;
  FocusedWindowReading& operator=(const FocusedWindowReading&) = delete;

  // None without a display or when no client window has the focus. Any thread.
  virtual std::optional<FocusedWindow> focusedWindow() = 0;

protected:
  FocusedWindowReading() = default;
};

// Types a text into the focused window as key events, for windows that take
// no text through accessibility (a terminal). The clipboard is not touched.
class KeystrokeTyping {
public:
  virtual ~KeystrokeTyping() = default;
  KeystrokeTyping(const KeystrokeTyping&) = delete;
  KeystrokeTyping& operator=(const KeystrokeTyping&) = delete;

  // True when every character went out as key events; false, before any key
  // was sent, when the text cannot be typed (no display, too many characters
  // the keyboard lacks), or when sending failed midway. Any thread.
  virtual bool typeText(const std::string& text, std::stop_token stop) = 0;

protected:
  KeystrokeTyping() = default;
};

}  // namespace orvane
