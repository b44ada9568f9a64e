#pragma once

#include <cstdint>

namespace orvane {

// The event families an event tap listens to. Each source is created with the
// families its consumer needs and never changes them:
//   flags   modifier keys going down or up (reported with the pointer position)
//   mouse   pointer moves, also while the left or right button is held
//   keys    key downs and ups of every other key
//   clicks  left, right and other button downs (never button ups, never wheels)
struct EventKinds {
  std::int64_t rawValue = 0;

  constexpr EventKinds() = default;
  constexpr explicit EventKinds(std::int64_t raw) : rawValue(raw) {}

  static const EventKinds flags;
  static const EventKinds mouse;
  static const EventKinds keys;
  static const EventKinds clicks;
  // The window engine's preset.
  static const EventKinds pointerAndFlags;
  static const EventKinds keyboard;
  // The hot-key consumers' preset.
  static const EventKinds keyboardAndClicks;

  constexpr bool contains(EventKinds k) const { return (rawValue & k.rawValue) == k.rawValue; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  friend constexpr EventKinds operator|(EventKinds a, EventKinds b) { return EventKinds(a.rawValue | b.rawValue); }
  friend constexpr EventKinds operator&(EventKinds a, EventKinds b) { return EventKinds(a.rawValue & b.rawValue); }
  constexpr bool operator==(const EventKinds&) const = default;
};

inline constexpr EventKinds EventKinds::flags{1};
inline constexpr EventKinds EventKinds::mouse{2};
inline constexpr EventKinds EventKinds::keys{4};
inline constexpr EventKinds EventKinds::clicks{8};
inline constexpr EventKinds EventKinds::pointerAndFlags{3};
inline constexpr EventKinds EventKinds::keyboard{5};
inline constexpr EventKinds EventKinds::keyboardAndClicks{13};

}  // namespace orvane
