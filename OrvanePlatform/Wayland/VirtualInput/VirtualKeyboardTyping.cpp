#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeyboardTyping.h"

#include "OrvanePlatform/X11/Input/XTestTextTyper.h"

namespace orvane {
namespace {

// X keycodes of the keys the paste chords use (evdev code + 8) in the
// keyboard's own map, whatever layout the user's keyboard has.
constexpr std::uint8_t keycodeControlL = 37;
constexpr std::uint8_t keycodeShiftL = 50;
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

bool VirtualKeyboardPastePoster::postPaste(PasteChord chord) {
  std::lock_guard lock(mutex_);
  const bool withShift = chord == PasteChord::controlShiftV;
  // Only the chord's modifiers may be down with V: anything else this
  // keyboard holds goes up first.
  bool controlDown = false;
  bool shiftDown = false;
  bool ok = true;
  for (std::uint8_t code : poster_->held().keycodes) {
    if (code == keycodeControlL) {
      controlDown = true;
    } else if (withShift && code == keycodeShiftL) {
      shiftDown = true;
    } else {
      ok = poster_->releaseKey(code) && ok;
    }
  }
  if (!controlDown) ok = poster_->pressKey(keycodeControlL) && ok;
  if (withShift && !shiftDown) ok = poster_->pressKey(keycodeShiftL) && ok;
  ok = poster_->pressKey(keycodeV) && ok;
  ok = poster_->releaseKey(keycodeV) && ok;
  if (withShift && !shiftDown) ok = poster_->releaseKey(keycodeShiftL) && ok;
  if (!controlDown) ok = poster_->releaseKey(keycodeControlL) && ok;
  return poster_->sync() && ok;
}

}  // namespace orvane
