#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/Input/InputPosting.h"

namespace orvane {

class XTestTextTyper;

// The posting seam under KWin: keys and the pointer through KWin's
// org_kde_kwin_fake_input. KWin offers that global only to a program whose
// desktop file names it (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input)
// and whose Exec is the program's own executable, as KWin reads it from
// /proc/PID/exe of the client: `make install` writes such a file.
//
// The keys go through KWin's keyboard map and its one keyboard state, which
// every keyboard of the seat shares: the poster reads that map from the
// seat (and again whenever KWin sends another, a layout switch) and types
// each symbol with the keys the map gives it. Nothing can be bound on a map
// that is not ours, so a symbol the layout lacks cannot be typed (the typist
// then leaves the text to a paste). Pointer positions are global points.
//
// The fake device joins the seat on first use (and again after the
// connection broke). When it is the seat's first keyboard, the clients take
// their keyboards as they hear of it, which nothing tells: the poster gives
// them a while first, as the wlroots poster does. One thread at a time.
class KWinFakeInputPoster final : public InputPosting {
 public:
  static constexpr std::chrono::milliseconds clientKeyboardSettle{50};

  // `socket` empty: $WAYLAND_DISPLAY.
  explicit KWinFakeInputPoster(std::string socket = {});
  ~KWinFakeInputPoster() override;

  // Whether KWin offers fake input to this process, on a connection of its own.
  static bool offered(const std::string& socket = {});

  bool pressKey(std::uint8_t keycode) override;
  bool releaseKey(std::uint8_t keycode) override;
  bool pressButton(unsigned button) override;
  bool releaseButton(unsigned button) override;
  bool moveTo(int x, int y) override;

  // The seat's map as it stands; empty without KWin's fake input.
  PostingKeymap keymap() override;
  // KWin's map is not ours to change: always false.
  bool bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) override;
  bool clearKeycodes(std::span<const std::uint8_t> keycodes) override;

  // A round trip: KWin has handled (and passed on) everything sent.
  bool sync() override;
  void awaitFocusedClient(std::chrono::milliseconds timeout, std::stop_token stop) override;
  void awaitWindowManager(std::chrono::milliseconds timeout, std::stop_token stop) override;
  // What this poster holds down.
  HeldInput held() override;
  ReleaseWait awaitReleases(std::chrono::milliseconds timeout, std::stop_token stop) override;

  // Scrolls by `steps` wheel notches (negative: up or left) at the pointer.
  bool scroll(int steps, bool horizontal);

 private:
  struct Devices;
  Devices* devices();
  bool key(std::uint8_t keycode, bool pressed);
  bool sent(Devices& d);

  std::string socket_;
  std::mutex mutex_;
  std::unique_ptr<Devices> devices_;
  bool refusalLogged_ = false;
  bool unsynced_ = false;
  std::set<std::uint8_t> keysDown_;
  std::set<unsigned> buttonsDown_;
};

// Dictation's paste chord through a poster that types with the seat's own
// map: the keys of Control_L, Shift_L (for Ctrl+Shift+V) and of the symbol v
// as that map has them, so a layout that moves V (Dvorak) still pastes.
// Keys the poster itself holds go up first. KWin shares one keyboard state
// across the seat, so keys the user still holds join the chord.
class SeatKeymapPastePoster final : public PasteKeystrokePosting {
 public:
  explicit SeatKeymapPastePoster(std::shared_ptr<InputPosting> poster);

  // False when the poster has no map, or the map has no key for V or Control.
  bool postPaste(PasteChord chord) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<InputPosting> poster_;
};

// Dictation's typing through KWin's fake input: each character by the keys
// the seat's map gives it; a text with a character the map lacks is not
// typed at all (false), so the caller pastes it instead. One text at a time.
class KWinFakeInputTextTyper final : public KeystrokeTyping {
 public:
  explicit KWinFakeInputTextTyper(std::shared_ptr<InputPosting> poster);
  ~KWinFakeInputTextTyper() override;

  bool typeText(const std::string& text, std::stop_token stop) override;

 private:
  std::unique_ptr<XTestTextTyper> typer_;
};

}  // namespace orvane
