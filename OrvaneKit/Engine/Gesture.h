#pragma once

namespace orvane {

// What the held modifiers ask of the window under the pointer.
//   none    no gesture
//   move    the window follows the pointer
//   resize  a corner of the window follows the pointer
enum class Gesture { none, move, resize };

}  // namespace orvane
