#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvanePlatform/Input/InputPosting.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The live posting seam: XTest requests on a connection of its own, opened
// on first use (and again after it broke). Requests are buffered until sync()
// or until Xlib's buffer fills; sync() reports the errors the server raised
// for any of them. Used by one thread at a time (the executor's action).
class XTestInputPoster final : public InputPosting {
 public:
  explicit XTestInputPoster(std::string displayName = {});
  ~XTestInputPoster() override;

  bool pressKey(std::uint8_t keycode) override;
  bool releaseKey(std::uint8_t keycode) override;
  bool pressButton(unsigned button) override;
  bool releaseButton(unsigned button) override;
  bool moveTo(int x, int y) override;

  PostingKeymap keymap() override;
  bool bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) override;
  bool clearKeycodes(std::span<const std::uint8_t> keycodes) override;

  bool sync() override;
  // Sends the focused client a _NET_WM_PING and waits for its answer: a
  // client reads its events in order, so once it answers it has read the key
  // events and keyboard-map changes sent before the ping. A client that does
  // not take part in the ping protocol is not waited for.
  void awaitFocusedClient(std::chrono::milliseconds timeout, std::stop_token stop) override;

  // Asks the window manager for the frame extents of a small window of our
  // own (_NET_REQUEST_FRAME_EXTENTS) and waits for the answer: the manager
  // handles its events in order, so by then it has replayed a press it
  // grabbed. A manager without that request is not waited for.
  void awaitWindowManager(std::chrono::milliseconds timeout, std::stop_token stop) override;

  // The keys in one request and the pointer's buttons in another, sent
  // together: one round trip.
  HeldInput held() override;

  // Watches the core pointer's raw button releases (XInput 2.1 or newer),
  // selected with the first press after the last wait. A master device's raw
  // events queue with its other input while a grab freezes it, so a release
  // held back by the window manager's grab is reported the moment the
  // manager replays the press, and one not held back as soon as it is
  // handled: no request of ours is needed. Only releases from the XTest
  // pointer count.
  ReleaseWait awaitReleases(std::chrono::milliseconds timeout, std::stop_token stop) override;

 private:
  struct Connection;
  Connection* connection();
  // The connection, for a call that sends a request.
  Connection* sending();

  std::string displayName_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace orvane
