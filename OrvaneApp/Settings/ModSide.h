#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Which side of one modifier kind a chord or hot key requires.
//   off     the kind is not required
//   either  the kind is required and either physical key satisfies it
//   left    the kind is required on its left key
//   right   the kind is required on its right key
// fn has no side keys, so it only ever reads as off or either.
enum class ModSide { off, either, left, right };

std::string_view toString(ModSide side);
template <>
std::optional<ModSide> fromString<ModSide>(std::string_view text);
template <>
std::span<const ModSide> allCases<ModSide>();

// The side of `kind` held in `set`: off unless every bit of the kind is held,
// then left, then right by their side bits, else either. Both side bits read
// as left; a side bit without its kind reads as off.
ModSide sideState(Modifier set, Modifier kind);

// `set` with `kind` and its two side bits replaced by `side`; every other bit
// stays. left and right on fn are the same as either.
Modifier applying(ModSide side, Modifier kind, Modifier set);

}  // namespace orvane
