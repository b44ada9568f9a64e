#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The stages of one search, in the order of the trace rows, stored by raw name:
//   enumerate  list the windows
//   capture    take their pictures
//   ocr        recognise their text
//   describe   describe them with a model
//   embed      embed their text
//   rank       rank them against the query
//   act        raise the chosen window or select its tab
enum class WindowSearchStage { enumerate, capture, ocr, describe, embed, rank, act };

std::string_view toString(WindowSearchStage stage);
template <>
std::optional<WindowSearchStage> fromString<WindowSearchStage>(std::string_view text);
template <>
std::span<const WindowSearchStage> allCases<WindowSearchStage>();
// "Enumerate windows" … "Act".
std::string_view displayName(WindowSearchStage stage);

}  // namespace orvane
