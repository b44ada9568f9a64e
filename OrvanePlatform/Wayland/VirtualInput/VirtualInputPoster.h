#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "OrvanePlatform/Input/InputPosting.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeymap.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace orvane {

// The posting seam on a Wayland compositor with wlroots' virtual input
// (sway): a virtual keyboard that carries a keyboard map of its own (the US
// layout, plus whatever symbols are bound on its free keys), and a virtual
// pointer moved in layout points. A virtual keyboard's key events do not set
// modifiers by themselves: after each key the keyboard's modifier state, as
// its own map works it out, is sent with it. A changed map is uploaded just
// before the next key goes out; the compositor hands it to the focused
// client ahead of that key, so clients read every key with the map it was
// typed with. The devices join the seat on first use (and again after the
// connection broke) and leave it when the poster goes. One thread at a time.
//
// A keyboard that joins a seat which had none makes the seat a keyboard seat:
// only then does each client ask for a keyboard of its own, and a key that
// comes before a client has it is lost to it (it learns of the key as already
// held, and a press it never saw types nothing). So a keyboard that is the
// seat's first waits until the compositor hands keyboards out (a keyboard of
// our own on the seat has its map) and then gives the clients a while to take
// theirs, which nothing tells us of; on a seat with a keyboard already (every
// desktop with a real one) the clients hold theirs and the first key goes out
// at once.
class VirtualInputPoster final : public InputPosting {
 public:
  // How long the clients are given to take their keyboards when ours is the
  // seat's first. Headless sway 1.7 and 1.12 needed 3–5 ms (none: the first
  // keys of a text were lost); ten times that for a busy client.
  static constexpr std::chrono::milliseconds clientKeyboardSettle{50};

  // `socket` empty: $WAYLAND_DISPLAY.
  explicit VirtualInputPoster(std::string socket = {});
  ~VirtualInputPoster() override;

  bool pressKey(std::uint8_t keycode) override;
  bool releaseKey(std::uint8_t keycode) override;
  bool pressButton(unsigned button) override;
  bool releaseButton(unsigned button) override;
  bool moveTo(int x, int y) override;

  PostingKeymap keymap() override;
  bool bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) override;
  bool clearKeycodes(std::span<const std::uint8_t> keycodes) override;

  // A round trip: the compositor has handled (and passed on) everything;
  // none when nothing was sent since the last.
  bool sync() override;
  // The compositor passes keys and maps on in order, so nothing more than a
  // round trip is needed for a client to read a key with its map.
  void awaitFocusedClient(std::chrono::milliseconds timeout, std::stop_token stop) override;
  // A round trip; sway replays no grabbed presses.
  void awaitWindowManager(std::chrono::milliseconds timeout, std::stop_token stop) override;
  // What this poster holds down: the compositor tells no one else's.
  HeldInput held() override;
  // A round trip: every release sent is handled once it returns.
  ReleaseWait awaitReleases(std::chrono::milliseconds timeout, std::stop_token stop) override;

  // Scrolls by `steps` wheel notches (negative: up or left) at the pointer.
  bool scroll(int steps, bool horizontal);

  // The Linux input code of an X pointer button (1 left, 2 middle, 3 right,
  // 8 back, 9 forward); 0 for the wheel's buttons (4…7) and unknown ones.
  static std::uint32_t linuxButton(unsigned button);

 private:
  struct Devices;
  Devices* devices();
  bool uploadIfChanged(Devices& d);
  bool key(std::uint8_t keycode, bool pressed);
  std::uint32_t now() const;
  // Flushes what was just sent, which the next sync() then waits for.
  bool sent(Devices& d);

  std::string socket_;
  std::mutex mutex_;
  std::unique_ptr<Devices> devices_;
  VirtualKeymap keymap_;
  bool keymapLoaded_ = false;
  std::uint64_t keymapGeneration_ = 0;  // bumped on every change
  bool unsynced_ = false;  // requests sent since the last round trip
  std::set<std::uint8_t> keysDown_;
  std::set<unsigned> buttonsDown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace orvane
