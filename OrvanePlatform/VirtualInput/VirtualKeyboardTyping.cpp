/*
 * Types text and sends the paste chord through a virtual input poster. Typing is handed on to
 * XTestTextTyper, while postPaste() drives the poster's keys itself, one paste at a time under
 * mutex_. Either class can open its own poster from a socket or share one given to it.
 */
#include "OrvanePlatform/VirtualInput/VirtualKeyboardTyping.h"

#include "OrvanePlatform/AgentInput/XTestTextTyper.h"

namespace orvane {
namespace {

// X keycodes of the keys the paste chord uses (evdev code + 8).
constexpr std::uint8_t keycodeControlL = 37;
constexpr std::uint8_t keycodeV = 55;

}  // namespace

VirtualKeyboardTextTyper::VirtualKeyboardTextTyper(std::string socket)
    : VirtualKeyboardTextTyper(std::make_shared<VirtualInputPoster>(std::move(socket))) {}

VirtualKeyboardTextTyper::VirtualKeyboardTextTyper(std::shared_ptr<VirtualInputPoster> poster)
    : typer_(std::make_unique<XTestTextTyper>(std::move(poster))) {}

VirtualKeyboardTextTyper::~VirtualKeyboardTextTyper() = default;

bool VirtualKeyboardTextTyper::typeText(const std::string& text, std::stop_token stop) {
  return typer_->typeText(text, stop);
}

VirtualKeyboardPastePoster::VirtualKeyboardPastePoster(std::string socket)
    : poster_(std::make_shared<VirtualInputPoster>(std::move(socket))) {}

VirtualKeyboardPastePoster::VirtualKeyboardPastePoster(std::shared_ptr<VirtualInputPoster> poster)
    : poster_(std::move(poster)) {}

bool VirtualKeyboardPastePoster::postPaste() {
  std::lock_guard lock(mutex_);
  // Only Control may be down with V: anything else this keyboard holds goes
  // up first.
  bool controlDown = false;
  bool ok = true;
  for (std::uint8_t code : poster_->held().keycodes) {
    if (code == keycodeControlL) {
      // A Control already held is used for the chord and stays down afterwards.
      controlDown = true;
    } else {
      // The call stands before "&& ok" here and below, so a failed step does not skip the later
      // ones and no key is left down for that reason.
      ok = poster_->releaseKey(code) && ok;
    }
  }
  if (!controlDown) ok = poster_->pressKey(keycodeControlL) && ok;
  ok = poster_->pressKey(keycodeV) && ok;
  ok = poster_->releaseKey(keycodeV) && ok;
  if (!controlDown) ok = poster_->releaseKey(keycodeControlL) && ok;
  // sync() runs even after a failure, so what was sent is still followed through.
  return poster_->sync() && ok;
}

}  // namespace orvane
