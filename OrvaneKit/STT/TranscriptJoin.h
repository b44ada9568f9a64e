#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The transcript as it goes in after `before`, the text just before the
// caret, so that it joins as typed text would: one space after a word or a
// sentence end, none at the start of a line or the field, after a space or
// an opening bracket, or before closing punctuation the transcript starts with.
std::string joinedAfter(std::string_view before, std::string_view transcript);

}  // namespace orvane
