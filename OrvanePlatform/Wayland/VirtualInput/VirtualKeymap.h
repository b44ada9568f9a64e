#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "OrvanePlatform/Input/InputPosting.h"

namespace orvane {

// Why a keyboard map could not be made.
struct KeymapError {
  std::string message;
  static KeymapError of(std::string message) { return {std::move(message)}; }
  bool operator==(const KeymapError&) const = default;
};

// The keyboard map a virtual keyboard uploads for itself. Under Wayland each
// keyboard brings its own map, and clients read a key through the map of the
// keyboard that sent it: with a map of our own, any symbol can be typed
// whatever layout the user's keyboard has.
//
// Keys are X keycodes (the evdev code plus 8), each with one or two symbols:
// the plain one and the one with Shift. Modifier keys take their usual
// modifiers (Shift, Lock, Control, Mod1 for Alt, Mod2 for Num Lock, Mod4 for
// Super, Mod5 for ISO_Level3_Shift).
class VirtualKeymap {
 public:
  // The lowest and highest key an X client can still see (XWayland drops
  // higher ones).
  static constexpr std::uint32_t minKeycode = 8;
  static constexpr std::uint32_t maxKeycode = 255;

  VirtualKeymap() = default;

  // The US layout's keys, as xkbcommon's evdev rules give them, without the
  // multimedia keys (XF86 symbols), whose keycodes are left free to bind.
  static std::expected<VirtualKeymap, KeymapError> standard();

  // The symbols of each key, by keycode.
  const std::map<std::uint32_t, std::vector<std::uint32_t>>& keys() const { return keys_; }
  // Puts `keysyms` (one or two) on `keycode`, replacing what it had.
  void set(std::uint32_t keycode, std::vector<std::uint32_t> keysyms);
  // Takes every symbol off `keycode`.
  void clear(std::uint32_t keycode) { keys_.erase(keycode); }

  // The map in xkb's text form, complete with types and compatibility
  // (include-free, as clients receive it), or why xkbcommon refused it.
  std::expected<std::string, KeymapError> text() const;

  // How each symbol is typed (its lowest level first, the lowest keycode
  // first) and the keycodes that are free to bind.
  PostingKeymap postingKeymap() const;

 private:
  std::string source() const;
  std::map<std::uint32_t, std::vector<std::uint32_t>> keys_;
};

}  // namespace orvane
