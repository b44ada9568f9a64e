#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvane {

// The byte offsets at which user-perceived characters (extended grapheme
// clusters) begin in UTF-8 text, followed by the text's length. Text that is
// not valid UTF-8 is split wherever ICU's replacement characters fall.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);

// The number of user-perceived characters in the text.
std::size_t graphemeCount(std::string_view utf8);

// The first `count` user-perceived characters of the text (all of it when shorter).
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

}  // namespace orvane
