#pragma once

#include <string>

#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// The numbered text block that tells the planner what the items of the latest
// inventory are, so a goal naming "item 7" can be resolved.
namespace ScreenInventoryPromptContext {

// A heading, "<n>. <label> at (<x>, <y>)" for the first `maxItems` items (a
// negative limit counts as 0), a line counting those left out, and the closing
// sentence; the empty string when no item is taken.
std::string format(const ScreenInventorySnapshot& snapshot, long maxItems);

}  // namespace ScreenInventoryPromptContext

}  // namespace orvane
