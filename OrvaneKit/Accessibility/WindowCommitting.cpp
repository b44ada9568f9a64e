#include "OrvaneKit/Accessibility/WindowCommitting.h"

namespace orvane {

// Defined here so the interface's vtable lives in one object file.
WindowCommitting::~WindowCommitting() = default;

}  // namespace orvane
