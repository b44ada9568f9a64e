#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

// Defined here so the interface's vtable lives in one object file.
EventTapping::~EventTapping() = default;

}  // namespace orvane
