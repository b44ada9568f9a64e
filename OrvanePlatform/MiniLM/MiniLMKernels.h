#pragma once

#include <cstddef>

namespace orvane::minilm {

// The encoder's element-wise steps, in loops the compiler turns into vector
// code (AVX-512, AVX2 or SSE2, picked when the program loads). Their results
// are within a few float roundings of the libm-based forms.

// Each value x becomes x·Φ(x), the erf-based GELU.
void gelu(float* values, std::size_t count);

// Each of the `rows` rows of `width` values becomes its softmax.
void softmaxRows(float* values, int rows, int width);

}  // namespace orvane::minilm
