#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"

namespace orvane {

// The developer trace of one successful local turn, written to standard
// error when the agent trace is on.
namespace MLXWireTrace {

// Every line of `text` with "│   " in front; empty lines kept.
std::string indented(std::string_view text);

// The number of user-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters of UTF-8 text.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The screenshot marks of the calls: one per "coordinate" and
// "start_coordinate" argument holding exactly two numbers, its point mapped
// by `map` and labelled "<name>.<key> raw(<x>,<y>)" with both truncated.
std::vector<AgentVerbose::Mark> marks(const std::vector<WireToolCall>& calls,
                                      const std::function<Point(Point)>& map);

// The whole trace text. `saved` is what the turn recorder made of the
// screenshot, when it saved one.
std::string text(const WireRequest& request, const WireResponse& response, int level,
                 const std::optional<AgentVerbose::SavedTurn>& saved);

// Writes `text` to `fd` in one write call (repeated only for what a short
// write left over).
void writeOnce(int fd, std::string_view text);

}  // namespace MLXWireTrace
}  // namespace orvane
