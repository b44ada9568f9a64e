#include "OrvaneKit/Accessibility/WindowControlling.h"

namespace orvane {

// Defined here so the interface's vtable lives in one object file.
WindowControlling::~WindowControlling() = default;

}  // namespace orvane
