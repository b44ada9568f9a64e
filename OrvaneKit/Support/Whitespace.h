#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Byte length of the white-space character at the start of `text`, or 0. White
// space is the tab and the Unicode space separators (U+0020, U+00A0, U+1680,
// U+2000…U+200A, U+202F, U+205F, U+3000); line breaks are not.
std::size_t leadingWhitespaceLength(std::string_view text);
// Byte length of a line break at the start of `text` (LF, CR, CR LF, VT, FF,
// U+0085, U+2028, U+2029), or 0.
std::size_t leadingNewlineLength(std::string_view text);

// `text` without white space at either end; line breaks are kept.
std::string_view trimWhitespace(std::string_view text);
// `text` without white space or line breaks at either end.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// ASCII letters lower-cased; every other byte unchanged.
std::string asciiLowercased(std::string_view text);

}  // namespace orvane
