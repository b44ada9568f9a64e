#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

// The words a text shown on this Linux desktop must not carry: macOS key glyphs
// and key names, macOS runtimes, places and applications, and internal names
// (type names, raw values). Returns each offending word found in `text`, once.
// Key names count as whole words only; "Command words" and the lower-case
// "command" of the voice-command examples are the feature's own words.
std::vector<std::string> forbiddenUserWords(std::string_view text);

}  // namespace orvane::test
