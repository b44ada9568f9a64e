#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvane {

// Enumerations stored by name pair an exact `toString(E)` overload with a
// specialisation of `fromString<E>`; `allCases<E>()` lists the cases in
// declaration order. Only the specialisations are defined, next to each enum.
template <class E>
std::optional<E> fromString(std::string_view text);

template <class E>
std::span<const E> allCases();

}  // namespace orvane
