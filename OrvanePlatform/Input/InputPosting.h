#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

// How one key symbol is typed with the keyboard map as it stands: its key,
// and the modifier keys to hold for its level (Shift, ISO_Level3_Shift).
// Key codes are X keycodes, key symbols X keysyms, both as plain numbers.
struct KeyStroke {
  std::uint8_t keycode = 0;
  std::vector<std::uint8_t> modifiers;
  bool operator==(const KeyStroke&) const = default;
};

// The keyboard map as the executor reads it before typing.
struct PostingKeymap {
  // Every key symbol of the map, at its lowest level (first key wins).
  std::unordered_map<std::uint32_t, KeyStroke> strokes;
  // Keys that give no symbol at any level and hold no modifier: free to
  // borrow for a symbol the map lacks.
  std::vector<std::uint8_t> spareKeycodes;
};

// What the server reports as held down.
struct HeldInput {
  std::vector<std::uint8_t> keycodes;
  std::vector<unsigned> buttons;  // 1…5 (the pointer's button mask)
  bool operator==(const HeldInput&) const = default;
};

// The seam through which the action executor posts input: keys, buttons and
// pointer motion, and the few keyboard-map operations typing needs. The live
// form is XTest on a connection of its own (XTestInputPoster); tests use a
// fake that records calls and can fail at any step. Every call is made from
// the executor's one action at a time; a call returns false when the input
// could not be sent (no display, the request failed).
class InputPosting {
 public:
  InputPosting() = default;
  virtual ~InputPosting() = default;
  InputPosting(const InputPosting&) = delete;
  InputPosting& operator=(const InputPosting&) = delete;

  virtual bool pressKey(std::uint8_t keycode) = 0;
  virtual bool releaseKey(std::uint8_t keycode) = 0;
  virtual bool pressButton(unsigned button) = 0;
  virtual bool releaseButton(unsigned button) = 0;
  // Moves the pointer to a root pixel.
  virtual bool moveTo(int x, int y) = 0;

  // The keyboard map now; empty without a display.
  virtual PostingKeymap keymap() = 0;
  // Gives each borrowed key the one symbol paired with it (on both levels,
  // so Shift and Caps Lock change nothing).
  virtual bool bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) = 0;
  // Takes every symbol off the given keys again.
  virtual bool clearKeycodes(std::span<const std::uint8_t> keycodes) = 0;

  // Waits until the server has handled everything sent so far; false when it
  // reported an error for any of it.
  virtual bool sync() = 0;
  // Waits, at most `timeout` and no longer than `stop` allows, until the
  // client of the focused window has read everything sent so far. Clients
  // look key symbols up in their own copy of the map, fetched when they read
  // the change: a borrowed key must stay bound until then.
  virtual void awaitFocusedClient(std::chrono::milliseconds timeout, std::stop_token stop) = 0;

  // Waits, at most `timeout` and no longer than `stop` allows, until the
  // window manager has handled everything sent so far. A manager that grabs
  // a button on press (click to focus) freezes the pointer until it replays
  // the press; pointer motion sent meanwhile is merged into one. Nothing to
  // wait for without a window manager.
  virtual void awaitWindowManager(std::chrono::milliseconds timeout, std::stop_token stop) = 0;

  // The keys and buttons the server reports as down, once it has handled
  // everything sent so far; a sync() right after it has nothing left to wait
  // for. Empty without a display.
  virtual HeldInput held() = 0;

  // How a wait for releases ended:
  //   released   the server handled every release; everything sent before
  //              the last one is handled too, so a sync() right after has
  //              nothing to wait for
  //   notSeen    time ran out or the stop came first
  //   unwatched  this server does not tell (the caller looks at held()
  //              and waits for the window manager instead)
  enum class ReleaseWait { released, notSeen, unwatched };
  // Waits, at most `timeout` and no longer than `stop` allows, until the
  // server has handled every button release sent since the first press after
  // the last such wait. A release queued behind a window manager's grab is
  // handled once the manager replays the press.
  virtual ReleaseWait awaitReleases(std::chrono::milliseconds timeout, std::stop_token stop) = 0;
};

}  // namespace orvane
